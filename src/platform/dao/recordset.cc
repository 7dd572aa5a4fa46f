#include "platform/dao/recordset.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {

namespace {

constexpr const char* kSource = "DAO.Recordset";
constexpr int32_t kNoCurrentRecord = 3021;
constexpr int32_t kItemNotFound = 3265;
constexpr int32_t kClosed = 3420;

}  // namespace

const ClassInfo& Field::class_info() const noexcept {
  static const InterfaceInfo iface{
      "Field",
      "{ZEPPROC-DAO-FIELD}",
      {{"Value", 0, kGet, {}, ZEP_VT_VARIANT}, {"Name", 1, kGet, {}, ZEP_VT_BSTR}}};
  static const ClassInfo info{
      "Field",
      &iface,
      nullptr,
      {Bind<Field>(0, kGet, [](Field& f, CallArgs&) { return f.Value(); }),
       Bind<Field>(1, kGet, [](Field& f, CallArgs&) { return Variant::Text(f.Name()); })}};
  return info;
}

Recordset::Recordset(std::shared_ptr<Engine> engine, const std::string& sql)
    : engine_(std::move(engine)), sql_(sql), rows_(engine_->Query(sql, kSource)) {}

Rows& Recordset::Require(const char* what) const {
  if (!rows_) {
    throw MakeError(kClosed, kSource, StatementContext(sql_, engine_->name()),
                    std::string("the recordset is closed (") + what + ")");
  }
  return *rows_;
}

void Recordset::MoveNext() {
  Rows& rows = Require("MoveNext");
  if (rows.AtEnd()) {
    throw MakeError(kNoCurrentRecord, kSource, StatementContext(sql_, engine_->name()),
                    "MoveNext past the last row");
  }
  rows.Next();
}

int32_t Recordset::FieldCount() const { return Require("Fields").ColumnCount(); }

Ref<Field> Recordset::Fields(const Variant& which) const {
  Rows& rows = Require("Fields");
  int n = rows.ColumnCount();
  int index = -1;
  std::string wanted;
  if (which.IsText()) {
    wanted = which.ToText();
    for (int i = 0; i < n; ++i) {
      if (EqualsNoCase(rows.ColumnName(i), wanted)) {
        index = i;
        break;
      }
    }
  } else {
    index = which.ToI4();
    wanted = std::to_string(index);
    if (index >= n) index = -1;
  }
  if (index < 0) {
    throw MakeError(kItemNotFound, kSource, StatementContext(sql_, engine_->name()),
                    "no field '" + wanted + "'");
  }
  if (rows.AtEnd()) {
    throw MakeError(kNoCurrentRecord, kSource, StatementContext(sql_, engine_->name()),
                    "no current row for field '" + wanted + "'");
  }
  return MakeRef<Field>(rows.ColumnName(index), rows.Value(index));
}

void Recordset::Close() {
  Require("Close");
  rows_.reset();
}

const ClassInfo& Recordset::class_info() const noexcept {
  static const InterfaceInfo iface{
      "Recordset",
      "{ZEPPROC-DAO-RECORDSET}",
      {{"Fields", 0, kGet, {ParamInfo{"Index", ZEP_VT_VARIANT}}, ZEP_VT_DISPATCH},
       {"EOF", 1, kGet, {}, ZEP_VT_BOOL},
       {"MoveNext", 2, kMethod, {}},
       {"Close", 3, kMethod, {}},
       {"FieldCount", 4, kGet, {}, ZEP_VT_I4}}};
  static const ClassInfo info{
      "Recordset",
      &iface,
      nullptr,
      {Bind<Recordset>(
           0, kGet,
           [](Recordset& r, CallArgs& a) { return Variant::Object(r.Fields(a[0]).AsDispatch()); }),
       Bind<Recordset>(1, kGet, [](Recordset& r, CallArgs&) { return Variant::Bool(r.AtEnd()); }),
       Bind<Recordset>(2, kMethod,
                       [](Recordset& r, CallArgs&) {
                         r.MoveNext();
                         return Variant();
                       }),
       Bind<Recordset>(3, kMethod,
                       [](Recordset& r, CallArgs&) {
                         r.Close();
                         return Variant();
                       }),
       Bind<Recordset>(4, kGet,
                       [](Recordset& r, CallArgs&) { return Variant::I4(r.FieldCount()); })}};
  return info;
}

}  // namespace zep::dao
