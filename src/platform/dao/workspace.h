// The transactions of a working database (Database::workspace()).
//
//   Ref<Workspace> ws = db->workspace();
//   ws->BeginTrans();
//   ... Execute queries ...
//   ws->CommitTrans(Workspace::kForceOSFlush);   // or ws->Rollback();
//
// The outermost BeginTrans starts an IMMEDIATE transaction: the write lock is
// taken at once, so a writer elsewhere makes BeginTrans wait (up to
// kBusyTimeoutMs) and fail with 3050 rather than a later statement. A
// BeginTrans inside a transaction opens a savepoint, which its CommitTrans
// keeps (its changes become part of the enclosing transaction) and its
// Rollback undoes alone. CommitTrans or Rollback without a transaction raise
// 3034. Errors are zep::Error with source "DAO.Workspace".
//
// On PostgreSQL the outermost BeginTrans is a plain BEGIN (the server's row
// locks keep writers apart), inner ones are savepoints as here, and every
// commit is durable when it returns (synchronous_commit).
//
// Durability: SQLite connections run with synchronous=FULL, so the commit of the
// outermost transaction is on disk when CommitTrans returns, with or without
// kForceOSFlush. An inner CommitTrans is durable only with the outermost one.
#ifndef ZEPPROC_PLATFORM_DAO_WORKSPACE_H_
#define ZEPPROC_PLATFORM_DAO_WORKSPACE_H_

#include <cstdint>
#include <memory>

#include "platform/automation/class_info.h"
#include "platform/dao/engine.h"
#include "zepproc/object.hpp"

namespace zep::dao {

class Workspace : public Object {
 public:
  // CommitTrans option: every change is durable when the call returns.
  static constexpr int32_t kForceOSFlush = 1;

  // Shares the database's connection; Database::workspace() makes the one
  // workspace of each database.
  explicit Workspace(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  // Late-bound members: BeginTrans, CommitTrans([options]), Rollback.
  const ClassInfo& class_info() const noexcept override;

  void BeginTrans();
  // Commits the innermost open transaction. `options` is 0 or kForceOSFlush;
  // other values raise 3001.
  void CommitTrans(int32_t options = 0);
  // Undoes the innermost open transaction.
  void Rollback();

  // Transactions open now (0 when none).
  int TransactionDepth() const { return engine_->TransactionDepth(); }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_WORKSPACE_H_
