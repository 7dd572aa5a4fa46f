// The small interface every engine of the working database implements: one
// open database of one engine, shared by the Database, its Workspace, its
// QueryDefs, TableDefs and Recordsets (shared_ptr, no reference cycles).
//
// The objects above (database.h, workspace.h, query_def.h, table_def.h,
// recordset.h) and everything above them talk to an Engine only; they never
// ask which engine they have. Two engines exist: SQLite (sqlite/, the default
// and the reference) and PostgreSQL over libpq (postgresql/). OpenEngine
// picks one from the name given as the database: a "postgresql://" URI or
// "postgres:" and a libpq keyword/value text names a server, anything else a
// file.
//
// Every member throws zep::Error with the `source` it is given (or the
// Subject's), naming the database by its name(), which never holds a
// password. A closed engine fails every member with 3420 except name().
#ifndef ZEPPROC_PLATFORM_DAO_ENGINE_H_
#define ZEPPROC_PLATFORM_DAO_ENGINE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zepproc/variant.hpp"
#include "platform/dao/engine_types.h"

namespace zep::dao {

class Connection;

// The rows of one reading statement, from the first on.
class Rows {
 public:
  virtual ~Rows() = default;
  // True when there is no current row.
  virtual bool AtEnd() const = 0;
  // Moves to the next row (the caller checks AtEnd first).
  virtual void Next() = 0;
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int column) const = 0;
  // The value of a column of the current row: Null, I4 (R8 beyond int32), R8
  // or text.
  virtual Variant Value(int column) const = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // The database as it was named, with any password masked: safe to show.
  virtual const std::string& name() const = 0;
  virtual bool is_open() const = 0;
  // Throws 3420 naming the database with `source` when it is closed.
  virtual void Require(const char* source) const = 0;
  // Closes; an open transaction is rolled back. 3420 when already closed.
  virtual void Close(const char* source) = 0;

  // Transactions: depth 0 is none, 1 the transaction, more are savepoints in
  // it. Begin nests; Commit and Rollback end the innermost one (3034 when
  // none is open).
  virtual int TransactionDepth() = 0;
  virtual void Begin(const char* source) = 0;
  virtual void Commit(const char* source) = 0;
  virtual void Rollback(const char* source) = 0;

  // Runs one action statement with the Execute options (action.h) and
  // returns the records affected; a failure undoes exactly the statement's
  // changes and leaves the enclosing transaction usable, unless `undo` says
  // that the caller rolls the whole transaction back after a failure.
  // Options no engine accepts raise 3001 before anything else.
  int64_t Execute(std::string_view sql, int32_t options, const Subject& who,
                  FailureUndo undo = FailureUndo::kStatement);
  // Checks what Execute would check before it runs anything.
  virtual void CheckAction(std::string_view sql, const Subject& who) = 0;
  // The rows of a reading statement; errors name `sql` with `source`.
  virtual std::unique_ptr<Rows> Query(const std::string& sql, const char* source) = 0;

  // The stored-query catalog (catalog.h describes its rules).
  virtual std::optional<catalog::StoredQuery> FindQuery(const std::string& name,
                                                        const char* source) = 0;
  virtual std::vector<catalog::StoredQuery> ListQueries(const char* source) = 0;
  virtual void PutQuery(const std::string& name, const std::string& sql, const char* source) = 0;
  virtual bool RemoveQuery(const std::string& name, const char* source) = 0;

  // The name of the table of this name as stored (ASCII case ignored), or
  // nothing.
  virtual std::optional<std::string> TableName(const std::string& name, const char* source) = 0;

  // Linked tables (links.h). An engine without them finds none, lists none,
  // and refuses to make or re-point one with an error that says so.
  virtual std::optional<catalog::LinkDef> FindLink(const std::string& name, const char* source) = 0;
  virtual std::vector<LinkListing> ListLinks(const char* source) = 0;
  virtual void SetLink(const std::string& name, const std::string& connect,
                       const std::string& table, const char* source) = 0;
  virtual bool RemoveLink(const std::string& name, const char* source) = 0;
  // Re-points an existing link, or (check_only) meets what that would meet
  // and changes nothing.
  virtual void RefreshLink(const std::string& name, const std::string& connect,
                           const std::string& source_table, bool check_only,
                           const char* source) = 0;

  // Throws, naming `table` and `source`, on an engine without linked tables;
  // does nothing on one that has them.
  virtual void RequireLinks(const std::string& table, const char* source) const = 0;

  // Keeps other runs of the same definition (`key`, its canonical path) off
  // this database until the engine closes. Waits up to RunLockWaitMs for a
  // run that holds it, then throws. An engine whose transactions already
  // keep writers apart does nothing.
  virtual void LockRun(const std::string& key, const char* source) = 0;

  // Asks the server to stop the statement running now. Safe to call from
  // another thread or a signal-free callback while a member above runs;
  // does nothing where there is nothing to cancel.
  virtual void CancelRunning() {}

  // Hands caches back to the system while idle.
  virtual void ReleaseMemory() {}

  // The SQLite connection, for the SQLite engine's own helpers (links,
  // compaction); null on other engines.
  virtual std::shared_ptr<Connection> sqlite_connection() const { return nullptr; }

 protected:
  // Execute, for options already checked.
  virtual int64_t ExecuteAction(std::string_view sql, int32_t options, const Subject& who,
                                FailureUndo undo) = 0;
};

// Opens the database `name` names (see above). Errors as the engine's open.
std::shared_ptr<Engine> OpenEngine(const std::string& name, Access access);

// True when `name` names a PostgreSQL database rather than a file.
bool NamesServer(std::string_view name);

// How long LockRun waits for another run of the same definition.
inline constexpr int kRunLockWaitMs = 30000;

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_ENGINE_H_
