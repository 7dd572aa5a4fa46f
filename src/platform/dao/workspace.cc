#include "platform/dao/workspace.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sql_text.h"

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

std::string TransactionContext(const Connection& conn) {
  return "transaction on " + FileContext(conn.path());
}

// The savepoint that stands for the transaction at nesting level `depth` (2
// and more; level 1 is the real transaction).
std::string Savepoint(int depth) { return QuoteIdentifier("zep_trans_" + std::to_string(depth)); }

}  // namespace

void Workspace::BeginTrans() {
  conn_->Handle(kSourceWorkspace);
  conn_->ForgetLostTransaction();
  int depth = conn_->transaction_depth();
  std::string context = TransactionContext(*conn_);
  if (depth == 0) {
    conn_->ExecFixed("BEGIN IMMEDIATE", kSourceWorkspace, context);
  } else {
    conn_->ExecFixed(("SAVEPOINT " + Savepoint(depth + 1)).c_str(), kSourceWorkspace, context);
  }
  conn_->set_transaction_depth(depth + 1);
}

void Workspace::CommitTrans(int32_t options) {
  conn_->Handle(kSourceWorkspace);
  if ((options & ~kForceOSFlush) != 0) {
    throw MakeError(errnum::kInvalidArgument, kSourceWorkspace, TransactionContext(*conn_),
                    "CommitTrans option " + std::to_string(options) + " is not supported");
  }
  RequireTransaction("CommitTrans");
  int depth = conn_->transaction_depth();
  std::string context = TransactionContext(*conn_);
  // With synchronous=FULL the outermost COMMIT returns only once the data is
  // on disk, so kForceOSFlush asks for nothing more. A failed COMMIT (a lock,
  // a deferred constraint) leaves the transaction open for Rollback.
  if (depth == 1) {
    conn_->ExecFixed("COMMIT", kSourceWorkspace, context);
  } else {
    conn_->ExecFixed(("RELEASE " + Savepoint(depth)).c_str(), kSourceWorkspace, context);
  }
  conn_->set_transaction_depth(depth - 1);
}

void Workspace::Rollback() {
  conn_->Handle(kSourceWorkspace);
  RequireTransaction("Rollback");
  int depth = conn_->transaction_depth();
  std::string context = TransactionContext(*conn_);
  try {
    if (depth == 1) {
      conn_->ExecFixed("ROLLBACK", kSourceWorkspace, context);
    } else {
      std::string sp = Savepoint(depth);
      conn_->ExecFixed(("ROLLBACK TO " + sp + "; RELEASE " + sp).c_str(), kSourceWorkspace,
                       context);
    }
  } catch (const Error&) {
    conn_->ForgetLostTransaction();
    throw;
  }
  conn_->set_transaction_depth(depth - 1);
}

void Workspace::RequireTransaction(const char* operation) {
  bool lost = conn_->ForgetLostTransaction();
  if (conn_->transaction_depth() > 0) return;
  std::string detail = std::string(operation) + " without BeginTrans";
  if (lost) detail += " (the engine rolled back the transaction after an earlier failure)";
  throw MakeError(errnum::kNoTransaction, kSourceWorkspace, TransactionContext(*conn_), detail);
}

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
