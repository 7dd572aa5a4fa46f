#include "platform/dao/action.h"

#include <climits>
#include <optional>

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sql_text.h"

namespace zep::dao {
namespace {

// The savepoint every statement runs in.
constexpr const char* kBegin = "SAVEPOINT zep_execute";
constexpr const char* kRelease = "RELEASE zep_execute";
constexpr const char* kUndo = "ROLLBACK TO zep_execute; RELEASE zep_execute";

// What the statement does at its top level (not inside triggers or views), as
// SQLite's authorizer reports it while the statement is prepared.
struct Shape {
  bool changes_rows = false;  // INSERT, UPDATE or DELETE on a table or view
  bool transaction = false;   // BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE
};

bool IsSchemaTable(const char* name) {
  return name != nullptr &&
         (EqualsNoCase(name, "sqlite_master") || EqualsNoCase(name, "sqlite_schema") ||
          EqualsNoCase(name, "sqlite_temp_master") || EqualsNoCase(name, "sqlite_temp_schema"));
}

int Observe(void* data, int action, const char* arg1, const char*, const char*,
            const char* trigger_or_view) {
  // The connection's slot holds the shape being observed, or null between
  // the prepares of Execute (other prepares pass unobserved).
  auto* shape = *static_cast<Shape**>(data);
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
    default:
      break;
  }
  return SQLITE_OK;
}

// Points the connection's observer at `shape` while one statement is
// prepared. The observer itself stays installed for the connection's life:
// installing an authorizer expires every prepared statement of a
// connection, which would defeat the statement cache.
class ObserverScope {
 public:
  ObserverScope(Connection& conn, Shape* shape) : slot_(conn.observer_slot()) {
    *slot_ = shape;
  }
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
    throw MakeError(errnum::kInvalidSql, who.source, who.context, "the text is too long");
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
  if (rc != SQLITE_OK) throw EngineError(db, rc, who.source, who.context);
  if (!p.stmt) {
    throw MakeError(errnum::kInvalidSql, who.source, who.context, "the text holds no statement");
  }
  size_t used = tail == nullptr ? sql.size() : static_cast<size_t>(tail - sql.data());
  if (!OnlyBlanksFrom(sql, used)) {
    throw MakeError(errnum::kTextAfterStatement, who.source, who.context,
                    "a query runs exactly one statement, and more text follows the first");
  }
  if (p.shape.transaction) {
    throw MakeError(errnum::kInvalidSql, who.source, who.context,
                    "transaction statements cannot run as a query; use BeginTrans, "
                    "CommitTrans and Rollback of the workspace");
  }
  if (sqlite3_stmt_readonly(p.stmt.get()) != 0) {
    throw MakeError(errnum::kSelectQuery, who.source, who.context,
                    "the statement changes no data; Execute runs action queries "
                    "(INSERT, UPDATE, DELETE, CREATE, DROP, ALTER ...)");
  }
  int params = sqlite3_bind_parameter_count(p.stmt.get());
  if (params > 0) {
    throw MakeError(errnum::kTooFewParameters, who.source, who.context,
                    "expected " + std::to_string(params) +
                        " (queries run by Execute cannot take parameters)");
  }
  return p;
}

void CheckOptions(int32_t options, const Subject& who) {
  int32_t unknown = options & ~(kFailOnError | kExecuteIgnoredOptions);
  if (unknown != 0) {
    throw MakeError(errnum::kInvalidArgument, who.source, who.context,
                    "Execute option " + std::to_string(unknown) + " is not supported");
  }
}

// Undoes what the statement did, if SQLite has not already rolled back the
// whole transaction, and returns `e` with a note when a transaction of the
// workspace was lost with it.
Error Undo(Connection& conn, Error e) {
  sqlite3* db = conn.raw();
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, kUndo, nullptr, nullptr, nullptr);
  if (conn.ForgetLostTransaction()) {
    return Error(e.number(), e.source(),
                 e.description() + " (the engine rolled back the open transaction)");
  }
  return e;
}

}  // namespace

void InstallStatementObserver(Connection& conn) {
  sqlite3_set_authorizer(conn.raw(), Observe, conn.observer_slot());
}

void CheckAction(Connection& conn, std::string_view sql, const Subject& who) {
  Prepare(conn, sql, who);
}

int64_t RunAction(Connection& conn, std::string_view sql, int32_t options, const Subject& who) {
  CheckOptions(options, who);
  Prepared p = Prepare(conn, sql, who);
  if ((options & kFailOnError) == 0) {
    if (std::optional<std::string> lenient = WithOrIgnore(sql)) p = Prepare(conn, *lenient, who);
  }
  sqlite3* db = conn.Handle(who.source);
  conn.ExecFixed(kBegin, who.source, who.context);

  sqlite3_int64 before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(p.stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    Error e = EngineError(db, rc, who.source, who.context);
    p.stmt.Reset();
    throw Undo(conn, std::move(e));
  }
  sqlite3_int64 own = sqlite3_changes64(db);
  sqlite3_int64 all = sqlite3_total_changes64(db) - before;
  p.stmt.Reset();

  // Releasing the outermost savepoint commits; deferred constraints are
  // checked then and may still fail.
  {
    Statement release = conn.PrepareFixed(kRelease, who.source, who.context);
    rc = sqlite3_step(release.get());
  }
  if (rc != SQLITE_DONE) throw Undo(conn, EngineError(db, rc, who.source, who.context));

  if (!p.shape.changes_rows) return 0;
  return own > 0 ? own : all;
}

}  // namespace zep::dao
