/*
 * Keeps an in-memory copy of the stored-query catalog valid only while the database's data version
 * is unchanged inside a transaction. CountLookup decides when the copy is worth reading, Begin
 * starts it under a fresh snapshot, Add fills it, and Usable checks the snapshot before each Find.
 */
#include "platform/dao/query_cache.h"

namespace zep::dao {
namespace {

// Only A to Z are folded; bytes of 128 and up pass unchanged, so non-ASCII letters keep their
// case.
unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The data version only means something while a read transaction on "main" stays open.
bool InTransaction(sqlite3* db) { return sqlite3_txn_state(db, "main") != SQLITE_TXN_NONE; }

}  // namespace

// Each byte is folded before it is mixed in, so names differing only in ASCII case hash alike,
// matching FoldEqual.
size_t QueryCache::FoldHash::operator()(std::string_view s) const {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= Lower(static_cast<unsigned char>(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool QueryCache::FoldEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool ReadSnapshot::Take(sqlite3* db) {
  unsigned int v = 0;
  // Outside a transaction the snapshot is not taken, and version_ becomes 0.
  taken_ = InTransaction(db) &&
           sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &v) == SQLITE_OK;
  version_ = v;
  return taken_;
}

bool ReadSnapshot::Holds(sqlite3* db) const {
  if (!taken_ || !InTransaction(db)) return false;
  unsigned int v = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &v) == SQLITE_OK &&
         v == version_;
}

bool QueryCache::Usable(sqlite3* db) {
  if (!loaded_) return false;
  // A snapshot that no longer holds drops the copy, so later lookups go back to the table.
  if (snapshot_.Holds(db)) return true;
  Invalidate();
  return false;
}

std::optional<QueryCache::Entry> QueryCache::Find(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool QueryCache::CountLookup(sqlite3* db) {
  // lookups_ stops at kReadAfterLookups and cannot overflow; the 16th lookup inside a transaction
  // asks for a read unless the copy is loaded or given up.
  if (lookups_ < kReadAfterLookups) ++lookups_;
  return lookups_ >= kReadAfterLookups && !loaded_ && !given_up_ && InTransaction(db);
}

bool QueryCache::Begin(sqlite3* db) {
  // Clears any earlier copy first so that rows of two snapshots never mix.
  Invalidate();
  return snapshot_.Take(db);
}

bool QueryCache::Add(std::string name, std::string sql) {
  // A name with a NUL is refused because SQLite's comparison stops at it, so a lookup in memory
  // could differ from the table.
  if (name.find('\0') != std::string::npos || entries_.size() >= kMaxEntries) return false;
  std::string key = name;
  entries_.emplace(std::move(key), Entry{std::move(name), std::move(sql)});
  return true;
}

}  // namespace zep::dao
