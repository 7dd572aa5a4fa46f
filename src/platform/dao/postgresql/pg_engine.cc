/*
 * Implements the working-database engine over a PostgreSQL connection, calling libpq through the
 * table Pq() returns. depth_ counts BeginTrans levels: level 1 is a server BEGIN, each deeper
 * level a savepoint zep_trans_N, and Commit and Rollback unwind them in order. Inside a
 * transaction, each action statement runs in a pipeline behind a zep_execute savepoint whose
 * release is deferred through pending_release_ to the next statement or transaction step, while
 * the engine's own reads and checks run under a zep_step savepoint (Guarded) so that a failure
 * leaves the transaction usable. Stored queries are read once into catalog_ and dropped whenever a
 * change or another session may have made them stale. While a statement runs, NextResult polls the
 * socket in slices, yields to the user interface and sends one cancel when the person asks.
 */
#include "platform/automation/text.h"
#include "platform/dao/postgresql/pg_engine.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/postgresql/libpq.h"
#include "platform/dao/sql_text.h"
#include "platform/shell/user_interface.h"

namespace zep::dao {
namespace {

// The client library; OpenPgEngine loads it before anything else runs.
const LibPq& Pq() {
  // A function-local static reference: if LoadLibPq throws, the static stays uninitialized and the
  // next call tries to load again.
  static const LibPq& api = LoadLibPq();
  return api;
}

// Type ids of the built-in types whose values become numbers.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kFloat4Oid = 700,
              kFloat8Oid = 701, kNumericOid = 1700;

// The savepoint each statement of a transaction runs under. It is released
// by the next statement's pipeline (or by the end of the transaction), so
// that a statement that turns out to return rows can still be undone.
constexpr const char* kStatementSavepoint = "SAVEPOINT zep_execute";
// kUndoStatement and kUndoStep roll back and then also release, so no savepoint of that name is
// left on the stack afterwards; PQexec runs both statements of the text.
constexpr const char* kReleaseStatement = "RELEASE SAVEPOINT zep_execute";
constexpr const char* kUndoStatement =
    "ROLLBACK TO SAVEPOINT zep_execute; RELEASE SAVEPOINT zep_execute";
// The savepoint of the engine's own reads and checks inside a transaction.
constexpr const char* kStepSavepoint = "SAVEPOINT zep_step";
constexpr const char* kReleaseStep = "RELEASE SAVEPOINT zep_step";
constexpr const char* kUndoStep = "ROLLBACK TO SAVEPOINT zep_step; RELEASE SAVEPOINT zep_step";

// How long a wait for the server goes without letting the user interface
// run (and noticing a cancel): short enough for a prompt Escape, long enough
// to cost nothing while statements answer at once.
constexpr int kWaitSliceMs = 100;
// What the server says of a statement it cancelled (also of a statement
// timeout, which is not the person's cancel).
constexpr std::string_view kCanceledState = "57014";

// The detail of 3065, given by both ExecuteAction and CheckAction when the statement yields
// columns.
const char* const kReturnsRows =
    "the statement returns rows; Execute runs action queries (INSERT, UPDATE, DELETE, CREATE, "
    "DROP, ALTER ...)";
// Appended by Noted to the description of any failure seen on a connection that is now bad.
const char* const kLostConnection =
    " (the connection to the server is lost; the server rolls back the open transaction)";

// Lets Result own a PGresult; unique_ptr never calls the deleter for a null pointer.
struct ResultFree {
  void operator()(PGresult* r) const { Pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Strips trailing newlines and spaces only; for example "timeout expired\n" becomes "timeout
// expired", while leading and inner ones stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The number for a failure the server reported with this SQLSTATE.
int32_t NumberForState(std::string_view state) {
  // Any state not listed, the empty one included, gives 3146. Lock-not-available and deadlock both
  // give 3050, and two states give 3061.
  static const std::unordered_map<std::string_view, int32_t> kNumbers = {
      {"23505", errnum::kDuplicateKey},
      {"23503", errnum::kRelatedRecordRequired},
      {"23502", errnum::kNullInRequiredField},
      {"23514", errnum::kValidationRule},
      {"25006", errnum::kReadOnly},
      {"53100", errnum::kDiskFull},
      {"53200", errnum::kOutOfResources},
      {"55P03", errnum::kCouldNotLock},
      {"40P01", errnum::kCouldNotLock},
      {"07002", errnum::kTooFewParameters},
      {"08P01", errnum::kTooFewParameters},
  };
  auto it = kNumbers.find(state);
  return it == kNumbers.end() ? errnum::kSqlError : it->second;
}

// Only the first word decides, compared without regard to case, so a text with no word at all is
// not a transaction statement.
bool IsTransactionStatement(std::string_view sql) {
  std::optional<Word> first = NextWord(sql, 0);
  if (!first) return false;
  for (const char* word :
       {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"}) {
    if (EqualsNoCase(first->text, word)) return true;
  }
  return false;
}

// Removes the stored query named $1, compared as the catalog's unique index
// compares names.
constexpr const char* kDeleteQuery =
    "DELETE FROM zep_querydefs WHERE lower(name COLLATE \"C\") = lower($1::text COLLATE \"C\")";

// A 64-bit FNV-1a hash, stable across runs and machines: the run lock's key.
int64_t StableHash(std::string_view text) {
  // FNV-1a: each byte is xored into the running value, which is then multiplied; the unsigned
  // result is reinterpreted as signed so it fits the server's bigint key.
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return static_cast<int64_t>(h);
}

Variant ValueOf(const PGresult* r, int row, int column) {
  // A null column becomes Null before its text is read, so an empty text from the server is never
  // mistaken for an empty value.
  if (Pq().PQgetisnull(r, row, column) != 0) return Variant::Null();
  const char* text = Pq().PQgetvalue(r, row, column);
  switch (Pq().PQftype(r, column)) {
    case kBoolOid:
      // The server's text form of a boolean starts with 't' for true, so anything else reads as
      // false.
      return Variant::Bool(text[0] == 't');
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
      long long v = std::strtoll(text, nullptr, 10);
      // Whole numbers that fit 32 bits become I4; wider ones become R8, for example 3000000000
      // becomes 3.0e9.
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant::I4(static_cast<int32_t>(v));
      return Variant::R8(static_cast<double>(v));
    }
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      // numeric values are read as doubles too, so digits beyond a double's precision are lost.
      return Variant::R8(std::strtod(text, nullptr));
    default:
      // Every other type keeps the server's text, with its length taken from the result rather
      // than from a terminating NUL.
      return Variant::Text(std::string_view(text, Pq().PQgetlength(r, row, column)));
  }
}

// A forward cursor over a result held whole in memory; row_ is the current row index, and an empty
// result is at its end at once.
class PgRows : public Rows {
 public:
  explicit PgRows(Result r) : r_(std::move(r)) {}
  bool AtEnd() const override { return row_ >= Pq().PQntuples(r_.get()); }
  void Next() override { ++row_; }
  int ColumnCount() const override { return Pq().PQnfields(r_.get()); }
  std::string ColumnName(int column) const override { return Pq().PQfname(r_.get(), column); }
  Variant Value(int column) const override { return ValueOf(r_.get(), row_, column); }

 private:
  Result r_;
  int row_ = 0;
};

// The engine of one connection; it is not copyable, because it owns the PGconn and the cancel
// object and frees them exactly once.
class PgEngine : public Engine {
 public:
  PgEngine(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {
    // The cancel object is made once here and used by CancelRunning; it may be null, and then
    // cancelling does nothing.
    cancel_ = Pq().PQgetCancel(conn_);
  }
  // After Close both pointers are null, so the destructor frees only what is still held.
  ~PgEngine() override {
    if (cancel_ != nullptr) Pq().PQfreeCancel(cancel_);
    if (conn_ != nullptr) Pq().PQfinish(conn_);
  }
  PgEngine(const PgEngine&) = delete;
  PgEngine& operator=(const PgEngine&) = delete;

  const std::string& name() const override { return name_; }
  bool is_open() const override { return conn_ != nullptr; }
  void Require(const char* source) const override {
    if (conn_ == nullptr) {
      throw MakeError(errnum::kObjectClosed, source, FileContext(name_), "the database is closed");
    }
  }
  // The cancel object is freed under cancel_mutex_, so a CancelRunning from another thread never
  // uses it once freed. The transaction count, the pending release and the catalog cache are reset
  // without a rollback statement, because finishing the connection ends the session.
  void Close(const char* source) override {
    Require(source);
    {
      std::lock_guard<std::mutex> lock(cancel_mutex_);
      if (cancel_ != nullptr) Pq().PQfreeCancel(cancel_);
      cancel_ = nullptr;
    }
    Pq().PQfinish(conn_);
    conn_ = nullptr;
    depth_ = 0;
    pending_release_ = false;
    catalog_.reset();
  }

  int TransactionDepth() override { return depth_; }

  // For a nested level, the pending zep_execute release is sent in the same text before the new
  // savepoint, keeping the savepoint stack in order; for example the second BeginTrans sends
  // "SAVEPOINT zep_trans_2".
  void Begin(const char* source) override {
    Require(source);
    std::string context = TransactionContext(name_);
    if (depth_ == 0) {
      Exec("BEGIN", source, context);
      // Another session may have changed the stored queries since.
      catalog_.reset();
    } else {
      std::string sql = "SAVEPOINT " + Savepoint(depth_ + 1);
      if (pending_release_) sql = std::string(kReleaseStatement) + "; " + sql;
      Exec(sql.c_str(), source, context);
      pending_release_ = false;
    }
    ++depth_;
  }

  // At depth 1 the count and the pending release are cleared before the status check, so a COMMIT
  // that the server answers with ROLLBACK still ends the transaction here. Deeper, the savepoint
  // of the current level is released, which also releases a pending zep_execute made after it; for
  // example, at depth 3 zep_trans_3 is released and the depth becomes 2.
  void Commit(const char* source) override {
    RequireTransaction("CommitTrans", source);
    std::string context = TransactionContext(name_);
    if (depth_ == 1) {
      Result r = Exec("COMMIT", source, context);
      pending_release_ = false;
      depth_ = 0;
      // COMMIT of a transaction that failed answers ROLLBACK.
      if (std::string_view(Pq().PQcmdStatus(r.get())) != "COMMIT") {
        throw MakeError(errnum::kSqlError, source, context,
                        "the server rolled the transaction back instead of committing it, "
                        "after an earlier failure in it");
      }
      return;
    }
    Exec(("RELEASE SAVEPOINT " + Savepoint(depth_)).c_str(), source, context);
    pending_release_ = false;
    --depth_;
  }

  void Rollback(const char* source) override {
    RequireTransaction("Rollback", source);
    std::string context = TransactionContext(name_);
    catalog_.reset();
    pending_release_ = false;
    // The depth is counted down before any statement is sent, so the level ends here even when the
    // rollback statement then fails or the connection is lost.
    int depth = depth_;
    --depth_;
    // The server rolled back everything when the connection went.
    if (Lost()) return;
    if (depth == 1) {
      Exec("ROLLBACK", source, context);
    } else {
      std::string sp = Savepoint(depth);
      // Rolling back to the level's savepoint also discards any zep_execute savepoint made after
      // it; the release then removes the level's own savepoint.
      Exec(("ROLLBACK TO SAVEPOINT " + sp + "; RELEASE SAVEPOINT " + sp).c_str(), source, context);
    }
  }

  // Every statement keeps its savepoint, whatever `undo` says: a failed
  // statement aborts a PostgreSQL transaction, and only the savepoint makes it
  // usable again.
  int64_t ExecuteAction(std::string_view sql, int32_t /*options*/, const Subject& who,
                        FailureUndo /*undo*/) override {
    // Outside a transaction the pipeline is BEGIN then the statement; inside, an optional release
    // of the pending savepoint, then SAVEPOINT zep_execute, then the statement. On failure, or
    // when rows come back, the undo text rolls back only this statement's savepoint, or the whole
    // one-statement transaction outside.
    Require(who.source);
    RefuseTransactionStatement(sql, who);
    // Any text that mentions the catalog table, in any case, drops the cache, because the
    // statement may change the stored queries.
    if (text::ContainsNoCase(sql, catalog::kQueryTable)) catalog_.reset();
    const bool in_transaction = depth_ > 0;
    std::vector<const char*> before;
    if (in_transaction) {
      if (pending_release_) before.push_back(kReleaseStatement);
      before.push_back(kStatementSavepoint);
    } else {
      before.push_back("BEGIN");
    }
    pending_release_ = false;
    const char* undo = in_transaction ? kUndoStatement : "ROLLBACK";
    std::string text(sql);
    Result r = Pipeline(before, text, who);
    ExecStatusType status = Pq().PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // The error is built before Undo, because Undo's own statements would replace the connection
      // message that ServerError may fall back on.
      Error e = ServerError(r.get(), who.source, who.context());
      Undo(undo);
      throw Noted(std::move(e));
    }
    if (status == PGRES_TUPLES_OK) {
      Undo(undo);
      throw MakeError(errnum::kSelectQuery, who.source, who.context(), kReturnsRows);
    }
    // The count comes from the command tag; a tag with no count gives an empty text, which reads
    // as 0.
    int64_t rows = std::strtoll(Pq().PQcmdTuples(r.get()), nullptr, 10);
    if (in_transaction) {
      // The savepoint stays until the next statement or transaction step releases it, so a later
      // undo of this statement stays possible.
      pending_release_ = true;
    } else {
      Exec("COMMIT", who.source, who.context());
    }
    return rows;
  }

  // Prepares the text without running it: a description with any column means the statement would
  // return rows. Guarded keeps a failing prepare from aborting an open transaction.
  void CheckAction(std::string_view sql, const Subject& who) override {
    Require(who.source);
    RefuseTransactionStatement(sql, who);
    if (OnlyBlanksFrom(sql, 0)) {
      throw MakeError(errnum::kInvalidSql, who.source, who.context(),
                      "the text holds no statement");
    }
    Guarded(who.source, who.context(), [&] {
      Result described = PrepareUnnamed(std::string(sql), who.source, who.context());
      if (Pq().PQnfields(described.get()) > 0) {
        throw MakeError(errnum::kSelectQuery, who.source, who.context(), kReturnsRows);
      }
    });
  }

  // The text is prepared as the unnamed statement, checked to have columns, and then that same
  // unnamed statement is executed without parameters; all rows arrive at once and PgRows keeps
  // them.
  std::unique_ptr<Rows> Query(const std::string& sql, const char* source) override {
    Require(source);
    std::string context = StatementContext(sql, name_);
    Result rows;
    Guarded(source, context, [&] {
      Result described = PrepareUnnamed(sql, source, context);
      if (Pq().PQnfields(described.get()) == 0) {
        throw MakeError(errnum::kSqlError, source, context,
                        "a recordset needs one statement that reads rows (SELECT)");
      }
      rows = Result(Pq().PQexecPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0));
      if (Pq().PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        throw ServerError(rows.get(), source, context);
      }
    });
    return std::make_unique<PgRows>(std::move(rows));
  }

  std::optional<catalog::StoredQuery> FindQuery(const std::string& name,
                                                const char* source) override {
    const Catalog& c = LoadCatalog(source);
    // Keys of by_name are ASCII-lowered, so "AddRows" and "ADDROWS" find the same query; the
    // result is a copy of the cached entry.
    auto it = c.by_name.find(text::AsciiLower(name));
    if (it == c.by_name.end()) return std::nullopt;
    return c.queries[it->second];
  }

  std::vector<catalog::StoredQuery> ListQueries(const char* source) override {
    return LoadCatalog(source).queries;
  }

  // Inside one transaction (or a step of the open one): makes the table if missing, refuses a
  // table of another shape, makes sure the unique index on the folded name exists, then deletes
  // any query of the same folded name before inserting, so renaming only in case replaces the old
  // row. The cache is dropped first so the next read reloads it.
  void PutQuery(const std::string& name, const std::string& sql, const char* source) override {
    Require(source);
    std::string context = CatalogContext();
    catalog_.reset();
    InTransaction(source, context, [&] {
      Exec("CREATE TABLE IF NOT EXISTS zep_querydefs(name text NOT NULL, sql text NOT NULL)",
           source, context);
      CheckCatalogShape(source);
      Exec(
          "CREATE UNIQUE INDEX IF NOT EXISTS zep_querydefs_name "
          "ON zep_querydefs (lower(name COLLATE \"C\"))",
          source, context);
      ExecParams(kDeleteQuery, {name}, source, context);
      ExecParams("INSERT INTO zep_querydefs(name, sql) VALUES ($1, $2)", {name, sql}, source,
                 context);
    });
  }

  // Without a catalog table there is nothing to remove and the answer is false; otherwise true
  // only when the delete touched at least one row.
  bool RemoveQuery(const std::string& name, const char* source) override {
    Require(source);
    catalog_.reset();
    if (!CheckCatalogShape(source)) return false;
    std::string context = CatalogContext();
    bool removed = false;
    Guarded(source, context, [&] {
      Result r = ExecParams(kDeleteQuery, {name}, source, context);
      removed = std::strtoll(Pq().PQcmdTuples(r.get()), nullptr, 10) > 0;
    });
    return removed;
  }

  // Looks for an ordinary, partitioned or foreign table visible on the search path whose name
  // matches without regard to ASCII case; an exact-case match sorts first. For example, with both
  // "orders" and "Orders" present, "Orders" returns "Orders".
  std::optional<std::string> TableName(const std::string& name, const char* source) override {
    Require(source);
    std::string context = "table '" + name + "' in " + FileContext(name_);
    std::optional<std::string> found;
    Guarded(source, context, [&] {
      Result r = ExecParams(
          "SELECT c.relname::text FROM pg_catalog.pg_class c "
          "WHERE c.relkind IN ('r', 'p', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
          "AND lower(c.relname::text COLLATE \"C\") = lower($1::text COLLATE \"C\") "
          "ORDER BY c.relname::text = $1::text DESC LIMIT 1",
          {name}, source, context);
      if (Pq().PQntuples(r.get()) > 0) found = Pq().PQgetvalue(r.get(), 0, 0);
    });
    return found;
  }

  // PostgreSQL databases keep no links: lookups find nothing, the list is empty, removal reports
  // false, and setting or refreshing throws 3219 through RequireLinks.
  std::optional<catalog::LinkDef> FindLink(const std::string&, const char* source) override {
    Require(source);
    return std::nullopt;
  }
  std::vector<LinkListing> ListLinks(const char* source) override {
    Require(source);
    return {};
  }
  void SetLink(const std::string& name, const std::string&, const std::string&,
               const char* source) override {
    Require(source);
    RequireLinks(name, source);
  }
  bool RemoveLink(const std::string&, const char* source) override {
    Require(source);
    return false;
  }
  void RefreshLink(const std::string& name, const std::string&, const std::string&, bool,
                   const char* source) override {
    RequireLinks(name, source);
  }
  void RequireLinks(const std::string& table, const char* source) const override {
    throw MakeError(errnum::kInvalidOperation, source,
                    "table '" + table + "' in " + FileContext(name_),
                    "linked tables are kept by SQLite working databases only; on PostgreSQL, "
                    "reach other data through foreign tables or views made on the server");
  }

  // Takes a session-level advisory lock, which stays held until released or the session ends. The
  // key is hashed from the definition name and retried every 200 ms until the wait from
  // RunLockWaitMs has passed; with a wait of 0 there is exactly one try before 3045.
  void LockRun(const std::string& key, const char* source) override {
    Require(source);
    std::string context = FileContext(name_);
    std::string id = std::to_string(StableHash("zepproc run " + key));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RunLockWaitMs());
    while (true) {
      Result r =
          ExecParams("SELECT pg_catalog.pg_try_advisory_lock($1::bigint)", {id}, source, context);
      if (Pq().PQntuples(r.get()) == 1 && Pq().PQgetvalue(r.get(), 0, 0)[0] == 't') return;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw MakeError(errnum::kFileInUse, source, context,
                    "another run of the definition '" + key +
                        "' holds this database's run lock, and it was not freed within " +
                        std::to_string(RunLockWaitMs() / 1000) + " s");
  }

  // The buffer receives libpq's reason when the cancel request cannot be sent; it is not read.
  void CancelRunning() override {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    if (cancel_ == nullptr) return;
    char reason[256];
    Pq().PQcancel(cancel_, reason, sizeof reason);
  }

 private:
  // queries keeps the catalog order; by_name maps each folded name to its index in queries.
  struct Catalog {
    std::vector<catalog::StoredQuery> queries;
    std::unordered_map<std::string, size_t> by_name;  // ASCII-folded name -> index
  };

  std::string CatalogContext() const {
    return std::string("table ") + catalog::kQueryTable + " in " + FileContext(name_);
  }
  // The depth is part of the name, for example depth 2 gives zep_trans_2, quoted as an identifier.
  static std::string Savepoint(int depth) {
    return QuoteIdentifier("zep_trans_" + std::to_string(depth));
  }

  void RequireTransaction(const char* operation, const char* source) {
    Require(source);
    if (depth_ > 0) return;
    throw MakeError(errnum::kNoTransaction, source, TransactionContext(name_),
                    std::string(operation) + " without BeginTrans");
  }

  void RefuseTransactionStatement(std::string_view sql, const Subject& who) const {
    if (!IsTransactionStatement(sql)) return;
    throw MakeError(errnum::kInvalidSql, who.source, who.context(),
                    "transaction statements cannot run as a query; use BeginTrans, "
                    "CommitTrans and Rollback of the workspace");
  }

  // The error for a failed result (or a failed call with no result).
  Error ServerError(const PGresult* r, const char* source, std::string_view context) const {
    // The number comes from the SQLSTATE, the text from the server's primary message, then the
    // whole result message, then the connection's message. 57014 becomes 3059 only when this
    // engine sent a cancel during the current pipeline; otherwise, as with a statement timeout, it
    // goes through NumberForState. Secrets are masked in the text.
    const char* state = r != nullptr ? Pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // The server's own sentence, without its severity and position lines.
    const char* primary =
        r != nullptr ? Pq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string detail = primary != nullptr ? primary
                         : r != nullptr     ? Pq().PQresultErrorMessage(r)
                                            : "";
    if (detail.empty()) detail = Pq().PQerrorMessage(conn_);
    std::string_view code = state != nullptr ? state : "";
    // Only the cancel this engine sent is the person's.
    int32_t number =
        cancel_sent_ && code == kCanceledState ? errnum::kCanceled : NumberForState(code);
    return MakeError(number, source, context, MaskSecrets(Trimmed(detail)));
  }

  // Says so when the connection went. The transactions stay counted, so that
  // the caller's Rollback ends them (the server already rolled them back).
  Error Noted(Error e) {
    // Only the pending release is forgotten; depth_ stays, so the caller's Rollback counts the
    // levels down without sending anything.
    if (!Lost()) return e;
    pending_release_ = false;
    return Error(e.number(), e.source(), e.description() + kLostConnection);
  }
  // A closed engine has no connection and does not count as lost.
  bool Lost() const { return conn_ != nullptr && Pq().PQstatus(conn_) == CONNECTION_BAD; }

  // Outside a transaction a failed undo is ignored; inside one, the transaction cannot be
  // recovered, so it is rolled back whole and the depth falls to 0.
  void Undo(const char* sql) {
    if (Lost()) return;
    Result r(Pq().PQexec(conn_, sql));
    if (Pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK && depth_ > 0) {
      // The savepoint could not be undone: the transaction is lost.
      Result end(Pq().PQexec(conn_, "ROLLBACK"));
      depth_ = 0;
    }
  }

  // Both command and row results count as success; any other status throws, marked when the
  // connection went.
  Result Exec(const char* sql, const char* source, std::string_view context) {
    Result r(Pq().PQexec(conn_, sql));
    ExecStatusType s = Pq().PQresultStatus(r.get());
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      throw Noted(ServerError(r.get(), source, context));
    }
    return r;
  }

  Result ExecParams(const char* sql, const std::vector<std::string>& params, const char* source,
                    std::string_view context) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    // Parameters are sent as text with their types left to the server, which is why the SQL casts
    // them, as in $1::text.
    Result r(Pq().PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
    ExecStatusType s = Pq().PQresultStatus(r.get());
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      throw Noted(ServerError(r.get(), source, context));
    }
    return r;
  }

  // Prepares `sql` as the unnamed statement and returns its description.
  Result PrepareUnnamed(const std::string& sql, const char* source, std::string_view context) {
    // The unnamed statement is replaced by each call, so the description and a following
    // PQexecPrepared with name "" always refer to the latest text.
    Result prepared(Pq().PQprepare(conn_, "", sql.c_str(), 0, nullptr));
    if (Pq().PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      throw Noted(ServerError(prepared.get(), source, context));
    }
    Result described(Pq().PQdescribePrepared(conn_, ""));
    if (Pq().PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      throw Noted(ServerError(described.get(), source, context));
    }
    return described;
  }

  // Runs `work` so that its failure leaves an open transaction usable.
  template <typename Work>
  void Guarded(const char* source, std::string_view context, Work work) {
    // Outside a transaction a failure aborts nothing, so the work runs with no savepoint.
    if (depth_ == 0) {
      work();
      return;
    }
    Exec(kStepSavepoint, source, context);
    try {
      work();
    } catch (const Error&) {
      // Rolling back to the step savepoint clears the aborted state the failure left, and the
      // original error is rethrown.
      Undo(kUndoStep);
      throw;
    }
    Exec(kReleaseStep, source, context);
  }

  // Runs `work` inside the open transaction, or a transaction of its own.
  template <typename Work>
  void InTransaction(const char* source, std::string_view context, Work work) {
    // Inside an open transaction the work becomes a guarded step of it; otherwise it gets a
    // transaction of its own that commits only if the work does not throw.
    if (depth_ > 0) {
      Guarded(source, context, work);
      return;
    }
    Exec("BEGIN", source, context);
    try {
      work();
    } catch (const Error&) {
      // The rollback's own outcome is ignored, so the work's error is the one that propagates.
      Result end(Pq().PQexec(conn_, "ROLLBACK"));
      throw;
    }
    Exec("COMMIT", source, context);
  }

  // The next result of the pipeline. While the server works it waits on the
  // connection's socket in slices, and after each slice lets the user
  // interface run and, when the person asked to cancel the running work,
  // asks the server (once) to cancel the statement; the server's answer is
  // still awaited, so the result tells how the statement ended.
  PGresult* NextResult() {
    while (Pq().PQisBusy(conn_) == 1) {
      pollfd socket{Pq().PQsocket(conn_), POLLIN, 0};
      // A socket of -1 means the connection went; the loop ends and PQgetResult reports it.
      if (socket.fd < 0) break;  // lost: PQgetResult says so
      int ready = poll(&socket, 1, kWaitSliceMs);
      // A poll interrupted by a signal simply runs again; any other poll failure ends the wait.
      if (ready < 0 && errno != EINTR) break;
      if (ready == 0) {
        shell::UserInterface& ui = shell::CurrentUserInterface();
        // The user interface runs only after a slice with no data from the server, so answers that
        // come at once cost no yield.
        if (!ui.YieldIsIdle()) ui.Yield();
        // cancel_sent_ allows one cancel request per pipeline; the loop keeps waiting for the
        // server's answer afterwards.
        if (!cancel_sent_ && shell::CancelRequested()) {
          CancelRunning();
          cancel_sent_ = true;
        }
      } else if (ready > 0 && Pq().PQconsumeInput(conn_) != 1) {
        break;
      }
    }
    return Pq().PQgetResult(conn_);
  }

  // Sends the fixed statements `before` and then `sql` in one pipeline, and
  // returns the result of `sql`. A failure of the fixed statements throws.
  Result Pipeline(const std::vector<const char*>& before, const std::string& sql,
                  const Subject& who) {
    // Cleared here so that only a cancel sent during this pipeline turns 57014 into 3059.
    cancel_sent_ = false;
    if (Pq().PQenterPipelineMode(conn_) != 1)
      throw Noted(ServerError(nullptr, who.source, who.context()));
    bool sent = true;
    // `sent` short-circuits, so nothing more is queued after the first send fails.
    for (const char* fixed : before) {
      sent = sent &&
             Pq().PQsendQueryParams(conn_, fixed, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    }
    sent = sent && Pq().PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                          0) == 1;
    sent = sent && Pq().PQpipelineSync(conn_) == 1;
    if (!sent) {
      // The error is read before leaving pipeline mode so that it still holds the connection's
      // message.
      Error e = ServerError(nullptr, who.source, who.context());
      Pq().PQexitPipelineMode(conn_);
      throw Noted(std::move(e));
    }
    std::optional<Error> failed;
    Result statement;
    // One result per statement, each followed by a null; then the sync.
    for (size_t i = 0; i <= before.size(); ++i) {
      Result r(NextResult());
      while (PGresult* extra = NextResult()) Pq().PQclear(extra);
      // A null where a result was due means the connection went; what was collected so far decides
      // the outcome.
      if (r == nullptr) break;
      ExecStatusType s = Pq().PQresultStatus(r.get());
      if (i < before.size()) {
        // Only the first failing fixed statement is kept; after it, the server aborts the rest of
        // the pipeline.
        if (s != PGRES_COMMAND_OK && !failed)
          failed = ServerError(r.get(), who.source, who.context());
      } else {
        statement = std::move(r);
      }
    }
    // Results are drained until the sync marker, or until the connection is found bad, so that
    // pipeline mode can be left.
    while (true) {
      Result r(NextResult());
      if (r == nullptr) {
        if (Pq().PQstatus(conn_) == CONNECTION_BAD) break;
        continue;
      }
      if (Pq().PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    }
    Pq().PQexitPipelineMode(conn_);
    // A fixed statement fails only when the transaction already had; the
    // caller's Rollback ends it.
    if (failed) throw Noted(std::move(*failed));
    // No result for the statement means the connection went before answering.
    if (statement == nullptr) throw Noted(ServerError(nullptr, who.source, who.context()));
    return statement;
  }

  // Checks zep_querydefs: false when there is none; throws 3146 naming it
  // when it lacks a text column name or sql.
  bool CheckCatalogShape(const char* source) {
    std::string context = CatalogContext();
    Result r = Exec(
        "SELECT a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod) "
        "FROM pg_catalog.pg_attribute a "
        "WHERE a.attrelid = pg_catalog.to_regclass('zep_querydefs') AND a.attnum > 0 "
        "AND NOT a.attisdropped ORDER BY a.attnum",
        source, context);
    int n = Pq().PQntuples(r.get());
    if (n == 0) return false;
    bool name = false, sql = false;
    std::string found;
    for (int i = 0; i < n; ++i) {
      std::string column = Pq().PQgetvalue(r.get(), i, 0);
      std::string type = Pq().PQgetvalue(r.get(), i, 1);
      bool text = type == "text" || type.rfind("character varying", 0) == 0;
      if (column == "name" && text) name = true;
      if (column == "sql" && text) sql = true;
      found += (found.empty() ? "" : ", ") + column + " " + type;
    }
    if (name && sql) return true;
    throw MakeError(errnum::kSqlError, source, context,
                    "the table has another shape: stored queries need the text columns name "
                    "and sql, and it has " +
                        found);
  }

  // An absent table caches an empty catalog. Rows with a null name or SQL are skipped, and of
  // names that fold alike only the first in the ordered read is kept.
  const Catalog& LoadCatalog(const char* source) {
    Require(source);
    if (catalog_) return *catalog_;
    Catalog c;
    std::string context = CatalogContext();
    Guarded(source, context, [&] {
      if (!CheckCatalogShape(source)) return;
      Result r = Exec("SELECT name, sql FROM zep_querydefs ORDER BY lower(name COLLATE \"C\")",
                      source, context);
      int n = Pq().PQntuples(r.get());
      c.queries.reserve(n);
      for (int i = 0; i < n; ++i) {
        if (Pq().PQgetisnull(r.get(), i, 0) != 0 || Pq().PQgetisnull(r.get(), i, 1) != 0) continue;
        std::string name = Pq().PQgetvalue(r.get(), i, 0);
        if (c.by_name.emplace(text::AsciiLower(name), c.queries.size()).second) {
          c.queries.push_back({std::move(name), Pq().PQgetvalue(r.get(), i, 1)});
        }
      }
    });
    // The cache is stored only after a successful load, because a throw from Guarded skips this
    // line.
    catalog_ = std::move(c);
    return *catalog_;
  }

  // Null once Close has run; Require checks it.
  PGconn* conn_;
  // Used in every description in place of the connection text.
  std::string name_;  // masked
  // Guards cancel_ between CancelRunning and Close, which may run on different threads.
  std::mutex cancel_mutex_;
  PGcancel* cancel_ = nullptr;
  // 0 outside a transaction; each BeginTrans adds one and each CommitTrans or Rollback removes
  // one.
  int depth_ = 0;
  // True while the zep_execute savepoint of the last ExecuteAction is still held.
  bool pending_release_ = false;
  bool cancel_sent_ = false;  // by NextResult, for the pipeline running now
  std::optional<Catalog> catalog_;
};

}  // namespace

// URIs are kept whole; the "postgres:" prefix is stripped from keyword texts, so "postgres:host=db
// dbname=work" gives "host=db dbname=work". The URI forms are tested first because they also start
// with "postgres:".
std::optional<std::string> PgConninfo(std::string_view name) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) {
    return std::string(name);
  }
  constexpr std::string_view kPrefix = "postgres:";
  if (name.rfind(kPrefix, 0) == 0) return std::string(name.substr(kPrefix.size()));
  return std::nullopt;
}

// Only a whole number of seconds from 0 to 86399 with nothing after it is taken; for example "30"
// gives 30000, while "", "5s" or "-1" fall back to kRunLockWaitMs.
int RunLockWaitMs() {
  if (const char* s = std::getenv("ZEPPROC_RUN_LOCK_WAIT")) {
    char* end = nullptr;
    long seconds = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && seconds >= 0 && seconds < 86400) {
      return static_cast<int>(seconds * 1000);
    }
  }
  return kRunLockWaitMs;
}

std::shared_ptr<Engine> OpenPgEngine(const std::string& name, Access access) {
  std::string masked = MaskConnect(name);
  std::optional<std::string> conninfo = PgConninfo(name);
  // A NUL would cut the text handed on as a C string, so such a name is refused.
  if (!conninfo || conninfo->find('\0') != std::string::npos) {
    throw MakeError(errnum::kNotValidPath, kSourceEngine, FileContext(masked),
                    "not a PostgreSQL connection text");
  }
  const char* keys[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {conninfo->c_str(), "zepproc", nullptr};
  // With expand_dbname set, libpq reads the dbname value as a whole connection text or URI;
  // fallback_application_name applies only when that text names no application.
  PGconn* conn = Pq().PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || Pq().PQstatus(conn) != CONNECTION_OK) {
    // libpq returns null only when it cannot allocate the connection object, hence that detail.
    std::string detail = conn != nullptr ? Trimmed(Pq().PQerrorMessage(conn)) : "out of memory";
    if (conn != nullptr) Pq().PQfinish(conn);
    throw MakeError(errnum::kCannotOpen, kSourceEngine, FileContext(masked), MaskSecrets(detail));
  }
  // Notices (a savepoint released twice, a table that already exists) are
  // not failures and must not reach the terminal.
  Pq().PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // The engine owns the connection from here on, so a throw below finishes it when the last shared
  // pointer goes.
  auto engine = std::make_shared<PgEngine>(conn, masked);
  if (access == Access::kReadOnly) {
    // Makes every later transaction of the session read-only, including each BEGIN this engine
    // sends.
    Result r(Pq().PQexec(conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    if (Pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      throw MakeError(errnum::kCannotOpen, kSourceEngine, FileContext(masked),
                      MaskSecrets(Trimmed(Pq().PQresultErrorMessage(r.get()))));
    }
  }
  return engine;
}

}  // namespace zep::dao
