// Linked tables: stored queries reading and writing tables of other SQLite
// files by their local names, re-pointing, the task transaction across
// files, and what happens when a source is missing, unusable or one too many.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/table_def.h"
#include "platform/dao/peer.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;
using test::WriteFile;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

using test::ErrorOf;

std::string FileConnect(const std::string& path) { return ";DATABASE=" + path; }

// A working database with the local table copied(item) and a source file
// with Orders(id, item, qty) holding `items`.
class LinkTest : public testing::Test {
 protected:
  LinkTest() : work_(dir_.File("work.db")) { Peer(work_).Exec("CREATE TABLE copied(item TEXT)"); }

  std::string Source(const std::string& file, const std::string& items) {
    std::string path = dir_.File(file);
    Peer p(path);
    p.Exec(
        "CREATE TABLE Orders(id INTEGER PRIMARY KEY, item TEXT UNIQUE, qty INTEGER "
        "NOT NULL DEFAULT 1)");
    if (!items.empty()) p.Exec("INSERT INTO Orders(item, qty) VALUES " + items);
    return path;
  }

  Ref<Database> Open() { return DBEngine::Instance()->OpenDatabase(work_); }

  // Runs a stored query made for the occasion; returns RecordsAffected.
  static int32_t Run(Database& db, const std::string& sql, int32_t options = kFailOnError) {
    db.SetQueryDef("q", sql);
    Ref<QueryDef> q = db.QueryDefs("q");
    q->Execute(options);
    return q->RecordsAffected();
  }

  // What a stored query copies out of the linked table Orders.
  std::string CopiedThroughLink(Database& db) {
    Run(db, "DELETE FROM copied");
    Run(db, "INSERT INTO copied SELECT item FROM orders ORDER BY id");
    return Peer(work_).Column("SELECT item FROM copied");
  }

  TempDir dir_;
  std::string work_;
};

TEST_F(LinkTest, StoredQueriesReadAndWriteTheSourceByTheLocalName) {
  std::string src = Source("src.db", "('pen', 3), ('ink', 1)");
  Ref<Database> db = Open();
  db->SetLink("Orders", FileConnect(src), "orders");
  EXPECT_EQ(CopiedThroughLink(*db), "pen,ink");

  // Left-out columns take the source's DEFAULT; an UPDATE writes only what it sets.
  Peer(src)
      .Exec("CREATE TABLE log(what TEXT)")
      .Exec(
          "CREATE TRIGGER item_changed AFTER UPDATE OF item ON Orders "
          "BEGIN INSERT INTO log VALUES('item'); END");
  EXPECT_EQ(Run(*db, "INSERT INTO Orders(item) VALUES('cap'), ('nib')"), 2);
  EXPECT_EQ(Run(*db, "UPDATE ORDERS SET qty = qty + 10 WHERE item = 'pen'"), 1);
  EXPECT_EQ(Run(*db, "DELETE FROM Orders WHERE id > 3"), 1);
  Peer source(src);
  EXPECT_EQ(source.Column("SELECT item || ':' || qty FROM Orders ORDER BY id"),
            "pen:13,ink:1,cap:1");
  EXPECT_EQ(source.Column("SELECT count(*) FROM log"), "0");

  // Reopening attaches the link again from the catalog.
  db->Close();
  EXPECT_EQ(CopiedThroughLink(*Open()), "pen,ink,cap");
}

TEST_F(LinkTest, RepointingSwitchesStoredQueriesToTheNewSourceOnRefresh) {
  std::string a = Source("a.db", "('from a', 1)");
  std::string b = Source("b.db", "('from b', 1), ('b again', 2)");
  Ref<Database> db = Open();
  db->SetLink("Orders", FileConnect(a), "Orders");

  Ref<TableDef> t = db->TableDefs("ORDERS");
  EXPECT_EQ(t->Name(), "Orders");
  EXPECT_EQ(t->SourceTableName(), "Orders");
  t->SetConnect(FileConnect(b));
  EXPECT_EQ(t->Connect(), FileConnect(b));
  EXPECT_EQ(CopiedThroughLink(*db), "from a");  // setting only records the text
  t->RefreshLink();
  EXPECT_EQ(CopiedThroughLink(*db), "from b,b again");
  EXPECT_EQ(db->TableDefs("orders")->Connect(), FileConnect(b));

  db->Close();
  Ref<Database> again = Open();
  EXPECT_EQ(CopiedThroughLink(*again), "from b,b again");
}

TEST_F(LinkTest, RollbackOfTheTaskTransactionUndoesWritesInTheSourceFile) {
  std::string src = Source("src.db", "('pen', 1)");
  Ref<Database> db = Open();
  db->SetLink("Orders", FileConnect(src), "Orders");
  db->SetQueryDef("Add", "INSERT INTO Orders(item) SELECT item || '!' FROM orders");
  db->SetQueryDef("Keep", "INSERT INTO copied VALUES('kept')");
  Ref<Workspace> ws = db->workspace();

  ws->BeginTrans();
  db->QueryDefs("Add")->Execute(kFailOnError);
  db->QueryDefs("Keep")->Execute(kFailOnError);
  Error inside = ErrorOf([&] { db->TableDefs("Orders")->RefreshLink(); });
  EXPECT_EQ(inside.number(), 3246);
  ws->Rollback();
  EXPECT_EQ(Peer(src).Column("SELECT item FROM Orders"), "pen");
  EXPECT_EQ(Peer(work_).Column("SELECT count(*) FROM copied"), "0");

  ws->BeginTrans();
  db->QueryDefs("Add")->Execute(kFailOnError);
  ws->CommitTrans();
  EXPECT_EQ(Peer(src).Column("SELECT item FROM Orders ORDER BY id"), "pen,pen!");
}

TEST_F(LinkTest, ExecuteConflictRulesHoldThroughALink) {
  std::string src = Source("src.db", "('pen', 1)");
  Ref<Database> db = Open();
  db->SetLink("Orders", FileConnect(src), "Orders");
  const std::string add = "INSERT INTO Orders(item) VALUES('cap'), ('pen'), ('nib')";

  Error strict = ErrorOf([&] { Run(*db, add, kFailOnError); });
  EXPECT_EQ(strict.number(), 3022);
  EXPECT_THAT(strict.description(), HasSubstr("linked table 'Orders'"));
  EXPECT_EQ(Peer(src).Column("SELECT count(*) FROM Orders"), "1");

  EXPECT_EQ(Run(*db, add, 0), 2);  // the duplicate is skipped and not counted
  EXPECT_EQ(Peer(src).Column("SELECT item FROM Orders ORDER BY id"), "pen,cap,nib");

  // Inside the task transaction a failed statement loses its rows in the
  // source too, and only those.
  Ref<Workspace> ws = db->workspace();
  ws->BeginTrans();
  Run(*db, "INSERT INTO Orders(item) VALUES('ink')");
  EXPECT_EQ(ErrorOf([&] { Run(*db, "INSERT INTO Orders(item) VALUES('cup'), ('pen')"); }).number(),
            3022);
  ws->CommitTrans();
  EXPECT_EQ(Peer(src).Column("SELECT item FROM Orders ORDER BY id"), "pen,cap,nib,ink");
}

TEST_F(LinkTest, FiltersAndJoinsGiveTheSameRowsAsOnTheSourceItself) {
  std::string src = dir_.File("src.db");
  Peer p(src);
  p.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT COLLATE NOCASE, n INTEGER)")
      .Exec("CREATE INDEX t_n ON t(n)")
      .Exec(
          "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200) "
          "INSERT INTO t SELECT i, 'c' || (i % 7), i % 10 FROM s");
  Peer(work_).Exec("CREATE TABLE keys(k INTEGER)").Exec("INSERT INTO keys VALUES (3), (150)");
  Ref<Database> db = Open();
  db->SetLink("L", FileConnect(src), "t");

  const char* filters[] = {
      "SELECT l.id FROM keys JOIN L AS l ON l.id = keys.k",
      "SELECT id FROM L WHERE n = 4 AND id BETWEEN 20 AND 60",
      "SELECT id FROM L WHERE code = 'C3' AND id < 40",
      "SELECT id FROM L WHERE n > 8 AND id >= 190",
  };
  Peer check(src);
  check.Exec("CREATE TEMP TABLE keys(k INTEGER)").Exec("INSERT INTO keys VALUES (3), (150)");
  for (std::string select : filters) {
    Run(*db, "DELETE FROM copied");
    Run(*db, "INSERT INTO copied " + select);
    std::string direct = select;
    direct.replace(direct.find(" L"), 2, " t");
    EXPECT_EQ(Peer(work_).Column("SELECT item FROM copied ORDER BY CAST(item AS INTEGER)"),
              check.Column(direct + " ORDER BY 1"))
        << select;
  }
}

TEST_F(LinkTest, LinksToOneFileShareAnAttachmentAndALinkMayNameTheWorkingDatabase) {
  std::string src = Source("src.db", "('pen', 1)");
  Peer(src).Exec("CREATE TABLE other(x)");
  Ref<Database> db = Open();
  db->SetLink("A", FileConnect(src), "Orders");
  db->SetLink("B", ";DATABASE=src.db", "other");  // relative to the working database's folder
  db->SetLink("Mine", FileConnect(work_), "copied");
  auto attached = [&] {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db->handle(), "SELECT count(*) FROM pragma_database_list", -1, &s, nullptr);
    sqlite3_step(s);
    int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  };
  EXPECT_EQ(attached(), 3);  // main, temp and src.db once
  EXPECT_EQ(Run(*db, "INSERT INTO Mine SELECT item FROM A"), 1);
  EXPECT_EQ(Peer(work_).Column("SELECT item FROM copied"), "pen");

  EXPECT_TRUE(db->DeleteLink("a"));
  EXPECT_EQ(attached(), 3);  // B still uses the file
  EXPECT_TRUE(db->DeleteLink("B"));
  EXPECT_EQ(attached(), 2);
  EXPECT_FALSE(db->DeleteLink("B"));
  EXPECT_EQ(ErrorOf([&] { Run(*db, "DELETE FROM A"); }).number(), 3146);
  EXPECT_EQ(Peer(src).Column("SELECT count(*) FROM Orders"), "1");
}

TEST_F(LinkTest, LinksOutliveSchemaReloadsAndDroppedTablesAndKeepKeylessSourcesReadOnly) {
  std::string src = Source("src.db", "('pen', 1)");
  Peer(src)
      .Exec("CREATE TABLE codes(code TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID")
      .Exec("INSERT INTO codes VALUES('x', 1)");
  Ref<Database> db = Open();
  db->SetLink("Orders", FileConnect(src), "Orders");
  db->SetLink("Codes", FileConnect(src), "codes");

  // Another program changes the working database's schema: SQLite reloads
  // every schema of this connection, the links' TEMP tables included.
  Peer(work_).Exec("CREATE TABLE unrelated(x)");
  EXPECT_EQ(CopiedThroughLink(*db), "pen");

  db->Execute("DROP TABLE Orders");  // the link's table, not the source's
  db->TableDefs("Orders")->RefreshLink();
  EXPECT_EQ(CopiedThroughLink(*db), "pen");
  EXPECT_EQ(Peer(src).Column("SELECT count(*) FROM Orders"), "1");

  EXPECT_EQ(Run(*db, "INSERT INTO copied SELECT code FROM codes"), 1);
  Error e = ErrorOf([&] { Run(*db, "UPDATE Codes SET n = 2"); });
  EXPECT_EQ(e.number(), 3027);
  EXPECT_THAT(e.description(), HasSubstr("linked table 'Codes'"));
  EXPECT_EQ(Peer(src).Column("SELECT n FROM codes"), "1");
}

}  // namespace
}  // namespace zep::dao
