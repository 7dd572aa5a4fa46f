#include "platform/dao/sqlite/query_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"
#include "platform/dao/sql_text.h"
#include "platform/dao/sqlite/catalog.h"

namespace zep::dao {
namespace {

constexpr uint32_t kFree = UINT32_MAX;

// The SQL function the counting triggers call, and the triggers themselves:
// one for each kind of row change.
constexpr const char* kCountFunction = "zep_count_catalog_write";
struct Counter {
  const char* trigger;
  const char* event;
};
constexpr Counter kCounters[] = {{"zep_querydefs_count_insert", "INSERT"},
                                 {"zep_querydefs_count_update", "UPDATE"},
                                 {"zep_querydefs_count_delete", "DELETE"}};

// A counting trigger from its name on; SQLite keeps it in temp.sqlite_master
// as "CREATE TRIGGER " and this text.
std::string CounterText(const Counter& c) {
  return QuoteIdentifier(c.trigger) + " AFTER " + c.event + " ON main." +
         QuoteIdentifier(catalog::kQueryTable) + " BEGIN SELECT " +
         QuoteIdentifier(kCountFunction) + "(); END";
}

std::string DropCounterSql(const Counter& c) {
  return "DROP TRIGGER IF EXISTS temp." + QuoteIdentifier(c.trigger);
}

// Puts each counting trigger in place that is not there as written: missing
// (never made, or dropped with its table), or changed (following its table
// when that was renamed).
bool InstallCounters(sqlite3* db) {
  sqlite3_stmt* find = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT sql FROM temp.sqlite_master WHERE type = 'trigger' AND "
                         "name = ?1 COLLATE NOCASE",
                         -1, &find, nullptr) != SQLITE_OK) {
    sqlite3_finalize(find);
    return false;
  }
  bool ok = true;
  for (const Counter& c : kCounters) {
    std::string text = CounterText(c);
    sqlite3_bind_text(find, 1, c.trigger, -1, SQLITE_STATIC);
    int rc = sqlite3_step(find);
    bool in_place = rc == SQLITE_ROW && sqlite3_column_type(find, 0) == SQLITE_TEXT &&
                    std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(find, 0)),
                                     static_cast<size_t>(sqlite3_column_bytes(find, 0))) ==
                        "CREATE TRIGGER " + text;
    sqlite3_reset(find);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) ok = false;
    if (!ok || in_place) continue;
    std::string install = DropCounterSql(c) + "; CREATE TEMP TRIGGER " + text;
    ok = sqlite3_exec(db, install.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_finalize(find);
  return ok;
}

// What a statement may do to a schema, by what it asks the authorizer: true
// unless it only reads, writes rows of tables other than the schema tables,
// calls functions or controls the transaction.
bool MayChangeSchema(int action, const char* table) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return false;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return IsSchemaTable(table);
    default:  // CREATE, DROP, ALTER, PRAGMA, ATTACH, ANALYZE, REINDEX ...
      return true;
  }
}

}  // namespace

int QueryCache::Authorize(void* data, int action, const char* arg1, const char* arg2,
                          const char* database, const char* trigger_or_view) {
  auto* self = static_cast<QueryCache*>(data);
  if (MayChangeSchema(action, arg1)) ++self->schema_statements_;
  if (self->observe_ == nullptr) return SQLITE_OK;
  return self->observe_(self->observe_data_, action, arg1, arg2, database, trigger_or_view);
}

void QueryCache::InstallAuthorizer() { sqlite3_set_authorizer(db_, Authorize, this); }

void QueryCache::Watch(sqlite3* db, Authorizer observe, void* observe_data) {
  db_ = db;
  observe_ = observe;
  observe_data_ = observe_data;
  InstallAuthorizer();
  // Not deterministic, so SQLite calls it for every row; direct-only, so
  // no trigger or view of the database file itself can call it (TEMP ones,
  // which only this connection makes, can). Should registering fail, SQLite
  // frees the count and nothing is ever copied.
  auto* writes = new uint64_t(0);
  int rc = sqlite3_create_function_v2(
      db, kCountFunction, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, writes,
      [](sqlite3_context* ctx, int, sqlite3_value**) {
        ++*static_cast<uint64_t*>(sqlite3_user_data(ctx));
      },
      nullptr, nullptr, [](void* p) { delete static_cast<uint64_t*>(p); });
  if (rc != SQLITE_OK) return;
  writes_ = writes;
  sqlite3_rollback_hook(
      db, [](void* count) { ++*static_cast<uint64_t*>(count); }, writes_);
}

void QueryCache::Unwatch() noexcept {
  Drop();
  if (db_ == nullptr) return;
  // Only a connection that has read a copy made the triggers; any other
  // closes without touching its schema.
  if (counters_made_) {
    try {
      for (const Counter& c : kCounters) {
        sqlite3_exec(db_, DropCounterSql(c).c_str(), nullptr, nullptr, nullptr);
      }
    } catch (...) {
      // A trigger left behind still counts into the connection's count.
    }
  }
  if (writes_ != nullptr) sqlite3_rollback_hook(db_, nullptr, nullptr);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  writes_ = nullptr;
  counters_made_ = false;
  db_ = nullptr;
}

std::optional<CatalogState> QueryCache::StateNow() {
  if (db_ == nullptr || writes_ == nullptr || sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE) {
    return std::nullopt;
  }
  CatalogState now;
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    return std::nullopt;
  }
  now.data_version = version;
  now.schema_statements = schema_statements_;
  now.writes = *writes_;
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

std::optional<catalog::StoredQuery> QueryCache::Find(std::string_view name) const {
  if (index_.empty()) return std::nullopt;
  size_t mask = index_.size() - 1;
  for (size_t i = text::NoCaseHash(name) & mask;; i = (i + 1) & mask) {
    uint32_t e = index_[i];
    if (e == kFree) return std::nullopt;
    if (EqualsNoCase(NameOf(entries_[e]), name)) {
      const Stored& s = entries_[e];
      return catalog::StoredQuery{std::string(NameOf(s)), std::string(s.sql, s.sql_size)};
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
  if (db_ == nullptr || writes_ == nullptr || sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE ||
      !InstallCounters(db_)) {
    return false;
  }
  counters_made_ = true;
  // A statement prepared before now, and run after, is counted when SQLite
  // prepares it again.
  InstallAuthorizer();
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
