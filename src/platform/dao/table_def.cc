#include "platform/dao/table_def.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

const InterfaceInfo kTableDefInterface{
    "TableDef",
    "{6E2B7F4C-1D3A-4B8E-9C05-7A4F2D61E9B3}",
    {
        {"Name", 1, kGet, {}, ZEP_VT_BSTR},
        {"Connect", 2, kGet, {}, ZEP_VT_BSTR},
        {"Connect", 2, kLet, {{"Connect", ZEP_VT_BSTR}}},
        {"SourceTableName", 3, kGet, {}, ZEP_VT_BSTR},
        {"RefreshLink", 4, kMethod, {}},
    },
};

}  // namespace

namespace {

void RequireLinked(const TableDef& t, const Engine& engine) {
  if (t.IsLinked()) return;
  throw MakeError(errnum::kInvalidOperation, kSourceTableDef,
                  "table '" + t.Name() + "' in " + FileContext(engine.name()),
                  "it is a local table, which cannot be re-pointed (connection text '" +
                      MaskConnect(t.Connect()) +
                      "'); to use a table of another file, link it under a new name");
}

}  // namespace

void TableDef::CheckRefreshLink() const {
  engine_->Require(kSourceTableDef);
  engine_->RequireLinks(name_, kSourceTableDef);
  RequireLinked(*this, *engine_);
  engine_->RefreshLink(name_, connect_, source_table_, true, kSourceTableDef);
}

void TableDef::RefreshLink() {
  engine_->Require(kSourceTableDef);
  engine_->RequireLinks(name_, kSourceTableDef);
  RequireLinked(*this, *engine_);
  engine_->RefreshLink(name_, connect_, source_table_, false, kSourceTableDef);
}

const ClassInfo& TableDef::class_info() const noexcept {
  static const ClassInfo info{
      "TableDef",
      &kTableDefInterface,
      nullptr,
      {
          Bind<TableDef>(1, kGet, [](TableDef& t, CallArgs&) { return Variant::Text(t.Name()); }),
          Bind<TableDef>(2, kGet,
                         [](TableDef& t, CallArgs&) { return Variant::Text(t.Connect()); }),
          Bind<TableDef>(2, kLet,
                         [](TableDef& t, CallArgs& a) {
                           t.SetConnect(a.Text(0));
                           return Variant();
                         }),
          Bind<TableDef>(3, kGet,
                         [](TableDef& t, CallArgs&) { return Variant::Text(t.SourceTableName()); }),
          Bind<TableDef>(4, kMethod,
                         [](TableDef& t, CallArgs&) {
                           t.RefreshLink();
                           return Variant();
                         }),
      },
  };
  return info;
}

}  // namespace zep::dao
