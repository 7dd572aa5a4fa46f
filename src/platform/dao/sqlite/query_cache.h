// What a connection keeps in memory of its database between statements, so
// that a task list of thousands of SQL tasks pays no catalog query per task:
// a copy of the stored queries.
//
// The copy is only ever an answer the table itself would give. Whether it
// still is, is decided in one place, QueryCache::Usable, from what SQLite
// itself reports (CatalogState): the copy answers only inside a transaction
// and only while all of these are as they were when it was read:
//  - the data version of main (SQLITE_FCNTL_DATA_VERSION): no other
//    connection or process has committed a change since;
//  - the number of statements this connection prepared that may change a
//    schema: anything but reading, row writes to tables other than the
//    schema tables, functions and transaction control (the table dropped,
//    renamed, altered or made again; a counting trigger dropped; a TEMP
//    table of the same name). The cache is the connection's SQLite
//    authorizer, which sees every prepare, and SQLite prepares a statement
//    again (through the authorizer) before it runs it after any schema
//    change. Reading the copy installs the authorizer anew, which makes
//    SQLite prepare again every statement prepared before, so a statement
//    prepared before the copy was read is counted before it runs;
//  - the number of rows of main.zep_querydefs this connection has written,
//    to which every rollback of the whole transaction adds one (SQLite's
//    rollback hook).
// The rows are counted by three TEMP triggers on main.zep_querydefs (after
// INSERT, UPDATE and DELETE) that call an SQL function of the connection.
// SQLite fires them for every row any statement, trigger or foreign-key
// action writes: a REPLACE fires the INSERT trigger, and a DELETE of the
// whole table fires the DELETE trigger for each row, since a table with
// triggers is never emptied in one step. They are put in place whenever the
// copy is read, because the table may have been dropped (and its triggers
// with it) and made again since; a pre-update hook would count the same rows
// but turns off that one-step emptying for every table of the connection.
// A rollback to a savepoint counts no write, so the copy is read only when
// no savepoint of the workspace is open: such a rollback then only undoes
// writes made after the copy was read, which were counted.
//
// It is read only from a table of the shape this engine creates: an
// ordinary table whose single primary-key column is name, compared without
// regard to ASCII case, with no foreign keys. There a lookup in memory
// matches what the table's own comparison would. Everything else is looked
// up in the table.
#ifndef ZEPPROC_PLATFORM_DAO_QUERY_CACHE_H_
#define ZEPPROC_PLATFORM_DAO_QUERY_CACHE_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dao/engine_types.h"

namespace zep::dao {

// What the stored queries' lookups depend on, as SQLite reports it; see
// above.
struct CatalogState {
  uint32_t data_version = 0;
  uint64_t schema_statements = 0;
  uint64_t writes = 0;
  bool operator==(const CatalogState&) const = default;
};

class QueryCache {
 public:
  // Lookups answered from the table before the copy is read: a run of a few
  // tasks never pays for reading a large catalog.
  static constexpr int kReadAfterLookups = 16;
  // A catalog larger than this stays in its table.
  static constexpr size_t kMaxEntries = 200000;
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  QueryCache() = default;
  ~QueryCache() { Unwatch(); }
  QueryCache(const QueryCache&) = delete;
  QueryCache& operator=(const QueryCache&) = delete;

  // An SQLite authorizer callback.
  using Authorizer = int (*)(void* data, int action, const char* arg1, const char* arg2,
                             const char* database, const char* trigger_or_view);

  // Starts counting the writes and schema statements of connection `db`
  // (its authorizer, rollback hook and the SQL function the counting
  // triggers call are ours from now on); once, when the connection opens.
  // The authorizer hands every call on to `observe` with `observe_data`,
  // when given, and answers what it answers.
  void Watch(sqlite3* db, Authorizer observe = nullptr, void* observe_data = nullptr);
  // Stops counting, drops the counting triggers and lets the copy go; before
  // the connection closes.
  void Unwatch() noexcept;

  // True when the copy answers for the table right now; drops it otherwise.
  bool Usable();

  // The entry of this name (ASCII case ignored); only when Usable.
  std::optional<catalog::StoredQuery> Find(std::string_view name) const;

  // Counts a lookup answered by the table; true when the copy should now be
  // read: often enough since it was last dropped, inside a transaction, and
  // while no savepoint of the workspace is open (see above).
  bool CountLookup(bool savepoint_open);

  // Starts a new copy, putting the counting triggers in place; false outside
  // a transaction or when they cannot be. Add rows, then Finish.
  bool Begin();
  // Adds one row; false when the copy cannot be used (a name with a NUL,
  // which SQLite's comparison stops at, or too much to hold).
  bool Add(std::string_view name, std::string_view sql);
  void Finish();
  // Drops a copy that cannot be used, and reads none until the catalog's
  // state changes.
  void GiveUp();

 private:
  // The state now; nothing outside a transaction.
  std::optional<CatalogState> StateNow();
  // Drops the copy; the next lookups go to the table.
  void Drop();
  // The connection's authorizer (see above); `data` is the cache.
  static int Authorize(void* data, int action, const char* arg1, const char* arg2,
                       const char* database, const char* trigger_or_view);
  // Installs Authorize, which also makes SQLite prepare every statement of
  // the connection again before it next runs.
  void InstallAuthorizer();

  // Names and texts live one after another in blocks that never move (a
  // growing string would copy them all again and again); the index is an
  // open-addressing table of positions in `entries_`.
  struct Stored {
    const char* name;
    const char* sql;
    uint32_t name_size, sql_size;
  };
  static std::string_view NameOf(const Stored& e) { return {e.name, e.name_size}; }
  static constexpr size_t kBlockBytes = size_t{256} << 10;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;   // where the last block's free bytes start
  size_t block_left_ = 0;  // how many there are
  size_t bytes_ = 0;       // of names and texts held
  std::vector<Stored> entries_;
  std::vector<uint32_t> index_;  // kFree or a position in entries_

  sqlite3* db_ = nullptr;
  Authorizer observe_ = nullptr;
  void* observe_data_ = nullptr;
  uint64_t schema_statements_ = 0;  // prepared so far that may change a schema
  // The count of writes and rollbacks. It belongs to the connection (freed
  // when it closes), since a trigger left behind may still call the function
  // that counts into it.
  uint64_t* writes_ = nullptr;
  bool counters_made_ = false;  // the counting triggers were put in place
  CatalogState state_;          // when the copy was read
  bool loaded_ = false;
  bool given_up_ = false;
  std::optional<CatalogState> given_up_at_;
  int lookups_ = 0;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_QUERY_CACHE_H_
