#include "platform/zepcpt/velquor_db.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/db_engine.h"

namespace zep::zepcpt {
namespace {

constexpr const char* kSource = "ZEPCPT.VelquorDB";

const InterfaceInfo kVelquorDBInterface{
    "VelquorDB",
    "{3C53A17D-C77A-477E-B643-6C9446B19B38}",
    {
        {"Open",
         1,
         kMethod,
         {{"Path", ZEP_VT_BSTR},
          {"Exclusive", ZEP_VT_I4, true, false, "0"},
          {"ReadOnly", ZEP_VT_I4, true, false, "0"},
          {"Workspace", ZEP_VT_VARIANT, true, true},
          {"Flags", ZEP_VT_I4, true, false, "0"}},
         ZEP_VT_DISPATCH},
        {"Workspace", 2, kGet, {}, ZEP_VT_DISPATCH},
        {"TableExists", 3, kMethod, {{"Name", ZEP_VT_BSTR}}, ZEP_VT_BOOL},
        {"RelinkTableDefs", 4, kMethod, {{"Database", ZEP_VT_DISPATCH}}},
    },
};

void RequireZero(int32_t value, const char* argument, const std::string& path) {
  if (value == 0) return;
  throw Error(err::kInvalidArgument, kSource,
              "Invalid procedure call or argument: Open of '" + path + "' takes " + argument +
                  " = 0 (shared, read-write), not " + std::to_string(value));
}

}  // namespace

Ref<dao::Database> VelquorDB::Open(const std::string& path, int32_t exclusive,
                                   int32_t read_only, Ref<dao::Workspace>* ws, int32_t flags) {
  RequireZero(exclusive, "Exclusive", path);
  RequireZero(read_only, "ReadOnly", path);
  RequireZero(flags, "Flags", path);
  Ref<dao::Database> db = dao::DBEngine::Instance()->OpenDatabase(path);
  database_ = db;
  workspace_ = db->workspace();
  if (ws != nullptr) *ws = workspace_;
  return db;
}

bool VelquorDB::TableExists(const std::string& name) {
  if (!database_ || !database_->IsOpen()) return false;
  return database_->TableExists(name);
}

void VelquorDB::RelinkTableDefs(const DispatchPtr&) {
  throw Error::NotImplemented("VelquorDB.RelinkTableDefs");
}

const ClassInfo& VelquorDB::class_info() const noexcept {
  static const ClassInfo info{
      "VelquorDB",
      &kVelquorDBInterface,
      nullptr,
      {
          Bind<VelquorDB>(1, kMethod,
                          [](VelquorDB& v, CallArgs& a) {
                            Ref<dao::Workspace> ws;
                            Ref<dao::Database> db =
                                v.Open(a.Text(0), a.I4(1), a.I4(2), &ws, a.I4(4));
                            if (a.Supplied(3)) a.SetRef(3, Variant::Object(ws.AsDispatch()));
                            return Variant::Object(db.AsDispatch());
                          }),
          Bind<VelquorDB>(2, kGet,
                          [](VelquorDB& v, CallArgs&) {
                            return Variant::Object(v.Workspace().AsDispatch());
                          }),
          Bind<VelquorDB>(3, kMethod,
                          [](VelquorDB& v, CallArgs& a) {
                            return Variant::Bool(v.TableExists(a.Text(0)));
                          }),
          Bind<VelquorDB>(4, kMethod,
                          [](VelquorDB& v, CallArgs& a) {
                            v.RelinkTableDefs(a[0].IsObject() ? a.Obj(0) : DispatchPtr());
                            return Variant();
                          }),
      },
  };
  return info;
}

}  // namespace zep::zepcpt
