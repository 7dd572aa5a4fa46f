// Stored queries looked up again and again inside one transaction, as a task
// list does: every change to the catalog, by whatever route, is what the next
// lookup answers, and names compare the way the table compares them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/dao/db_engine.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/query_def.h"
#include "platform/dao/workspace.h"
#include "platform/dao/peer.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;

// The stored names run q0 through q39, so q40 is the first name with no entry; the read-only test
// relies on that.
constexpr int kQueries = 40;  // more lookups than the engine needs to keep a copy
// Every change route writes this text into q1. The trigger case spells the same text out literally
// in its SQL, so the two must stay equal.
const std::string kNewSql = "INSERT INTO t VALUES(-1)";

// The file is filled through Peer before the engine opens it, so the engine meets a catalog that
// already holds every query. db_ and ws_ both come from that one open.
class CatalogTest : public testing::Test {
 protected:
  // A working database with t(v) and the stored queries q0 ... q39, in a
  // catalog made by `catalog` (the engine's own shape when empty).
  void Open(const std::string& catalog = "", const std::string& more_schema = "") {
    path_ = dir_.File("work.db");
    Peer p(path_);
    p.Exec("CREATE TABLE t(v INTEGER)");
    // A hand-made catalog table has to exist before StoreRaw runs, so that the forty rows land in
    // it.
    if (!catalog.empty()) p.Exec(catalog);
    for (int i = 0; i < kQueries; ++i) {
      p.StoreRaw("q" + std::to_string(i), "INSERT INTO t VALUES(" + std::to_string(i) + ")");
    }
    // This runs after the queries are stored, so schema such as the owners insert can read all
    // forty names from the catalog.
    if (!more_schema.empty()) p.Exec(more_schema);
    // The engine opens the file only after Peer has finished writing it.
    db_ = DBEngine::Instance()->OpenDatabase(path_);
    ws_ = db_->workspace();
  }

  // Looks up each of the forty names once and throws the results away. This builds up whatever the
  // engine keeps from repeated lookups before a change is made.
  void LookUpAll() {
    for (int i = 0; i < kQueries; ++i) db_->QueryDefs("q" + std::to_string(i));
  }

  // The text of a stored query, or nothing when the lookup finds none.
  std::optional<std::string> SqlOf(const std::string& name) {
    // A not-found lookup returns nothing. Any other Error also returns nothing but fails the
    // expectation, so it cannot pass for a missing query. Other exception types pass straight
    // through.
    try {
      return db_->QueryDefs(name)->SQL();
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errnum::kItemNotFound) << e.description();
      return std::nullopt;
    }
  }

  TempDir dir_;
  std::string path_;
  Ref<Database> db_;
  Ref<Workspace> ws_;
};

// ---- changes inside the transaction ----------------------------------------

struct ChangeCase {
  const char* name;
  const char* more_schema;  // made before the database is opened
  // Runs inside the open transaction, after LookUpAll.
  std::function<void(Database&)> change;
  // The same expectation is checked before and after the commit.
  std::optional<std::string> q1_after;  // nothing: q1 is gone
};

class CatalogChangeTest : public CatalogTest, public testing::WithParamInterface<ChangeCase> {};

// q1 is checked right after the change and again after CommitTrans, so the commit must not bring
// back an older answer.
TEST_P(CatalogChangeTest, TheNextLookupSeesTheChange) {
  Open("", GetParam().more_schema);
  ws_->BeginTrans();
  LookUpAll();
  GetParam().change(*db_);
  EXPECT_EQ(SqlOf("q1"), GetParam().q1_after);
  ws_->CommitTrans();
  EXPECT_EQ(SqlOf("q1"), GetParam().q1_after);
}

// Each case is named after its name field, and that name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Routes, CatalogChangeTest,
    testing::Values(
        ChangeCase{"ExecuteUpdatesTheTable", "",
                   [](Database& db) {
                     // Writes the catalog table directly and bypasses SetQueryDef.
                     db.Execute("UPDATE zep_querydefs SET sql = '" + kNewSql +
                                "' WHERE name = 'q1'");
                   },
                   kNewSql},
        ChangeCase{"SetQueryDef", "", [](Database& db) { db.SetQueryDef("Q1", kNewSql); }, kNewSql},
        ChangeCase{"DeleteQueryDef", "", [](Database& db) { db.DeleteQueryDef("q1"); },
                   std::nullopt},
        ChangeCase{"TriggerOfAnotherTable",
                   "CREATE TABLE events(x); CREATE TRIGGER retarget AFTER INSERT ON events "
                   "BEGIN UPDATE zep_querydefs SET sql = 'INSERT INTO t VALUES(-1)' "
                   "WHERE name = 'q1'; END",
                   [](Database& db) { db.Execute("INSERT INTO events VALUES(1)"); }, kNewSql},
        ChangeCase{"DeleteEveryRow", "",
                   [](Database& db) { db.Execute("DELETE FROM zep_querydefs"); }, std::nullopt},
        ChangeCase{"DropTheTable", "", [](Database& db) { db.Execute("DROP TABLE zep_querydefs"); },
                   std::nullopt},
        ChangeCase{"RenameTheTableAway", "",
                   [](Database& db) { db.Execute("ALTER TABLE zep_querydefs RENAME TO old"); },
                   std::nullopt}),
    [](const testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// Rollback undoes only the inner level. Here q1 must go back to the text Open stored for i = 1,
// and the outer transaction must still commit.
TEST_F(CatalogTest, RollingBackANestedTransactionBringsTheOldTextBack) {
  Open();
  ws_->BeginTrans();
  LookUpAll();
  ws_->BeginTrans();
  db_->Execute("UPDATE zep_querydefs SET sql = '" + kNewSql + "' WHERE name = 'q1'");
  LookUpAll();
  EXPECT_EQ(SqlOf("q1"), kNewSql);
  ws_->Rollback();
  EXPECT_EQ(SqlOf("q1"), "INSERT INTO t VALUES(1)");
  ws_->CommitTrans();
}

// The outer Rollback discards SetQueryDef together with the lookups made after it. A fresh
// transaction must then read the stored text again.
TEST_F(CatalogTest, RollingBackTheTransactionBringsTheOldTextBack) {
  Open();
  ws_->BeginTrans();
  db_->SetQueryDef("q1", kNewSql);
  LookUpAll();
  ws_->Rollback();
  ws_->BeginTrans();
  LookUpAll();
  EXPECT_EQ(SqlOf("q1"), "INSERT INTO t VALUES(1)");
  ws_->CommitTrans();
}

TEST_F(CatalogTest, AnotherProgramsChangeIsSeenByTheNextTransaction) {
  Open();
  ws_->BeginTrans();
  LookUpAll();
  ws_->CommitTrans();
  Peer(path_).Exec("UPDATE zep_querydefs SET sql = '" + kNewSql + "' WHERE name = 'q1'");
  // Two outside writes are checked. The first shows up at once, with no transaction open. The
  // second, to -2, must be what the following transaction reads.
  EXPECT_EQ(SqlOf("q1"), kNewSql);  // outside a transaction
  Peer(path_).Exec("UPDATE zep_querydefs SET sql = 'INSERT INTO t VALUES(-2)' WHERE name = 'q1'");
  ws_->BeginTrans();
  LookUpAll();
  EXPECT_EQ(SqlOf("q1"), "INSERT INTO t VALUES(-2)");
  ws_->CommitTrans();
}

TEST_F(CatalogTest, AFailedStatementTakesItsCatalogWritesWithIt) {
  Open();
  ws_->BeginTrans();
  LookUpAll();
  // q0 is written first, then the NOT NULL rule stops the statement.
  EXPECT_THROW(db_->Execute("UPDATE zep_querydefs SET sql = CASE name WHEN 'q0' THEN '" + kNewSql +
                                "' ELSE NULL END",
                            kFailOnError),
               Error);
  // The lookups run again after the failed statement. q0 must still show its original text even
  // though the statement wrote q0 before it stopped.
  LookUpAll();
  EXPECT_EQ(SqlOf("q0"), "INSERT INTO t VALUES(0)");
  ws_->CommitTrans();
}

TEST_F(CatalogTest, AnotherConnectionsChangeIsSeenByTheNextTransaction) {
  Open();
  ws_->BeginTrans();
  LookUpAll();
  ws_->CommitTrans();
  {
    // A second engine Database on the same file. It is closed before this transaction begins.
    Ref<Database> other = DBEngine::Instance()->OpenDatabase(path_);
    other->SetQueryDef("q1", kNewSql);
    other->Close();
  }
  ws_->BeginTrans();
  EXPECT_EQ(SqlOf("q1"), kNewSql);
  ws_->CommitTrans();
}

TEST_F(CatalogTest, ACatalogWithoutRowidSeesEveryChange) {
  // The key is NOCASE, but there is no rowid, so the changes are seen through a table without one.
  Open(
      "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL) "
      "WITHOUT ROWID");
  ws_->BeginTrans();
  LookUpAll();
  db_->Execute("UPDATE zep_querydefs SET sql = '" + kNewSql + "' WHERE name = 'q1'");
  EXPECT_EQ(SqlOf("q1"), kNewSql);
  LookUpAll();
  db_->Execute("DELETE FROM zep_querydefs");
  EXPECT_EQ(SqlOf("q1"), std::nullopt);
  ws_->CommitTrans();
}

TEST_F(CatalogTest, ATableMadeAgainInsideARolledBackNestedTransactionLeavesTheOldOne) {
  Open();
  ws_->BeginTrans();
  LookUpAll();
  ws_->BeginTrans();
  // Dropping the catalog and then calling SetQueryDef leaves a catalog whose only answer for q1 is
  // the new text, asked for forty times. Rollback must bring back the dropped table and its old
  // q1.
  db_->Execute("DROP TABLE zep_querydefs");
  db_->SetQueryDef("q1", kNewSql);
  for (int i = 0; i < kQueries; ++i) EXPECT_EQ(SqlOf("q1"), kNewSql);
  ws_->Rollback();
  EXPECT_EQ(SqlOf("q1"), "INSERT INTO t VALUES(1)");
  ws_->CommitTrans();
}

TEST_F(CatalogTest, AReadOnlyDatabaseAnswersEveryLookup) {
  Open();
  // The writable handle is closed first. ws_ is replaced too, because it came from the old handle.
  db_->Close();
  db_ = DBEngine::Instance()->OpenDatabase(path_, Access::kReadOnly);
  ws_ = db_->workspace();
  ws_->BeginTrans();
  LookUpAll();
  EXPECT_EQ(SqlOf("Q1"), "INSERT INTO t VALUES(1)");
  // q40 is one past the last stored name.
  EXPECT_EQ(SqlOf("q40"), std::nullopt);
  ws_->CommitTrans();
}

// ---- names ----------------------------------------------------------------------

TEST_F(CatalogTest, NamesCompareWithoutRegardToAsciiCaseOnly) {
  Open();
  // Stored through Peer after the engine has opened the file but before the transaction begins.
  Peer(path_).StoreRaw("Äpfel", kNewSql);
  ws_->BeginTrans();
  LookUpAll();
  ASSERT_TRUE(SqlOf("Q1"));
  // Name gives the stored spelling "q1", not the spelling used in the lookup.
  EXPECT_EQ(db_->QueryDefs("Q1")->Name(), "q1");
  EXPECT_EQ(SqlOf("Äpfel"), kNewSql);
  EXPECT_EQ(SqlOf("äpfel"), std::nullopt);  // SQLite's NOCASE folds ASCII letters only
  // A trailing space is not trimmed, so "q1 " matches nothing.
  EXPECT_EQ(SqlOf("q1 "), std::nullopt);
  ws_->CommitTrans();
}

TEST_F(CatalogTest, ACatalogMadeByHandKeepsItsOwnComparison) {
  // This table has no COLLATE NOCASE, so its key compares exactly and "Q1" misses.
  Open("CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY, sql TEXT NOT NULL)");
  ws_->BeginTrans();
  LookUpAll();
  EXPECT_EQ(SqlOf("q1"), "INSERT INTO t VALUES(1)");
  EXPECT_EQ(SqlOf("Q1"), std::nullopt);
  ws_->CommitTrans();
}

TEST_F(CatalogTest, ACatalogFedByAForeignKeyCascadeSeesTheCascade) {
  // Each catalog name gets an owner row after the queries are stored. Deleting owner q1 must
  // remove catalog row q1 through the cascade, which SQLite carries out only when the connection
  // enforces foreign keys.
  Open(
      "CREATE TABLE owners(name TEXT PRIMARY KEY COLLATE NOCASE);"
      "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE "
      "REFERENCES owners(name) ON DELETE CASCADE, sql TEXT NOT NULL)",
      "INSERT INTO owners SELECT name FROM zep_querydefs");
  ws_->BeginTrans();
  LookUpAll();
  db_->Execute("DELETE FROM owners WHERE name = 'q1'");
  EXPECT_EQ(SqlOf("q1"), std::nullopt);
  EXPECT_EQ(SqlOf("q2"), "INSERT INTO t VALUES(2)");
  ws_->CommitTrans();
}

}  // namespace
}  // namespace zep::dao
