#include "platform/dao/sqlite/query_cache.h"

#include <algorithm>
#include <cstring>

namespace zep::dao {
namespace {

unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool InTransaction(sqlite3* db) { return sqlite3_txn_state(db, "main") != SQLITE_TXN_NONE; }

constexpr uint32_t kFree = UINT32_MAX;

// FNV-1a over the names as SQLite's NOCASE compares them (ASCII letters
// folded).
uint64_t FoldHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= Lower(static_cast<unsigned char>(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool FoldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadSnapshot::Take(sqlite3* db) {
  unsigned int v = 0;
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
  if (snapshot_.Holds(db)) return true;
  Invalidate();
  return false;
}

void QueryCache::Invalidate() {
  blocks_.clear();
  free_ = nullptr;
  block_left_ = 0;
  bytes_ = 0;
  entries_.clear();
  index_.clear();
  snapshot_.Drop();
  loaded_ = false;
  given_up_ = false;
  lookups_ = 0;
}

std::optional<QueryCache::Entry> QueryCache::Find(std::string_view name) const {
  if (index_.empty()) return std::nullopt;
  size_t mask = index_.size() - 1;
  for (size_t i = FoldHash(name) & mask;; i = (i + 1) & mask) {
    uint32_t e = index_[i];
    if (e == kFree) return std::nullopt;
    if (FoldEqual(NameOf(entries_[e]), name)) {
      const Stored& s = entries_[e];
      return Entry{std::string(NameOf(s)), std::string(s.sql, s.sql_size)};
    }
  }
}

bool QueryCache::CountLookup(sqlite3* db) {
  if (lookups_ < kReadAfterLookups) ++lookups_;
  return lookups_ >= kReadAfterLookups && !loaded_ && !given_up_ && InTransaction(db);
}

bool QueryCache::Begin(sqlite3* db) {
  Invalidate();
  return snapshot_.Take(db);
}

bool QueryCache::Add(std::string_view name, std::string_view sql) {
  if (name.find('\0') != std::string_view::npos || entries_.size() >= kMaxEntries ||
      bytes_ + name.size() + sql.size() > kMaxBytes) {
    return false;
  }
  const size_t need = name.size() + sql.size();
  if (need > block_left_) {
    size_t size = std::max(need, kBlockBytes);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    block_left_ = size;
  }
  char* at = free_;
  std::memcpy(at, name.data(), name.size());
  std::memcpy(at + name.size(), sql.data(), sql.size());
  free_ += need;
  block_left_ -= need;
  bytes_ += need;
  entries_.push_back(Stored{at, at + name.size(), static_cast<uint32_t>(name.size()),
                            static_cast<uint32_t>(sql.size())});
  return true;
}

void QueryCache::Finish() {
  size_t capacity = 16;
  while (capacity < entries_.size() * 2) capacity *= 2;
  index_.assign(capacity, kFree);
  size_t mask = capacity - 1;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    std::string_view name = NameOf(entries_[e]);
    for (size_t i = FoldHash(name) & mask;; i = (i + 1) & mask) {
      if (index_[i] == kFree) {
        index_[i] = e;
        break;
      }
      // Names are unique in the table; should two fold alike, the first
      // stays, as the table's first row would answer.
      if (FoldEqual(NameOf(entries_[index_[i]]), name)) break;
    }
  }
  loaded_ = true;
}

}  // namespace zep::dao
