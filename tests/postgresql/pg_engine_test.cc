// The PostgreSQL engine through the objects every caller uses (Database,
// Workspace, QueryDef, TableDef, Recordset), against the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pg_schema.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/engine_error.h"
#include "platform/shell/user_interface.h"
#include "test_util.h"

namespace zep::test {
namespace {

using dao::Database;
using dao::DBEngine;

// Each test gets a fresh schema from PgSchema. Before every test, SetUp fills it with table t: ids
// 1 to 3, v all 0, s 'a' to 'c'. Open gives the schema's connection text to the DBEngine
// singleton, and pg_ checks the result over its own separate connection with Query, so a change
// counts only once it is committed. Failures are caught with ErrorOf and judged by their number,
// their source and the words in their description.
class PgEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a schema
    // that was never made.
    ASSERT_TRUE(pg_.ok());
    // Both statements go through one Exec call. The NOT NULL on v and the UNIQUE on s give the
    // constraint tests below something to break.
    pg_.Exec(
        "CREATE TABLE t(id integer PRIMARY KEY, v integer NOT NULL, s text UNIQUE);"
        "INSERT INTO t VALUES (1, 0, 'a'), (2, 0, 'b'), (3, 0, 'c')");
  }
  // Each call opens a new Database on the same schema. pg_.text() carries the schema's
  // search_path, so an unqualified t resolves there.
  Ref<Database> Open() { return DBEngine::Instance()->OpenDatabase(pg_.text()); }

  PgSchema pg_;
};

TEST(PgOpenTest, AServerThatCannotBeUsedFailsNamingTheMaskedConnection) {
  PgSchema pg;
  ASSERT_TRUE(pg.ok());
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // Each case pairs a connection text with the piece of it that the description must name. In the
  // last case libpq cannot parse the URI, and the expected piece shows its password masked with
  // asterisks.
  const Case cases[] = {
      {"server down", "postgres:host=/nonexistent-zep-folder password=Hunter2 dbname=x",
       "/nonexistent-zep-folder"},
      {"login refused", "postgres:" + pg.server() + " user=zep_no_such_role password=Hunter2",
       "zep_no_such_role"},
      {"no such database", "postgres:" + pg.server() + " dbname=zep_no_such_db password=Hunter2",
       "zep_no_such_db"},
      {"not a URI libpq reads", "postgresql://me:Hunter2@[bad", "postgresql://me:***@"},
  };
  for (const Case& c : cases) {
    Error e = ErrorOf([&] { DBEngine::Instance()->OpenDatabase(c.text); });
    EXPECT_EQ(e.number(), dao::errnum::kCannotOpen) << c.what;
    EXPECT_EQ(e.source(), "DAO.DBEngine") << c.what;
    EXPECT_NE(e.description().find(c.reason), std::string::npos)
        << c.what << ": " << e.description();
    // Every case's text holds the password, so every description is also checked to contain none
    // of it.
    EXPECT_EQ(e.description().find("Hunter2"), std::string::npos)
        << c.what << ": " << e.description();
  }
}

TEST_F(PgEngineTest, StoredQueriesLiveInZepQuerydefsWithNamesOfAnyCase) {
  Ref<Database> db = Open();
  db->SetQueryDef("Bump", "UPDATE t SET v = v + 1");
  db->SetQueryDef("add", "INSERT INTO t VALUES (4, 0, 'd')");
  db->SetQueryDef("BUMP", "UPDATE t SET v = v + 10");  // replaces, taking the new case
  // 'add' is expected before 'BUMP', which byte order would reverse because 'B' sorts before 'a'.
  auto list = db->ListQueryDefs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, "add");
  EXPECT_EQ(list[1].first, "BUMP");
  Ref<dao::QueryDef> q = db->QueryDefs("bump");
  q->Execute(0);
  // All three rows go from 0 to 10, for a sum of 30. So the text that ran is the last one stored,
  // under whichever case it was stored.
  EXPECT_EQ(q->RecordsAffected(), 3);
  EXPECT_EQ(pg_.Query("SELECT sum(v) FROM t"), "30");
  // Deleting reports whether a definition went away: true when 'Add' matches 'add', false once it
  // is gone.
  EXPECT_TRUE(db->DeleteQueryDef("Add"));
  EXPECT_FALSE(db->DeleteQueryDef("add"));
  EXPECT_EQ(ErrorOf([&] { db->QueryDefs("add"); }).number(), dao::errnum::kItemNotFound);
  // A text that the server cannot prepare is refused when stored.
  Error bad = ErrorOf([&] { db->SetQueryDef("bad", "UPDATE nowhere SET v = 1"); });
  EXPECT_NE(bad.description().find("nowhere"), std::string::npos) << bad.description();
  // A row-returning text cannot be stored as a query definition.
  Error select = ErrorOf([&] { db->SetQueryDef("sel", "SELECT * FROM t"); });
  EXPECT_EQ(select.number(), dao::errnum::kSelectQuery);
}

TEST_F(PgEngineTest, ACatalogTableOfAnotherShapeFailsNamingIt) {
  // This is a catalog table that already exists with columns other than the name and sql that the
  // engine's catalog uses in pg_run_test.
  pg_.Exec("CREATE TABLE zep_querydefs(id integer, body text)");
  Ref<Database> db = Open();
  // The unary + turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type.
  for (auto call : {+[](Database& d) { d.QueryDefs("x"); }, +[](Database& d) { d.ListQueryDefs(); },
                    +[](Database& d) { d.SetQueryDef("x", "DELETE FROM t"); }}) {
    Error e = ErrorOf([&] { call(*db); });
    EXPECT_EQ(e.number(), dao::errnum::kSqlError);
    EXPECT_NE(e.description().find("zep_querydefs"), std::string::npos) << e.description();
    EXPECT_NE(e.description().find("another shape"), std::string::npos) << e.description();
  }
}

// Inside a transaction a failing statement undoes its own changes only, and
// the transaction goes on; the failure's number follows the server's reason.
TEST_F(PgEngineTest, AFailingStatementUndoesItselfAloneInsideATransaction) {
  struct Case {
    const char* sql;
    int32_t number;
  };
  // The first two cases break t's primary key and its NOT NULL on v, and each maps to its own
  // number. Division by zero at id 3 and a missing table both fall to kSqlError.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 0, 'x')", dao::errnum::kDuplicateKey},
      {"UPDATE t SET v = NULL", dao::errnum::kNullInRequiredField},
      {"UPDATE t SET v = 1 / (id - 3)", dao::errnum::kSqlError},
      {"UPDATE nowhere SET v = 1", dao::errnum::kSqlError},
  };
  Ref<Database> db = Open();
  Ref<dao::Workspace> ws = db->workspace();
  ws->BeginTrans();
  // This change comes before the failures and must outlive all of them: row 1 ends at 5.
  db->Execute("UPDATE t SET v = 5 WHERE id = 1");
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { db->Execute(c.sql, dao::kFailOnError); }).number(), c.number) << c.sql;
  }
  db->Execute("UPDATE t SET v = 7 WHERE id = 2");
  EXPECT_EQ(db->RecordsAffected(), 1);
  ws->CommitTrans();
  // 5,7,0: both good updates committed, and no failing statement left any of its rows behind.
  EXPECT_EQ(pg_.Query("SELECT string_agg(v::text, ',' ORDER BY id) FROM t"), "5,7,0");
}

// SQLite skips the rows that break a constraint when kFailOnError is not
// given; the PostgreSQL engine fails the statement as a whole either way.
TEST_F(PgEngineTest, AStatementThatBreaksAConstraintFailsWholeWithOrWithoutFailOnError) {
  Ref<Database> db = Open();
  for (int32_t options : {0, static_cast<int32_t>(dao::kFailOnError)}) {
    Error e = ErrorOf([&] {
      // The select yields ids 4 to 6 with 'ax', 'bx' and 'cx', plus a row 9 whose s of 'a'
      // duplicates row 1. Three rows would fit, yet the count stays at 3, so none of them went in.
      db->Execute("INSERT INTO t SELECT id + 3, 0, s || 'x' FROM t UNION ALL SELECT 9, 0, 'a'",
                  options);
    });
    EXPECT_EQ(e.number(), dao::errnum::kDuplicateKey) << options;
    EXPECT_EQ(pg_.Query("SELECT count(*) FROM t"), "3") << options;
  }
}

TEST_F(PgEngineTest, ExecuteRefusesWhatIsNotOneActionStatement) {
  struct Case {
    const char* sql;
    int32_t number;
  };
  // RETURNING gives an insert a result set, so it is refused as a select. Transaction control is
  // refused whatever its case or leading spaces. Two statements in one text fail as SQL.
  const Case cases[] = {
      {"SELECT * FROM t", dao::errnum::kSelectQuery},
      {"INSERT INTO t VALUES (8, 0, 'h') RETURNING id", dao::errnum::kSelectQuery},
      {"COMMIT", dao::errnum::kInvalidSql},
      {"  begin", dao::errnum::kInvalidSql},
      {"SAVEPOINT x", dao::errnum::kInvalidSql},
      {"DELETE FROM t; DELETE FROM t", dao::errnum::kSqlError},
  };
  Ref<Database> db = Open();
  // The second pass runs inside a workspace transaction. The CommitTrans that follows succeeds,
  // which shows that none of the refused COMMIT, BEGIN or SAVEPOINT texts ended the transaction or
  // nested another.
  for (bool in_transaction : {false, true}) {
    if (in_transaction) db->workspace()->BeginTrans();
    for (const Case& c : cases) {
      EXPECT_EQ(ErrorOf([&] { db->Execute(c.sql); }).number(), c.number) << c.sql;
    }
    if (in_transaction) db->workspace()->CommitTrans();
  }
  // Nothing of it stayed, the RETURNING insert included.
  EXPECT_EQ(pg_.Query("SELECT count(*) FROM t"), "3");
}

TEST_F(PgEngineTest, NestedTransactionsAreSavepointsThatRollBackAlone) {
  Ref<Database> db = Open();
  Ref<dao::Workspace> ws = db->workspace();
  ws->BeginTrans();
  db->Execute("UPDATE t SET v = 1 WHERE id = 1");
  ws->BeginTrans();
  db->Execute("UPDATE t SET v = 2 WHERE id = 2");
  // This rolls back only the inner level, undoing row 2's update alone.
  ws->Rollback();
  ws->BeginTrans();
  db->Execute("UPDATE t SET v = 3 WHERE id = 3");
  ws->CommitTrans();
  // The third level committed into the outer one, so the depth is back to 1. The outer commit then
  // makes 1,0,3 visible.
  EXPECT_EQ(ws->TransactionDepth(), 1);
  ws->CommitTrans();
  EXPECT_EQ(pg_.Query("SELECT string_agg(v::text, ',' ORDER BY id) FROM t"), "1,0,3");
  // A commit with no transaction open is an error, not a no-op.
  EXPECT_EQ(ErrorOf([&] { ws->CommitTrans(); }).number(), dao::errnum::kNoTransaction);
  ws->BeginTrans();
  db->Execute("DELETE FROM t");
  EXPECT_EQ(db->RecordsAffected(), 3);
  ws->Rollback();
  EXPECT_EQ(pg_.Query("SELECT count(*) FROM t"), "3");
}

TEST_F(PgEngineTest, RecordsetsReadRowsWithTheirTypes) {
  Ref<Database> db = Open();
  // The select yields a numeric, a null and an integer too big for 32 bits.
  Ref<dao::Recordset> rs = db->OpenRecordset(
      "SELECT id, s, id * 2.5 AS half, NULL AS nothing, 5000000000 AS big FROM t ORDER BY id");
  EXPECT_EQ(rs->FieldCount(), 5);
  // Lookup by text ignores case ('ID' finds id). Lookup by I4 is zero-based, so 1 is s.
  EXPECT_EQ(rs->Fields(Variant::Text("ID"))->Value().ToI4(), 1);
  EXPECT_EQ(rs->Fields(Variant::I4(1))->Value().ToText(), "a");
  EXPECT_DOUBLE_EQ(rs->Fields(Variant::Text("half"))->Value().ToR8(), 2.5);
  EXPECT_TRUE(rs->Fields(Variant::Text("nothing"))->Value().IsNull());
  // 5000000000 does not fit an I4; read as R8 it comes back exactly.
  EXPECT_DOUBLE_EQ(rs->Fields(Variant::Text("big"))->Value().ToR8(), 5e9);
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_EQ(rs->Fields(Variant::Text("s"))->Value().ToText(), "c");
  rs->MoveNext();
  EXPECT_TRUE(rs->AtEnd());
  // An action statement opened as a recordset fails and deletes nothing.
  Error e = ErrorOf([&] { db->OpenRecordset("DELETE FROM t"); });
  EXPECT_EQ(e.number(), dao::errnum::kSqlError);
  EXPECT_EQ(pg_.Query("SELECT count(*) FROM t"), "3");
  // Inside a transaction a failed read leaves the transaction usable.
  db->workspace()->BeginTrans();
  db->Execute("UPDATE t SET v = 4");
  // The missing column fails the read. The sum of 12 afterwards (4 on each of 3 rows) shows the
  // earlier update survived it.
  ErrorOf([&] { db->OpenRecordset("SELECT nothing FROM t"); });
  db->workspace()->CommitTrans();
  EXPECT_EQ(pg_.Query("SELECT sum(v) FROM t"), "12");
}

TEST_F(PgEngineTest, LinkedTablesAreRefusedNamingTheTable) {
  Ref<Database> db = Open();
  // Local tables resolve without regard to case and report the server's name for the table.
  EXPECT_EQ(db->TableDefs("T")->Name(), "t");
  EXPECT_TRUE(db->ListLinks().empty());
  for (auto call : {+[](Database& d) { d.TableDefs("Orders"); },
                    +[](Database& d) { d.SetLink("Orders", ";DATABASE=/tmp/x.db", "o"); }}) {
    Error e = ErrorOf([&] { call(*db); });
    EXPECT_EQ(e.number(), dao::errnum::kInvalidOperation);
    EXPECT_NE(e.description().find("'Orders'"), std::string::npos) << e.description();
    EXPECT_NE(e.description().find("linked tables"), std::string::npos) << e.description();
  }
  Ref<dao::TableDef> local = db->TableDefs("t");
  // Setting a connect string on a local table is accepted; it is RefreshLink that fails.
  local->SetConnect(";DATABASE=/tmp/x.db");
  EXPECT_EQ(ErrorOf([&] { local->RefreshLink(); }).number(), dao::errnum::kInvalidOperation);
}

TEST_F(PgEngineTest, ACancelStopsTheStatementOnTheServer) {
  Ref<Database> db = Open();
  db->workspace()->BeginTrans();
  db->Execute("UPDATE t SET v = 1");
  // The cancel comes from a second thread after 500 ms, while the main thread waits on the 60 s
  // server sleep.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    db->engine()->CancelRunning();
  });
  auto start = std::chrono::steady_clock::now();
  Error e = ErrorOf([&] { db->Execute("DO $$BEGIN PERFORM pg_sleep(60); END$$"); });
  canceller.join();
  // Finishing in under 20 s shows the server stopped the sleep rather than the statement running
  // its full course.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(e.description().find("cancel"), std::string::npos) << e.description();
  // The transaction goes on without the cancelled statement.
  db->workspace()->CommitTrans();
  // A sum of 3 means the update before the cancelled statement still committed.
  EXPECT_EQ(pg_.Query("SELECT sum(v) FROM t"), "3");
}

// Only the person's cancel, asked for while the engine waits for the
// server, is a cancel (3059); a statement the server stops for its own
// reasons is an ordinary failure. Either way the statement alone is undone.
TEST_F(PgEngineTest, OnlyTheRequestedCancelOfAWaitingStatementIsACancel) {
  struct Case {
    const char* who;
    const char* before;  // run first inside the transaction
    bool request;        // the person asked to cancel the running work
    int32_t number;
  };
  const Case cases[] = {
      {"the person", nullptr, true, dao::errnum::kCanceled},
      {"a statement timeout", "SET LOCAL statement_timeout = 300", false, dao::errnum::kSqlError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // This resets v, because the previous case committed a 1 on every row.
    pg_.Exec("UPDATE t SET v = 0");
    Ref<Database> db = Open();
    db->workspace()->BeginTrans();
    db->Execute("UPDATE t SET v = 1");
    if (c.before != nullptr) db->Execute(c.before);
    // Any leftover request is cleared so that only this case's request counts. The request is made
    // before Execute, and the engine acts on it while it waits for the server.
    shell::ClearCancelRequest();
    if (c.request) shell::RequestCancel();
    auto start = std::chrono::steady_clock::now();
    // pg_sleep in the WHERE clause holds the statement for 60 s per row. In the second case, the
    // 300 ms statement_timeout stops it instead.
    Error e = ErrorOf([&] { db->Execute("UPDATE t SET v = 2 WHERE pg_sleep(60) IS NOT NULL"); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(e.number(), c.number) << e.description();
    // The request is still pending afterwards exactly when it was made.
    EXPECT_EQ(shell::TakeCancelRequest(), c.request) << "the engine leaves the request alone";
    db->workspace()->CommitTrans();
    EXPECT_EQ(pg_.Query("SELECT sum(v) FROM t"), "3");
  }
}

TEST_F(PgEngineTest, ALostConnectionFailsClearlyAndCommitsNothing) {
  Ref<Database> db = Open();
  db->workspace()->BeginTrans();
  db->Execute("UPDATE t SET v = 9");
  // This ends the engine's backend, found by its application name and its last query text, while
  // its transaction is open.
  pg_.Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
      "'zepproc' AND query LIKE '%v = 9%'");
  Error e = ErrorOf([&] { db->Execute("UPDATE t SET v = 10"); });
  EXPECT_NE(e.description().find("connection to the server is lost"), std::string::npos)
      << e.description();
  // The server rolled the transaction back; the workspace's Rollback ends it.
  db->workspace()->Rollback();
  // The depth is 0, so Rollback closed the workspace's transaction even though the connection was
  // gone.
  EXPECT_EQ(db->workspace()->TransactionDepth(), 0);
  EXPECT_EQ(pg_.Query("SELECT sum(v) FROM t"), "0");
}

TEST_F(PgEngineTest, TheRunLockKeepsASecondRunOfTheSameDefinitionOut) {
  // The lock wait is set to 1, which the check of at least 900 ms below takes as about a second.
  setenv("ZEPPROC_RUN_LOCK_WAIT", "1", 1);
  Ref<Database> first = Open();
  Ref<Database> second = Open();
  first->LockRun("/defs/nightly.ini");
  // A lock on a different path does not conflict with first's.
  second->LockRun("/defs/other.ini");  // another definition is not kept out
  Ref<Database> third = Open();
  auto start = std::chrono::steady_clock::now();
  // third waits out the lock wait, then fails with kFileInUse, naming the path.
  Error e = ErrorOf([&] { third->LockRun("/defs/nightly.ini"); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(e.number(), dao::errnum::kFileInUse);
  EXPECT_NE(e.description().find("/defs/nightly.ini"), std::string::npos) << e.description();
  first->Close();
  // Closing first releases its lock, so third now gets it.
  third->LockRun("/defs/nightly.ini");
  unsetenv("ZEPPROC_RUN_LOCK_WAIT");
}

}  // namespace
}  // namespace zep::test
