/*
 * Registers TableDef's late-bound members, and routes RefreshLink and CheckRefreshLink through one
 * Repoint so both run the same checks in the same order: the engine's Require, then its
 * RequireLinks for this name, then a test that the table is linked. Only after all three does the
 * engine's RefreshLink receive the current connection text, which SetConnect may have changed, and
 * the source table name.
 */
#include "platform/dao/table_def.h"

#include "platform/automation/members.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

// Connect's getter and setter share dispatch id 2, as the get and let of one property.
constexpr MemberInfo kTableDefMembers[] = {
    Get<&TableDef::Name>("Name", 1),
    Get<&TableDef::Connect>("Connect", 2),
    Let<&TableDef::SetConnect>("Connect", 2),
    Get<&TableDef::SourceTableName>("SourceTableName", 3),
    Method<&TableDef::RefreshLink>("RefreshLink", 4),
};

const InterfaceInfo kTableDefInterface{"TableDef", "{6E2B7F4C-1D3A-4B8E-9C05-7A4F2D61E9B3}",
                                       InterfaceInfo::Rows(kTableDefMembers)};

}  // namespace

namespace {

void RequireLinked(const TableDef& t, const Engine& engine) {
  // A local table is refused here, and the connection text in the message is masked.
  if (t.IsLinked()) return;
  throw MakeError(errnum::kInvalidOperation, kSourceTableDef,
                  "table '" + t.Name() + "' in " + FileContext(engine.name()),
                  "it is a local table, which cannot be re-pointed (connection text '" +
                      MaskConnect(t.Connect()) +
                      "'); to use a table of another file, link it under a new name");
}

}  // namespace

void TableDef::Repoint(bool check_only) const {
  engine_->Require(kSourceTableDef);
  engine_->RequireLinks(name_, kSourceTableDef);
  RequireLinked(*this, *engine_);
  engine_->RefreshLink(name_, connect_, source_table_, check_only, kSourceTableDef);
}

void TableDef::CheckRefreshLink() const { Repoint(/*check_only=*/true); }

void TableDef::RefreshLink() { Repoint(/*check_only=*/false); }

const ClassInfo& TableDef::class_info() const noexcept {
  static const ClassInfo info{"TableDef", &kTableDefInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
