/*
 * The SQLite side of Engine. SqliteEngine wraps one shared Connection and maps nested BeginTrans
 * calls onto one BEGIN IMMEDIATE transaction plus numbered savepoints. It passes stored-query and
 * link work on to the catalog functions and the connection's LinkSet. SqliteRows prepares a single
 * reading statement and steps through it, turning each column into a Variant. The nesting depth
 * lives on the Connection and changes only after its SQL has succeeded, so a failed BEGIN, COMMIT
 * or ROLLBACK leaves the depth as it was.
 */
#include "platform/dao/sqlite/sqlite_engine.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/sqlite/action.h"
#include "platform/dao/sqlite/catalog.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sqlite/links.h"
#include "platform/dao/sql_text.h"

namespace zep::dao {
namespace {

// The savepoint that stands for the transaction at nesting level `depth` (2
// and more; level 1 is the real transaction).
std::string Savepoint(int depth) { return QuoteIdentifier("zep_trans_" + std::to_string(depth)); }

// Integers that fit in 32 bits become I4; any other integer becomes R8. For example, 3000000000
// comes back as the double 3e9, and integers beyond 2^53 lose low digits.
Variant ColumnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return Variant::Null();
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant::I4(static_cast<int32_t>(v));
      return Variant::R8(static_cast<double>(v));
    }
    case SQLITE_FLOAT:
      return Variant::R8(sqlite3_column_double(s, i));
    // TEXT and BLOB both land here and are returned as text of their bytes.
    default: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      // A null pointer from SQLite is read as empty text.
      return Variant::Text(std::string_view(t ? t : "", sqlite3_column_bytes(s, i)));
    }
  }
}

// Holds a shared_ptr to the connection, so the connection stays alive as long as any recordset on
// it.
class SqliteRows : public Rows {
 public:
  SqliteRows(std::shared_ptr<Connection> conn, const std::string& sql, const char* source)
      : conn_(std::move(conn)), sql_(sql), source_(source) {
    sqlite3* db = conn_->Handle(source);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, &tail);
    // A prepare error is reported with SQLite's own code, together with the statement and the file
    // path.
    if (rc != SQLITE_OK) throw EngineError(db, rc, source, StatementContext(sql, conn_->path()));
    stmt_ = Statement(s);
    // s is null when the text holds only whitespace or comments. The statement must both read only
    // and return columns, so, for example, INSERT ... RETURNING is refused even though it has
    // columns.
    if (s == nullptr || !sqlite3_stmt_readonly(s) || sqlite3_column_count(s) == 0) {
      throw MakeError(errnum::kSqlError, source, StatementContext(sql, conn_->path()),
                      "a recordset needs one statement that reads rows (SELECT)");
    }
    // Only whitespace and semicolons may follow the first statement. "SELECT 1; SELECT 2" fails
    // with kTextAfterStatement instead of silently running the first statement alone.
    if (tail != nullptr) {
      std::string_view rest(tail);
      if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        throw MakeError(errnum::kTextAfterStatement, source, StatementContext(sql, conn_->path()),
                        "text after the end of the statement");
      }
    }
    // Steps to the first row at once, so AtEnd is correct as soon as the recordset is built.
    Next();
  }

  bool AtEnd() const override { return eof_; }
  void Next() override {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
      eof_ = false;
    } else if (rc == SQLITE_DONE) {
      eof_ = true;
    } else {
      // Marks the end before throwing, so a caller that catches the error sees the recordset as
      // finished.
      eof_ = true;
      throw EngineError(conn_->raw(), rc, source_, StatementContext(sql_, conn_->path()));
    }
  }
  int ColumnCount() const override { return sqlite3_column_count(stmt_.get()); }
  std::string ColumnName(int column) const override {
    return sqlite3_column_name(stmt_.get(), column);
  }
  Variant Value(int column) const override { return ColumnValue(stmt_.get(), column); }

 private:
  std::shared_ptr<Connection> conn_;
  std::string sql_;
  const char* source_;
  Statement stmt_;
  bool eof_ = true;
};

class SqliteEngine : public Engine {
 public:
  explicit SqliteEngine(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  const std::string& name() const override { return conn_->path(); }
  bool is_open() const override { return conn_->is_open(); }
  void Require(const char* source) const override { conn_->Handle(source); }
  void Close(const char* source) override { conn_->Close(source); }

  int TransactionDepth() override { return conn_->transaction_depth(); }

  // At depth 0 this runs BEGIN IMMEDIATE, which takes the write lock at once. At deeper levels it
  // opens the savepoint for the new level: a second Begin opens zep_trans_2, a third opens
  // zep_trans_3.
  void Begin(const char* source) override {
    conn_->Handle(source);
    // Before reading the depth, clears a depth whose transaction SQLite has already rolled back
    // after an earlier failure.
    conn_->ForgetLostTransaction();
    int depth = conn_->transaction_depth();
    std::string context = TransactionContext(conn_->path());
    if (depth == 0) {
      conn_->ExecFixed("BEGIN IMMEDIATE", source, context);
    } else {
      conn_->ExecFixed(("SAVEPOINT " + Savepoint(depth + 1)).c_str(), source, context);
    }
    conn_->set_transaction_depth(depth + 1);
  }

  void Commit(const char* source) override {
    // Throws 3034 when there is nothing to commit.
    RequireTransaction("CommitTrans", source);
    int depth = conn_->transaction_depth();
    std::string context = TransactionContext(conn_->path());
    // With synchronous=FULL the outermost COMMIT returns only once the data
    // is on disk. A failed COMMIT (a lock, a deferred constraint) leaves the
    // transaction open for Rollback.
    if (depth == 1) {
      conn_->ExecFixed("COMMIT", source, context);
    } else {
      // At depth 3 this releases zep_trans_3, which folds its changes into level 2. The depth then
      // drops to 2.
      conn_->ExecFixed(("RELEASE " + Savepoint(depth)).c_str(), source, context);
    }
    conn_->set_transaction_depth(depth - 1);
  }

  void Rollback(const char* source) override {
    RequireTransaction("Rollback", source);
    int depth = conn_->transaction_depth();
    std::string context = TransactionContext(conn_->path());
    try {
      if (depth == 1) {
        conn_->ExecFixed("ROLLBACK", source, context);
      } else {
        std::string sp = Savepoint(depth);
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to
        // close the level.
        conn_->ExecFixed(("ROLLBACK TO " + sp + "; RELEASE " + sp).c_str(), source, context);
      }
    } catch (const Error&) {
      // When the rollback fails, the depth is brought back in line with SQLite's real transaction
      // state before the error is passed on.
      conn_->ForgetLostTransaction();
      throw;
    }
    conn_->set_transaction_depth(depth - 1);
  }

  int64_t ExecuteAction(std::string_view sql, int32_t options, const Subject& who,
                        FailureUndo undo) override {
    return RunAction(*conn_, sql, options, who, undo);
  }
  void CheckAction(std::string_view sql, const Subject& who) override {
    dao::CheckAction(*conn_, sql, who);
  }
  std::unique_ptr<Rows> Query(const std::string& sql, const char* source) override {
    return std::make_unique<SqliteRows>(conn_, sql, source);
  }

  std::optional<catalog::StoredQuery> FindQuery(const std::string& name,
                                                const char* source) override {
    return catalog::FindQuery(*conn_, name, source);
  }
  std::vector<catalog::StoredQuery> ListQueries(const char* source) override {
    return catalog::ListQueries(*conn_, source);
  }
  void PutQuery(const std::string& name, const std::string& sql, const char* source) override {
    catalog::PutQuery(*conn_, name, sql, source);
  }
  bool RemoveQuery(const std::string& name, const char* source) override {
    return catalog::RemoveQuery(*conn_, name, source);
  }
  std::optional<std::string> TableName(const std::string& name, const char* source) override {
    return catalog::TableName(*conn_, name, source);
  }

  std::optional<catalog::LinkDef> FindLink(const std::string& name, const char* source) override {
    return catalog::FindLink(*conn_, name, source);
  }
  std::vector<LinkListing> ListLinks(const char* source) override {
    // Handle throws for a closed connection before the LinkSet is touched.
    conn_->Handle(source);
    return conn_->links().List(*conn_, source);
  }
  void SetLink(const std::string& name, const std::string& connect, const std::string& table,
               const char* source) override {
    conn_->Handle(source);
    // kCreateOrReplace lets SetLink add a new name or re-point an existing one.
    conn_->links().Refresh(*conn_, name, connect, table, LinkSet::Mode::kCreateOrReplace, source);
  }
  bool RemoveLink(const std::string& name, const char* source) override {
    conn_->Handle(source);
    return conn_->links().Remove(*conn_, name, source);
  }
  void RefreshLink(const std::string& name, const std::string& connect,
                   const std::string& source_table, bool check_only, const char* source) override {
    // check_only only tests whether the refresh would work. It changes no link and no file.
    if (check_only) {
      conn_->links().CheckRefresh(*conn_, name, connect, source_table, source);
    } else {
      conn_->links().Refresh(*conn_, name, connect, source_table, LinkSet::Mode::kExisting, source);
    }
  }

  // Nothing is needed here, because a link whose source cannot be used fails only when a statement
  // names it.
  void RequireLinks(const std::string&, const char*) const override {}

  // BEGIN IMMEDIATE already keeps two writers of one file apart.
  void LockRun(const std::string&, const char*) override {}

  void ReleaseMemory() override {
    // Only an open connection has memory for SQLite to release.
    if (conn_->is_open()) sqlite3_db_release_memory(conn_->raw());
  }

  std::shared_ptr<Connection> sqlite_connection() const override { return conn_; }

 private:
  // Throws 3034 when no transaction is open (or SQLite already rolled it
  // back after an earlier failure), naming the operation.
  void RequireTransaction(const char* operation, const char* source) {
    conn_->Handle(source);
    bool lost = conn_->ForgetLostTransaction();
    if (conn_->transaction_depth() > 0) return;
    std::string detail = std::string(operation) + " without BeginTrans";
    if (lost) detail += " (the engine rolled back the transaction after an earlier failure)";
    throw MakeError(errnum::kNoTransaction, source, TransactionContext(conn_->path()), detail);
  }

  std::shared_ptr<Connection> conn_;
};

}  // namespace

// Opens the connection with the given access, and the engine then shares it.
std::shared_ptr<Engine> OpenSqliteEngine(const std::string& path, Access access) {
  return std::make_shared<SqliteEngine>(Connection::Open(path, access));
}

}  // namespace zep::dao
