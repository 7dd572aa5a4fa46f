// What a connection keeps in memory of its database between statements, so
// that a task list of thousands of SQL tasks pays no catalog query per task:
// the stored queries.
//
// The stored queries: the copy is only ever an answer the table itself would
// give:
//  - it is read inside a transaction and used only inside a transaction of
//    the same data version (SQLITE_FCNTL_DATA_VERSION), so no other
//    connection can have changed the table in between;
//  - everything on this connection that may change the table drops it:
//    Execute of a statement that writes zep_querydefs or changes the schema
//    (the statement observer sees this while the statement is prepared,
//    triggers included), the catalog's own writes, and every rollback (the
//    connection's rollback hook, and Workspace.Rollback for savepoints);
//  - it is read only from a table of the shape this engine creates: an
//    ordinary table whose single primary-key column is name, compared
//    without regard to ASCII case, with no foreign keys. There a lookup in
//    memory matches what the table's own comparison would.
// Everything else is looked up in the table, as before.
#ifndef ZEPPROC_PLATFORM_DAO_QUERY_CACHE_H_
#define ZEPPROC_PLATFORM_DAO_QUERY_CACHE_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep::dao {

// Marks something read from the database as current: it is read inside a
// transaction and holds only inside a transaction of the same data version
// (SQLITE_FCNTL_DATA_VERSION), so no other connection can have changed the
// database in between. Changes on the same connection drop it explicitly.
class ReadSnapshot {
 public:
  // Takes the current data version; false outside a transaction.
  bool Take(sqlite3* db);
  // True while taken and the database is as it was then.
  bool Holds(sqlite3* db) const;
  void Drop() { taken_ = false; }

 private:
  bool taken_ = false;
  uint32_t version_ = 0;
};

class QueryCache {
 public:
  struct Entry {
    std::string name;  // as stored
    std::string sql;
  };

  // Lookups answered from the table before the copy is read: a run of a few
  // tasks never pays for reading a large catalog.
  static constexpr int kReadAfterLookups = 16;
  // A catalog larger than this stays in its table.
  static constexpr size_t kMaxEntries = 200000;
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  // Drops the copy; the next lookups go to the table.
  void Invalidate();
  // Drops a copy that cannot be used, and reads none until the next change.
  void GiveUp() {
    Invalidate();
    given_up_ = true;
  }

  // True when the copy answers for the table right now.
  bool Usable(sqlite3* db);

  // The entry of this name (ASCII case ignored); only when Usable.
  std::optional<Entry> Find(std::string_view name) const;

  // Counts a lookup answered by the table; true when the copy should now be
  // read (inside a transaction, often enough since the last change).
  bool CountLookup(sqlite3* db);

  // Starts a new copy under the current data version; false outside a
  // transaction. Add rows, then Finish.
  bool Begin(sqlite3* db);
  // Adds one row; false when the copy cannot be used (a name with a NUL,
  // which SQLite's comparison stops at, or too much to hold).
  bool Add(std::string_view name, std::string_view sql);
  void Finish();

 private:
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
  ReadSnapshot snapshot_;
  bool loaded_ = false;
  bool given_up_ = false;
  int lookups_ = 0;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_QUERY_CACHE_H_
