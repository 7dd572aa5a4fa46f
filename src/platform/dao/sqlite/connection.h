// The SQLite connection behind a Database, shared with its Workspace and its
// QueryDefs through a shared_ptr, so that none of those objects has to keep
// another alive (no reference cycles) and every one of them sees at once when
// the database is closed.
//
// Opening never creates a file. The path must name an existing regular file;
// SQLite is then asked to read its header, so that a file that is not a
// database fails here and not at the first query. A zero-length file is a
// valid empty database to SQLite and is accepted as one (nothing is written
// to it until something changes data). Every connection waits up to
// kBusyTimeoutMs for a lock another connection holds, runs with
// synchronous=FULL (every commit is on disk when it returns) and with foreign
// keys enforced.
//
// A Connection is used on one thread at a time, like the objects above it.
#ifndef ZEPPROC_PLATFORM_DAO_CONNECTION_H_
#define ZEPPROC_PLATFORM_DAO_CONNECTION_H_

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/dao/sqlite/query_cache.h"
#include "platform/dao/engine_types.h"

namespace zep::dao {

class LinkSet;

// How long a statement waits for a lock held by another connection before it
// fails (3045 while opening, 3050 later): kBusyTimeoutMs, unless a test has
// shortened it with ScopedLockWait. Read when a connection opens and when
// compaction starts waiting.
inline constexpr int kBusyTimeoutMs = 2000;
int LockWaitMs();

// Sets the lock wait of connections opened (and waits begun) during its
// life, then puts the previous one back. For tests that hold a lock on
// purpose and need not sit through the whole wait; not for concurrent use.
class ScopedLockWait {
 public:
  explicit ScopedLockWait(int ms);
  ~ScopedLockWait();
  ScopedLockWait(const ScopedLockWait&) = delete;
  ScopedLockWait& operator=(const ScopedLockWait&) = delete;

 private:
  int previous_;
};

// Why a path cannot be opened as a database file: the engine's number and
// the detail for the description.
struct FileProblem {
  int32_t number;
  std::string detail;
};

// Checks that `path` names an existing regular file before SQLite sees it:
// 3044 empty, NUL, folder, missing folder, not a regular file; 3024 missing
// file; 3051 unreadable. On success stores the absolute path in `absolute`.
std::optional<FileProblem> CheckDatabaseFile(const std::string& path, std::string* absolute);

// The "file:" URI SQLite is handed for an absolute path: every character
// other than the unreserved ones is percent-encoded, so no name can switch
// on a URI option. `query` ("mode=rw") is appended after '?' when given.
std::string DatabaseUri(const std::string& absolute_path, std::string_view query = {});

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  // A statement borrowed from a connection's cache: Reset hands it back
  // (reset, bindings cleared) instead of finalizing it.
  Statement(sqlite3_stmt* s, bool* in_use) : s_(s), in_use_(in_use) {}
  Statement(Statement&& o) noexcept : s_(o.s_), in_use_(o.in_use_) {
    o.s_ = nullptr;
    o.in_use_ = nullptr;
  }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Reset(); }

  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  // Finalizes now (or hands a cached statement back).
  void Reset();

 private:
  sqlite3_stmt* s_ = nullptr;
  bool* in_use_ = nullptr;
};

class Connection {
 public:
  // Opens the existing database file at `path` and attaches its linked
  // tables (links.h; a link whose source is unusable leaves the open
  // working). Throws zep::Error (source "DAO.DBEngine") naming the path: 3044
  // empty path, a folder, a path whose folder is missing, or a name SQLite
  // cannot take; 3024 missing file; 3051 unreadable or (for kReadWrite)
  // write-protected file; 3343 not a database; 3045 locked by another
  // connection beyond the busy wait; an error naming zep_linkdefs when that
  // table cannot be read.
  static std::shared_ptr<Connection> Open(const std::string& path,
                                          Access access = Access::kReadWrite);

  bool read_only() const { return read_only_; }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The path as it was given to Open.
  const std::string& path() const { return path_; }
  bool is_open() const { return db_ != nullptr; }
  // The handle; null once closed.
  sqlite3* raw() const { return db_; }
  // The handle, or zep::Error 3420 ("... database '<path>' is closed") with
  // `source` when the connection is closed.
  sqlite3* Handle(const char* source) const;

  // Closes the connection; a transaction still open is rolled back. Throws
  // 3420 when it is already closed.
  void Close(const char* source);

  // Runs SQL text that this engine wrote itself (fixed text, quoted
  // identifiers at most; never outside input), reporting a failure with
  // `source` and `context`.
  void ExecFixed(const char* sql, const char* source, std::string_view context);

  // Prepares one statement that this engine wrote itself; values are bound by
  // the caller. Throws the engine's error with `source` and `context`. The
  // statement comes from a cache of this connection when it can (a task list
  // looks up thousands of stored queries with the same few statements).
  Statement PrepareFixed(std::string_view sql, const char* source, std::string_view context);

  // How many transactions the workspace has open (0: none, 1: BEGIN, more:
  // savepoints inside it).
  int transaction_depth() const { return depth_; }
  void set_transaction_depth(int depth) { depth_ = depth; }

  // Where the statement observer of Execute finds what it observes.
  void** observer_slot() { return &observer_; }

  // The copy of the stored-query catalog that catalog.cc keeps
  // (query_cache.h).
  QueryCache& query_cache() { return query_cache_; }

  // The linked tables of this connection; the same object from Open on.
  LinkSet& links() const { return *links_; }

  // After a failure: true when SQLite had to roll back the whole transaction
  // itself (disk full, I/O error, out of memory) while the workspace had one
  // open; the workspace's transactions are then forgotten.
  bool ForgetLostTransaction();

 private:
  Connection(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}

  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  void FinalizeCache();

  std::string path_;
  sqlite3* db_;
  bool read_only_ = false;
  int depth_ = 0;
  void* observer_ = nullptr;
  std::shared_ptr<LinkSet> links_;
  QueryCache query_cache_;
  // Prepared fixed statements by text; bounded, since some fixed texts carry
  // quoted names.
  // Looked up by the text as given, without a copy of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>, TextHash, std::equal_to<>>
      cache_;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_CONNECTION_H_
