// The pre-update hook's declarations (Debian's SQLite is built with it).
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include "platform/dao/sqlite/query_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"
#include "platform/dao/sqlite/catalog.h"

namespace zep::dao {
namespace {

constexpr uint32_t kFree = UINT32_MAX;

}  // namespace

void QueryCache::Watch(sqlite3* db) {
  db_ = db;
  sqlite3_preupdate_hook(
      db,
      [](void* self, sqlite3*, int, const char* database, const char* table, sqlite3_int64,
         sqlite3_int64) {
        if (std::strcmp(database, "main") == 0 && EqualsNoCase(table, catalog::kQueryTable)) {
          ++static_cast<QueryCache*>(self)->writes_;
        }
      },
      this);
  sqlite3_rollback_hook(
      db, [](void* self) { ++static_cast<QueryCache*>(self)->writes_; }, this);
}

void QueryCache::Unwatch() noexcept {
  Drop();
  if (db_ == nullptr) return;
  sqlite3_preupdate_hook(db_, nullptr, nullptr);
  sqlite3_rollback_hook(db_, nullptr, nullptr);
  sqlite3_finalize(cookie_);
  cookie_ = nullptr;
  db_ = nullptr;
}

std::optional<CatalogState> QueryCache::StateNow() {
  if (db_ == nullptr || sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE) return std::nullopt;
  CatalogState now;
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    return std::nullopt;
  }
  now.data_version = version;
  if (cookie_ == nullptr &&
      sqlite3_prepare_v2(db_, "PRAGMA main.schema_version", -1, &cookie_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(cookie_);
    cookie_ = nullptr;
    return std::nullopt;
  }
  const bool read = sqlite3_step(cookie_) == SQLITE_ROW;
  if (read) now.schema_cookie = sqlite3_column_int(cookie_, 0);
  sqlite3_reset(cookie_);
  if (!read) return std::nullopt;
  now.writes = writes_;
  return now;
}

bool QueryCache::Usable() {
  if (!loaded_) return false;
  std::optional<CatalogState> now = StateNow();
  if (now && *now == state_) return true;
  Drop();
  return false;
}

void QueryCache::Drop() {
  blocks_.clear();
  free_ = nullptr;
  block_left_ = 0;
  bytes_ = 0;
  entries_.clear();
  index_.clear();
  loaded_ = false;
  lookups_ = 0;
}

std::optional<QueryCache::Entry> QueryCache::Find(std::string_view name) const {
  if (index_.empty()) return std::nullopt;
  size_t mask = index_.size() - 1;
  for (size_t i = text::NoCaseHash(name) & mask;; i = (i + 1) & mask) {
    uint32_t e = index_[i];
    if (e == kFree) return std::nullopt;
    if (EqualsNoCase(NameOf(entries_[e]), name)) {
      const Stored& s = entries_[e];
      return Entry{std::string(NameOf(s)), std::string(s.sql, s.sql_size)};
    }
  }
}

bool QueryCache::CountLookup(bool savepoint_open) {
  if (given_up_) {
    std::optional<CatalogState> now = StateNow();
    if (now && now == given_up_at_) return false;
    given_up_ = false;
    lookups_ = 0;
  }
  if (lookups_ < kReadAfterLookups) ++lookups_;
  return lookups_ >= kReadAfterLookups && !loaded_ && !savepoint_open && db_ != nullptr &&
         sqlite3_txn_state(db_, "main") != SQLITE_TXN_NONE;
}

bool QueryCache::Begin() {
  Drop();
  given_up_ = false;
  std::optional<CatalogState> now = StateNow();
  if (!now) return false;
  state_ = *now;
  return true;
}

void QueryCache::GiveUp() {
  Drop();
  given_up_ = true;
  given_up_at_ = StateNow();  // outside a transaction: until the next lookup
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
    for (size_t i = text::NoCaseHash(name) & mask;; i = (i + 1) & mask) {
      if (index_[i] == kFree) {
        index_[i] = e;
        break;
      }
      // Names are unique in the table; should two fold alike, the first
      // stays, as the table's first row would answer.
      if (EqualsNoCase(NameOf(entries_[index_[i]]), name)) break;
    }
  }
  loaded_ = true;
}

}  // namespace zep::dao
