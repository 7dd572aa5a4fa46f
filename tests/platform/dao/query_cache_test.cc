// The connection's copy of the stored queries against SQLite itself: which
// writes make the copy stale, which leave it standing, and the triggers that
// count the writes, as tasks may drop, rename or make the table again.
#include "platform/dao/sqlite/query_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "platform/dao/peer.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;

// The catalog table. Names compare without regard to case, so 'Q1' and 'q1' are one key, which the
// Replace, Upsert and IgnoredInsert cases rely on. The text from its first '(' onward is reused to
// make a table with the same columns in an attached file.
constexpr const char* kCatalog =
    "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL)";

class QueryCacheTest : public testing::Test {
 protected:
  // Every test starts from a new file holding q1 and q2, a table t of three rows, and a trigger
  // stored in the file that rewrites q1 whenever a row goes into events. A catalog write can
  // therefore come from a statement that never names the catalog.
  void SetUp() override {
    path_ = dir_.File("work.db");
    Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Exec(std::string(kCatalog) +
         ";INSERT INTO zep_querydefs VALUES('q1', 'SELECT 1'), ('q2', 'SELECT 2');"
         "CREATE TABLE t(v); INSERT INTO t VALUES(1), (2), (3);"
         "CREATE TABLE events(x);"
         "CREATE TRIGGER retarget AFTER INSERT ON events BEGIN "
         "UPDATE zep_querydefs SET sql = 'SELECT 3' WHERE name = 'q1'; END");
  }
  void TearDown() override { Close(); }

  // Opens the file with the given flags and has the cache watch this connection. The optional lets
  // a test close the connection and open it again read-only.
  void Open(int flags) {
    conn_.emplace(path_, true, flags);
    db_ = conn_->handle();
    cache_.Watch(db_);
  }
  void Close() {
    // Unwatch runs before the connection is reset because it removes the TEMP counting triggers,
    // which needs that connection still open.
    cache_.Unwatch();
    conn_.reset();
    db_ = nullptr;
  }

  void Exec(const std::string& sql) { conn_->Exec(sql); }
  int64_t Int(const std::string& sql) { return conn_->Int(sql); }

  // Reads a copy as the catalog does (inside a transaction that has read the
  // table); true when it then answers.
  bool Read() {
    // Begin returning false means no copy may be taken now. The two names added match the rows
    // SetUp writes, and Usable then tells whether the copy answers.
    if (!cache_.Begin()) return false;
    cache_.Add("q1", "SELECT 1");
    cache_.Add("q2", "SELECT 2");
    cache_.Finish();
    return cache_.Usable();
  }

  TempDir dir_;
  std::string path_;
  std::optional<Peer> conn_;  // the connection whose writes are counted
  sqlite3* db_ = nullptr;
  QueryCache cache_;
};

// One write, run after the copy is read, paired with whether the copy must still answer
// afterwards. The name becomes the test's name.
struct WriteCase {
  const char* name;
  const char* sql;  // run on the connection after the copy is read
  bool usable_after;
};

class QueryCacheWriteTest : public QueryCacheTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(QueryCacheWriteTest, TheCopyAnswersOnlyWhileTheTableIsUnwritten) {
  TempDir other;
  // Attaches a second file holding its own zep_querydefs with the same columns, so the last case
  // can show that writes to that table leave the copy standing.
  Exec("ATTACH '" + other.File("other.db") + "' AS other; CREATE TABLE other.zep_querydefs" +
       std::string(kCatalog).substr(std::string(kCatalog).find('(')));
  // Opens a transaction and reads the table in it, as Read requires. The write and the check then
  // both happen before COMMIT, inside that one transaction.
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  ASSERT_TRUE(Read());
  Exec(GetParam().sql);
  EXPECT_EQ(cache_.Usable(), GetParam().usable_after);
  Exec("COMMIT");
}

// Writes that change a row of main's catalog, and any schema change, make the copy stale; that
// includes dropping one counter or adding a TEMP table of the same name. Statements that change no
// catalog row keep it: INSERT OR IGNORE of 'q1' meets the existing key, WHERE 0 matches nothing,
// and t and the attached file's table are other tables.
INSTANTIATE_TEST_SUITE_P(
    Writes, QueryCacheWriteTest,
    testing::Values(
        WriteCase{"Insert", "INSERT INTO zep_querydefs VALUES('q3', 'SELECT 3')", false},
        WriteCase{"Replace", "REPLACE INTO zep_querydefs VALUES('Q1', 'SELECT 3')", false},
        WriteCase{"Upsert",
                  "INSERT INTO zep_querydefs VALUES('q1', 'SELECT 3') "
                  "ON CONFLICT(name) DO UPDATE SET sql = excluded.sql",
                  false},
        WriteCase{"Update", "UPDATE zep_querydefs SET sql = 'SELECT 3' WHERE name = 'q1'", false},
        WriteCase{"Delete", "DELETE FROM zep_querydefs WHERE name = 'q2'", false},
        WriteCase{"DeleteEveryRow", "DELETE FROM zep_querydefs", false},
        WriteCase{"ByATriggerOfAnotherTable", "INSERT INTO events VALUES(1)", false},
        WriteCase{"ACounterDropped", "DROP TRIGGER temp.zep_querydefs_count_delete", false},
        WriteCase{"AColumnRenamed", "ALTER TABLE zep_querydefs RENAME COLUMN sql TO text", false},
        WriteCase{"ATempTableOfTheSameName", "CREATE TEMP TABLE zep_querydefs(name, sql)", false},
        WriteCase{"AnyOtherSchemaChange", "CREATE INDEX t_v ON t(v)", false},
        WriteCase{"ReadingAndWritingOtherTables",
                  "INSERT INTO t SELECT v + 10 FROM t; UPDATE t SET v = v + 1 WHERE v > 10", true},
        WriteCase{"IgnoredInsert", "INSERT OR IGNORE INTO zep_querydefs VALUES('q1', 'SELECT 3')",
                  true},
        WriteCase{"UpdateOfNoRow", "UPDATE zep_querydefs SET sql = 'SELECT 3' WHERE 0", true},
        WriteCase{"DeleteEveryRowOfAnotherTable", "DELETE FROM t", true},
        WriteCase{"TheCatalogOfAnAttachedFile",
                  "INSERT INTO other.zep_querydefs VALUES('q1', 'SELECT 3')", true}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST_F(QueryCacheTest, ReadingAgainPutsBackADroppedCounter) {
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  ASSERT_TRUE(Read());
  Exec("DROP TRIGGER temp.zep_querydefs_count_update");
  EXPECT_FALSE(cache_.Usable());
  // Dropping one counter made the copy stale. The UPDATE after this second Read is still noticed,
  // so that Read put the update counter back.
  ASSERT_TRUE(Read());
  Exec("UPDATE zep_querydefs SET sql = 'SELECT 3' WHERE name = 'q1'");
  EXPECT_FALSE(cache_.Usable());
  Exec("COMMIT");
}

TEST_F(QueryCacheTest, ATableMadeAgainIsCountedAgain) {
  // Dropping a table drops its triggers; renaming it takes them along.
  for (const char* away : {"DROP TABLE zep_querydefs", "ALTER TABLE zep_querydefs RENAME TO old"}) {
    SCOPED_TRACE(away);
    Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
    ASSERT_TRUE(Read());
    // Once the table goes away, kCatalog makes an empty table of the same name with no triggers.
    // The copy must already count as stale, and the next Read must set counters on the new table
    // for the INSERT to be noticed.
    Exec(away);
    Exec(kCatalog);
    EXPECT_FALSE(cache_.Usable());
    ASSERT_TRUE(Read());
    Exec("INSERT INTO zep_querydefs VALUES('q1', 'SELECT 3')");
    EXPECT_FALSE(cache_.Usable());
    // ROLLBACK undoes the drop or rename and the new table, so the second pass starts from the
    // table SetUp made.
    Exec("ROLLBACK");
  }
}

TEST_F(QueryCacheTest, ARolledBackTransactionTakesTheCopyWithIt) {
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  ASSERT_TRUE(Read());
  Exec("UPDATE zep_querydefs SET sql = 'SELECT 3' WHERE name = 'q1'");
  // This Read sees the pending UPDATE. Once ROLLBACK discards that UPDATE, the copy describes rows
  // that no longer exist, so in the next transaction it must not answer.
  ASSERT_TRUE(Read());
  Exec("ROLLBACK; BEGIN; SELECT count(*) FROM zep_querydefs");
  EXPECT_FALSE(cache_.Usable());
  Exec("COMMIT");
}

TEST_F(QueryCacheTest, CountersInPlaceAreLeftAlone) {
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  ASSERT_TRUE(Read());
  Exec("COMMIT; BEGIN; SELECT count(*) FROM zep_querydefs");
  int64_t temp_schema = Int("PRAGMA temp.schema_version");
  ASSERT_TRUE(Read());
  // Making them again would change temp's schema.
  EXPECT_EQ(Int("PRAGMA temp.schema_version"), temp_schema);
  // The counters made by the first Read are still the only TEMP triggers, three of them.
  EXPECT_EQ(Int("SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger'"), 3);
  Exec("COMMIT");
}

TEST_F(QueryCacheTest, AStatementPreparedBeforeTheCopyIsCountedWhenItRuns) {
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  // Both read the copy again while these wait, and the first even puts the
  // counting triggers in place, which changes temp's schema.
  for (bool counters_in_place : {false, true}) {
    SCOPED_TRACE(counters_in_place);
    if (counters_in_place) {
      ASSERT_TRUE(Read());
    }
    // Prepared before Read so that it runs after the copy is taken. Statements from prepare_v2 are
    // prepared again when the schema changes, and the rename must still be counted in that case.
    sqlite3_stmt* drop = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_, "ALTER TABLE zep_querydefs RENAME TO old", -1, &drop, nullptr),
        SQLITE_OK);
    ASSERT_TRUE(Read());
    EXPECT_EQ(sqlite3_step(drop), SQLITE_DONE);
    sqlite3_finalize(drop);
    EXPECT_FALSE(cache_.Usable());
    // Renames the table back so the next round and the COMMIT find it under its name.
    Exec("ALTER TABLE old RENAME TO zep_querydefs");
  }
  Exec("COMMIT");
}

TEST_F(QueryCacheTest, AReadOnlyConnectionKeepsACopy) {
  Close();
  Open(SQLITE_OPEN_READONLY);
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  // Read succeeds on a connection that cannot write the main file, so nothing it does needs to
  // write that file.
  EXPECT_TRUE(Read());
  Exec("COMMIT");
}

TEST_F(QueryCacheTest, UnwatchingDropsTheCountersAndLeavesTheTableWritable) {
  Exec("BEGIN; SELECT count(*) FROM zep_querydefs");
  ASSERT_TRUE(Read());
  Exec("COMMIT");
  cache_.Unwatch();
  // After Unwatch no TEMP trigger is left, and the INSERT that follows goes through with nothing
  // counting it.
  EXPECT_EQ(Int("SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger'"), 0);
  Exec("INSERT INTO zep_querydefs VALUES('q3', 'SELECT 3')");
}

TEST_F(QueryCacheTest, TheDatabaseItselfCannotCallTheCounter) {
  // Only this connection's TEMP triggers may: a trigger stored in the file
  // is refused when it runs.
  Exec("CREATE TRIGGER sneak AFTER INSERT ON t BEGIN SELECT zep_count_catalog_write(); END");
  // The trigger is stored in the file, not in TEMP, so its call to the counter fails the INSERT.
  // The row count of three shows the failing statement left t unchanged.
  EXPECT_NE(sqlite3_exec(db_, "INSERT INTO t VALUES(4)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Int("SELECT count(*) FROM t"), 3);
}

}  // namespace
}  // namespace zep::dao
