#include "platform/dao/query_def.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/database.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

const InterfaceInfo kQueryDefInterface{
    "QueryDef",
    "{08FBE432-EFA1-4CF0-9E8C-C2FBE9B02970}",
    {
        {"Name", 1, kGet, {}, ZEP_VT_BSTR},
        {"SQL", 2, kGet, {}, ZEP_VT_BSTR},
        {"Execute", 3, kMethod, {{"Options", ZEP_VT_I4, true, false, "0"}}},
        {"RecordsAffected", 4, kGet, {}, ZEP_VT_I4},
    },
};

}  // namespace

void QueryDef::Execute(int32_t options, FailureUndo undo) {
  Subject who{kSourceQueryDef, QueryContext, name_, conn_->path()};
  records_affected_ = ClampCount(RunAction(*conn_, sql_, options, who, undo));
}

void QueryDef::Check() const {
  Subject who{kSourceQueryDef, QueryContext, name_, conn_->path()};
  CheckAction(*conn_, sql_, who);
}

const ClassInfo& QueryDef::class_info() const noexcept {
  static const ClassInfo info{
      "QueryDef",
      &kQueryDefInterface,
      nullptr,
      {
          Bind<QueryDef>(1, kGet, [](QueryDef& q, CallArgs&) { return Variant::Text(q.Name()); }),
          Bind<QueryDef>(2, kGet, [](QueryDef& q, CallArgs&) { return Variant::Text(q.SQL()); }),
          Bind<QueryDef>(3, kMethod,
                         [](QueryDef& q, CallArgs& a) {
                           q.Execute(a.I4(0));
                           return Variant();
                         }),
          Bind<QueryDef>(4, kGet,
                         [](QueryDef& q, CallArgs&) { return Variant::I4(q.RecordsAffected()); }),
      },
  };
  return info;
}

}  // namespace zep::dao
