#include "platform/dao/sqlite/connection.h"

#include "platform/dao/sqlite/action.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/dao/engine_error.h"
#include "platform/dao/sqlite/engine_setup.h"
#include "platform/dao/sqlite/links.h"

namespace zep::dao {

std::string DatabaseUri(const std::string& absolute_path, std::string_view query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first, then low nibble; each byte of a multibyte UTF-8 name is encoded
      // separately.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (!query.empty()) out.append("?").append(query);
  return out;
}

std::optional<FileProblem> CheckDatabaseFile(const std::string& path, std::string* absolute) {
  if (path.empty()) return FileProblem{errnum::kNotValidPath, "the database file name is empty"};
  // Checked before any filesystem call, because c_str() would end the name at the NUL and stat
  // would look at a different file.
  if (path.find('\0') != std::string::npos) {
    return FileProblem{errnum::kNotValidPath, "the name holds a NUL character"};
  }
  std::error_code ec;
  // Computed before stat so that, for a missing file, the parent folder can still be tested.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return FileProblem{errnum::kNotValidPath, ec.message()};
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    // ENOENT is split in two: a missing folder is a bad path, while a missing file in an existing
    // folder is kCouldNotFindFile.
    if (e == ENOENT) {
      std::filesystem::path folder = abs.parent_path();
      if (!std::filesystem::is_directory(folder, ec)) {
        return FileProblem{errnum::kNotValidPath,
                           "the folder '" + folder.string() + "' does not exist"};
      }
      return FileProblem{errnum::kCouldNotFindFile,
                         "no such file (a database is never created here)"};
    }
    if (e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP) {
      return FileProblem{errnum::kNotValidPath, std::strerror(e)};
    }
    // Any other errno, such as a permission failure, is reported as kCannotOpen.
    return FileProblem{errnum::kCannotOpen, std::strerror(e)};
  }
  if (S_ISDIR(st.st_mode)) {
    return FileProblem{errnum::kNotValidPath, "it is a folder, not a database file"};
  }
  if (!S_ISREG(st.st_mode)) return FileProblem{errnum::kNotValidPath, "it is not a regular file"};
  *absolute = abs.string();
  return std::nullopt;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // Finalizes or hands back what this object holds before it takes over o's statement.
    Reset();
    s_ = o.s_;
    in_use_ = o.in_use_;
    o.in_use_ = nullptr;
    o.s_ = nullptr;
  }
  return *this;
}

void Statement::Reset() {
  if (s_ != nullptr) {
    // A borrowed statement is reset and unbound so the next borrower starts clean; clearing the
    // flag lets PrepareFixed lend it again.
    if (in_use_ != nullptr) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
      *in_use_ = false;
    } else {
      sqlite3_finalize(s_);
    }
  }
  s_ = nullptr;
  in_use_ = nullptr;
}

namespace {
// Shared by every connection in the process.
std::atomic<int> lock_wait_ms{kBusyTimeoutMs};
}  // namespace

int LockWaitMs() { return lock_wait_ms.load(std::memory_order_relaxed); }

// exchange returns the old value, which the destructor restores, so nested scopes must end in
// reverse order.
ScopedLockWait::ScopedLockWait(int ms) : previous_(lock_wait_ms.exchange(ms)) {}
ScopedLockWait::~ScopedLockWait() { lock_wait_ms.store(previous_); }

std::shared_ptr<Connection> Connection::Open(const std::string& path, Access access) {
  // Must come before the first open, since SQLite takes its configuration only before it
  // initializes.
  EnsureEngineSetUp();
  const bool read_only = access == Access::kReadOnly;
  std::string absolute;
  if (std::optional<FileProblem> problem = CheckDatabaseFile(path, &absolute)) {
    // A name holding a NUL is not quoted back in the message, only described.
    bool nul = path.find('\0') != std::string::npos;
    throw MakeError(problem->number, kSourceEngine,
                    nul ? std::string("the database file name") : FileContext(path),
                    problem->detail);
  }
  std::string uri = DatabaseUri(absolute, read_only ? "mode=ro" : "");
  const std::string context = FileContext(path);

  sqlite3* db = nullptr;
  // A connection is used by one thread at a time (objects belong to the
  // thread that made them), so it needs no mutex of its own.
  int rc = sqlite3_open_v2(uri.c_str(), &db,
                           (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                               SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The handle can be non-null even when the open fails; the message is read from it before it
    // is closed.
    Error e = EngineError(db, rc, kSourceEngine, context, Phase::kOpen);
    sqlite3_close(db);
    throw e;
  }
  // From here on the connection closes itself when a check below throws.
  std::shared_ptr<Connection> conn(new Connection(path, db));
  conn->read_only_ = read_only;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, LockWaitMs());
  // SQLite falls back to read-only when the file cannot be written, so this is where a
  // write-protected file is caught.
  if (!read_only && sqlite3_db_readonly(db, "main") == 1) {
    throw MakeError(errnum::kCannotOpen, kSourceEngine, context,
                    "the file is write-protected, and databases are opened for reading and "
                    "writing");
  }

  // Reading the schema makes SQLite read (and check) the file header now.
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &raw, nullptr);
  Statement probe(raw);
  // Only SQLITE_ROW counts as success; a file that is not a database fails on this step.
  if (rc == SQLITE_OK) rc = sqlite3_step(probe.get());
  if (rc != SQLITE_ROW) throw EngineError(db, rc, kSourceEngine, context, Phase::kOpen);
  probe.Reset();

  conn->ExecFixed("PRAGMA synchronous=FULL", kSourceEngine, context);
  conn->ExecFixed("PRAGMA foreign_keys=ON", kSourceEngine, context);
  conn->query_cache_.Watch(db, ObserveStatement, conn->observer_slot());
  conn->links_ = std::make_shared<LinkSet>();
  // links_ is set before Load, which receives the whole connection.
  conn->links_->Load(*conn);
  return conn;
}

Connection::~Connection() {
  // Cached statements are finalized first, so sqlite3_close_v2 is not left waiting on them.
  FinalizeCache();
  if (db_ != nullptr) {
    // A handle whose close waits for a statement must not call back into
    // this object once it is gone.
    query_cache_.Unwatch();
    sqlite3_close_v2(db_);
  }
}

void Connection::FinalizeCache() {
  for (auto& [sql, c] : cache_) {
    // A statement still borrowed is finalized by its borrower.
    if (!c->in_use) sqlite3_finalize(c->stmt);
  }
  cache_.clear();
}

sqlite3* Connection::Handle(const char* source) const {
  if (db_ == nullptr) {
    throw MakeError(errnum::kObjectClosed, source, FileContext(path_), "the database is closed");
  }
  return db_;
}

void Connection::Close(const char* source) {
  sqlite3* db = Handle(source);
  // Closing rolls back an open transaction; the statements of this engine are
  // all finalized or back in the cache by the time a call returns, so with
  // the cache emptied the handle goes at once.
  FinalizeCache();
  query_cache_.Unwatch();
  sqlite3_close_v2(db);
  db_ = nullptr;
  // With the depth at zero, ForgetLostTransaction sees no open transaction.
  depth_ = 0;
}

void Connection::ExecFixed(const char* sql, const char* source, std::string_view context) {
  sqlite3* db = Handle(source);
  std::string_view text(sql);
  size_t semicolon = text.find(';');
  bool one_statement = semicolon == std::string_view::npos ||
                       text.find_first_not_of(" \t\r\n;", semicolon) == std::string_view::npos;
  if (!one_statement) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw EngineError(db, rc, source, context);
    return;
  }
  Statement s = PrepareFixed(text, source, context);
  int rc;
  // Any rows are discarded; only reaching SQLITE_DONE counts as success.
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw EngineError(db, rc, source, context);
}

Statement Connection::PrepareFixed(std::string_view sql, const char* source,
                                   std::string_view context) {
  constexpr size_t kCacheLimit = 64;
  sqlite3* db = Handle(source);
  // The find takes the string_view directly through TextHash and std::equal_to<>, without building
  // a string.
  auto it = cache_.find(sql);
  // When the cached copy is already lent out, a fresh, uncached statement is prepared instead.
  if (it != cache_.end() && !it->second->in_use) {
    it->second->in_use = true;
    return Statement(it->second->stmt, &it->second->in_use);
  }
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    // Takes ownership of any partial statement so it is finalized as the throw unwinds.
    Statement failed(raw);
    throw EngineError(db, rc, source, context);
  }
  // Caching needs a new text, fewer than 64 entries and a non-null statement; text that is empty
  // or only comments prepares to null.
  if (it == cache_.end() && cache_.size() < kCacheLimit && raw != nullptr) {
    auto entry = std::make_unique<CachedStatement>();
    entry->stmt = raw;
    entry->in_use = true;
    // The flag's address stays valid after emplace because the entry lives on the heap and
    // rehashing moves only its unique_ptr.
    bool* flag = &entry->in_use;
    cache_.emplace(std::string(sql), std::move(entry));
    return Statement(raw, flag);
  }
  return Statement(raw);
}

bool Connection::ForgetLostTransaction() {
  // True only when the workspace counted a transaction while SQLite is back in autocommit, meaning
  // SQLite rolled it back itself.
  if (db_ == nullptr || depth_ == 0 || sqlite3_get_autocommit(db_) == 0) return false;
  depth_ = 0;
  return true;
}

}  // namespace zep::dao
