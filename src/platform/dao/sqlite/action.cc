#include "platform/dao/sqlite/action.h"

#include <climits>
#include <optional>

#include "platform/automation/dispatch.h"
#include "platform/dao/sqlite/catalog.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sql_text.h"

namespace zep::dao {
namespace {

// The savepoint a statement runs in (FailureUndo).
constexpr const char* kBegin = "SAVEPOINT zep_execute";
constexpr const char* kRelease = "RELEASE zep_execute";
constexpr const char* kUndo = "ROLLBACK TO zep_execute; RELEASE zep_execute";

// What the statement does, as SQLite's authorizer reports it while the
// statement is prepared.
struct Shape {
  // At the top level (not inside triggers or views):
  bool changes_rows = false;  // INSERT, UPDATE or DELETE on a table or view
  bool transaction = false;   // BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE
  // A pragma that cannot run inside a transaction, or would take away its
  // rollback: the pragma's name.
  const char* outside_transactions = nullptr;
};

}  // namespace

int ObserveStatement(void* slot, int action, const char* arg1, const char* arg2,
                     const char* /*database*/, const char* trigger_or_view) {
  // The connection's slot holds the shape being observed, or null between
  // the prepares of Execute (other prepares pass unobserved).
  auto* shape = *static_cast<Shape**>(slot);
  if (shape == nullptr || trigger_or_view != nullptr) return SQLITE_OK;
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      // CREATE, DROP and ALTER write the schema table; that is no row count.
      if (!IsSchemaTable(arg1)) shape->changes_rows = true;
      break;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      shape->transaction = true;
      break;
    case SQLITE_PRAGMA:
      // A new journal mode (to or from WAL it fails in a transaction; to OFF
      // or MEMORY it takes away the journal the transaction rolls back
      // with); a checkpoint is locked out by the transaction.
      if (arg1 != nullptr && EqualsNoCase(arg1, "journal_mode") && arg2 != nullptr) {
        shape->outside_transactions = "PRAGMA journal_mode";
      } else if (arg1 != nullptr && EqualsNoCase(arg1, "wal_checkpoint")) {
        shape->outside_transactions = "PRAGMA wal_checkpoint";
      }
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

namespace {

// Points the connection's observer at `shape` while one statement is
// prepared. The observer itself is installed for the connection's life (see
// QueryCache::Watch).
class ObserverScope {
 public:
  ObserverScope(Connection& conn, Shape* shape) : slot_(conn.observer_slot()) { *slot_ = shape; }
  ~ObserverScope() { *slot_ = nullptr; }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

 private:
  void** slot_;
};

struct Prepared {
  Statement stmt;
  Shape shape;
};

Prepared Prepare(Connection& conn, std::string_view sql, const Subject& who) {
  sqlite3* db = conn.Handle(who.source);
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    throw MakeError(errnum::kInvalidSql, who.source, who.context(), "the text is too long");
  }
  Prepared p;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc;
  {
    ObserverScope observe(conn, &p.shape);
    rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  }
  p.stmt = Statement(raw);
  if (rc != SQLITE_OK) throw EngineError(db, rc, who.source, who.context());
  if (!p.stmt) {
    throw MakeError(errnum::kInvalidSql, who.source, who.context(), "the text holds no statement");
  }
  size_t used = tail == nullptr ? sql.size() : static_cast<size_t>(tail - sql.data());
  if (!OnlyBlanksFrom(sql, used)) {
    throw MakeError(errnum::kTextAfterStatement, who.source, who.context(),
                    "a query runs exactly one statement, and more text follows the first");
  }
  if (p.shape.transaction) {
    throw MakeError(errnum::kInvalidSql, who.source, who.context(),
                    "transaction statements cannot run as a query; use BeginTrans, "
                    "CommitTrans and Rollback of the workspace");
  }
  // Queries run inside the task list's transaction (or a savepoint of their
  // own): what cannot run there is refused when it is stored, not at night.
  std::optional<Word> first = NextWord(sql, 0);
  const char* outside = p.shape.outside_transactions;
  if (first && EqualsNoCase(first->text, "VACUUM")) outside = "VACUUM";
  if (outside != nullptr) {
    throw MakeError(errnum::kInvalidSql, who.source, who.context(),
                    std::string(outside) +
                        " cannot run inside a transaction, and a query always runs inside "
                        "one (a task list's, or its own); compact databases with AutoCompact "
                        "sections, and set the journal mode outside zepproc");
  }
  if (sqlite3_stmt_readonly(p.stmt.get()) != 0) {
    throw MakeError(errnum::kSelectQuery, who.source, who.context(),
                    "the statement changes no data; Execute runs action queries "
                    "(INSERT, UPDATE, DELETE, CREATE, DROP, ALTER ...)");
  }
  int params = sqlite3_bind_parameter_count(p.stmt.get());
  if (params > 0) {
    throw MakeError(
        errnum::kTooFewParameters, who.source, who.context(),
        "expected " + std::to_string(params) + " (queries run by Execute cannot take parameters)");
  }
  return p;
}

// Runs one of the fixed savepoint statements above.
void Step(Connection& conn, sqlite3* db, const char* sql, const Subject& who) {
  int rc;
  {
    Statement s = conn.PrepareFixed(sql, who.source, {});
    rc = sqlite3_step(s.get());
  }
  if (rc != SQLITE_DONE) throw EngineError(db, rc, who.source, who.context());
}

// After a failure: undoes what the statement did inside its savepoint, if it
// had one and SQLite has not already rolled back the whole transaction, and
// returns `e` with a note when a transaction of the workspace was lost.
Error Undo(Connection& conn, Error e, bool savepoint) {
  sqlite3* db = conn.raw();
  if (savepoint && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, kUndo, nullptr, nullptr, nullptr);
  }
  if (conn.ForgetLostTransaction()) {
    return Error(e.number(), e.source(),
                 e.description() + " (the engine rolled back the open transaction)");
  }
  return e;
}

}  // namespace

void CheckAction(Connection& conn, std::string_view sql, const Subject& who) {
  Prepare(conn, sql, who);
}

int64_t RunAction(Connection& conn, std::string_view sql, int32_t options, const Subject& who,
                  FailureUndo undo) {
  Prepared p = Prepare(conn, sql, who);
  if ((options & kFailOnError) == 0) {
    if (std::optional<std::string> lenient = WithOrIgnore(sql)) p = Prepare(conn, *lenient, who);
  }
  sqlite3* db = conn.Handle(who.source);
  // The one rule of the statement's savepoint (FailureUndo). Outside a
  // transaction the savepoint is the statement's transaction.
  const bool savepoint = undo == FailureUndo::kStatement || sqlite3_get_autocommit(db) != 0;
  if (savepoint) Step(conn, db, kBegin, who);

  sqlite3_int64 before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(p.stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    Error e = EngineError(db, rc, who.source, who.context());
    p.stmt.Reset();
    throw Undo(conn, std::move(e), savepoint);
  }
  sqlite3_int64 own = sqlite3_changes64(db);
  sqlite3_int64 all = sqlite3_total_changes64(db) - before;
  p.stmt.Reset();

  // Releasing the outermost savepoint commits; deferred constraints are
  // checked then and may still fail.
  if (savepoint) {
    try {
      Step(conn, db, kRelease, who);
    } catch (const Error& e) {
      throw Undo(conn, e, true);
    }
  }

  if (!p.shape.changes_rows) return 0;
  return own > 0 ? own : all;
}

}  // namespace zep::dao
