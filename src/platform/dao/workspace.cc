/*
 * Forwards each transaction call to the shared engine under the Workspace error source;
 * CommitTrans alone adds a check of its own.
 */
#include "platform/dao/workspace.h"

#include "platform/automation/members.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

constexpr MemberInfo kWorkspaceMembers[] = {
    Method<&Workspace::BeginTrans>("BeginTrans", 1),
    Method<&Workspace::CommitTrans>("CommitTrans", 2, {Opt("Options", "0")}),
    Method<&Workspace::Rollback>("Rollback", 3),
};

const InterfaceInfo kWorkspaceInterface{"Workspace", "{10EBC041-E039-4B14-9C48-6FA7737865B5}",
                                        InterfaceInfo::Rows(kWorkspaceMembers)};

}  // namespace

void Workspace::BeginTrans() { engine_->Begin(kSourceWorkspace); }

void Workspace::CommitTrans(int32_t options) {
  engine_->Require(kSourceWorkspace);
  // Any bit besides kForceOSFlush throws: 0 and 1 pass, while 2 or 3 raise the invalid-argument
  // error. The engine's Require runs first, so its error comes before this one.
  if ((options & ~kForceOSFlush) != 0) {
    throw MakeError(errnum::kInvalidArgument, kSourceWorkspace, TransactionContext(engine_->name()),
                    "CommitTrans option " + std::to_string(options) + " is not supported");
  }
  // The accepted option is not passed on, so Commit is the same call for 0 and 1.
  engine_->Commit(kSourceWorkspace);
}

void Workspace::Rollback() { engine_->Rollback(kSourceWorkspace); }

const ClassInfo& Workspace::class_info() const noexcept {
  static const ClassInfo info{"Workspace", &kWorkspaceInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
