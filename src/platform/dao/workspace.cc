#include "platform/dao/workspace.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

const InterfaceInfo kWorkspaceInterface{
    "Workspace",
    "{10EBC041-E039-4B14-9C48-6FA7737865B5}",
    {
        {"BeginTrans", 1, kMethod, {}},
        {"CommitTrans", 2, kMethod, {{"Options", ZEP_VT_I4, true, false, "0"}}},
        {"Rollback", 3, kMethod, {}},
    },
};

}  // namespace

void Workspace::BeginTrans() { engine_->Begin(kSourceWorkspace); }

void Workspace::CommitTrans(int32_t options) {
  engine_->Require(kSourceWorkspace);
  if ((options & ~kForceOSFlush) != 0) {
    throw MakeError(errnum::kInvalidArgument, kSourceWorkspace,
                    "transaction on " + FileContext(engine_->name()),
                    "CommitTrans option " + std::to_string(options) + " is not supported");
  }
  engine_->Commit(kSourceWorkspace);
}

void Workspace::Rollback() { engine_->Rollback(kSourceWorkspace); }

const ClassInfo& Workspace::class_info() const noexcept {
  static const ClassInfo info{
      "Workspace",
      &kWorkspaceInterface,
      nullptr,
      {
          Bind<Workspace>(1, kMethod,
                          [](Workspace& w, CallArgs&) {
                            w.BeginTrans();
                            return Variant();
                          }),
          Bind<Workspace>(2, kMethod,
                          [](Workspace& w, CallArgs& a) {
                            w.CommitTrans(a.I4(0));
                            return Variant();
                          }),
          Bind<Workspace>(3, kMethod,
                          [](Workspace& w, CallArgs&) {
                            w.Rollback();
                            return Variant();
                          }),
      },
  };
  return info;
}

}  // namespace zep::dao
