#include "platform/dao/table_def.h"

#include "platform/automation/members.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/links.h"

namespace zep::dao {
namespace {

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

void RequireLinked(const TableDef& t, const Connection& conn) {
  if (t.IsLinked()) return;
  throw MakeError(errnum::kInvalidOperation, kSourceTableDef,
                  "table '" + t.Name() + "' in " + FileContext(conn.path()),
                  "it is a local table, which cannot be re-pointed (connection text '" +
                      MaskConnect(t.Connect()) +
                      "'); to use a table of another file, link it under a new name");
}

}  // namespace

void TableDef::CheckRefreshLink() const {
  conn_->Handle(kSourceTableDef);
  RequireLinked(*this, *conn_);
  conn_->links().CheckRefresh(*conn_, name_, connect_, source_table_, kSourceTableDef);
}

void TableDef::RefreshLink() {
  conn_->Handle(kSourceTableDef);
  RequireLinked(*this, *conn_);
  conn_->links().Refresh(*conn_, name_, connect_, source_table_, LinkSet::Mode::kExisting,
                         kSourceTableDef);
}

const ClassInfo& TableDef::class_info() const noexcept {
  static const ClassInfo info{"TableDef", &kTableDefInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
