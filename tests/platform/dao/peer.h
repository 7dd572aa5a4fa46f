// A second connection to a database file, as another program would hold it:
// the engine's tests use it to set up files, to look at what the engine left,
// and to hold locks.
#ifndef ZEPPROC_TESTS_PLATFORM_DAO_PEER_H_
#define ZEPPROC_TESTS_PLATFORM_DAO_PEER_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dao/sqlite/connection.h"

namespace zep::dao {

// The lock wait (ScopedLockWait) of tests that hold a lock on purpose: long
// enough to show that the engine waits, short enough not to slow the suite.
inline constexpr int kShortLockWaitMs = 100;

class Peer {
 public:
  explicit Peer(const std::string& path, bool checkpoint_on_close = true,
                int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << path;
    if (!checkpoint_on_close) {
      sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
  }
  ~Peer() { sqlite3_close(db_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  sqlite3* handle() const { return db_; }

  Peer& Exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
    return *this;
  }
  int64_t Int(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return v;
  }
  std::string Text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::string v;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr) {
      v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return v;
  }
  // The first column of every row, as text joined by ','.
  std::string Column(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out += (out.empty() ? "" : ",") + std::string(t ? reinterpret_cast<const char*>(t) : "~");
    }
    sqlite3_finalize(s);
    return out;
  }
  // Stores a query as-is, bypassing the checks of SetQueryDef.
  void StoreRaw(const std::string& name, const std::string& sql) {
    Exec(
        "CREATE TABLE IF NOT EXISTS zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, "
        "sql TEXT NOT NULL)");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO zep_querydefs VALUES(?1, ?2)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, sql.c_str(), static_cast<int>(sql.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // A digest of the schema and of every row of every table, in rowid order.
  uint64_t Checksum() {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    std::vector<std::string> tables;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      const unsigned char* sql = sqlite3_column_text(s, 1);
      if (sql != nullptr) mix(sql, static_cast<size_t>(sqlite3_column_bytes(s, 1)));
      if (sql != nullptr &&
          std::string_view(reinterpret_cast<const char*>(sql)).starts_with("CREATE TABLE")) {
        tables.push_back(name);
      }
    }
    sqlite3_finalize(s);
    for (const std::string& t : tables) {
      sqlite3_prepare_v2(db_, ("SELECT * FROM \"" + t + "\" ORDER BY rowid").c_str(), -1, &s,
                         nullptr);
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          int type = sqlite3_column_type(s, c);
          mix(&type, sizeof type);
          const void* blob = sqlite3_column_blob(s, c);
          if (blob != nullptr) mix(blob, static_cast<size_t>(sqlite3_column_bytes(s, c)));
        }
      }
      sqlite3_finalize(s);
    }
    return h;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace zep::dao

#endif  // ZEPPROC_TESTS_PLATFORM_DAO_PEER_H_
