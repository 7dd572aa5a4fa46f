// Stored queries and Execute: which statements run, what a failure undoes,
// what RecordsAffected counts, the catalog, and the same through late binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/query_def.h"
#include "platform/dao/sql_text.h"
#include "platform/dao/workspace.h"
#include "platform/dao/peer.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;
using testing::HasSubstr;

using test::ErrorOf;

// Tests must call Open before using db_. It writes the schema through a Peer and only then opens
// the file with the engine.
class DatabaseTest : public testing::Test {
 protected:
  // The schema may hold several statements separated by semicolons, which the cases below rely on.
  void Open(const std::string& schema) {
    path_ = dir_.File("work.db");
    Peer(path_).Exec(schema);
    db_ = DBEngine::Instance()->OpenDatabase(path_);
  }
  // Counts through a new Peer, so only committed rows count. The table name is pasted into the SQL
  // as given.
  int64_t Count(const std::string& table) {
    return Peer(path_).Int("SELECT count(*) FROM " + table);
  }

  TempDir dir_;
  std::string path_;
  Ref<Database> db_;
};

// ---- what a failing row does, with and without kFailOnError --------------

struct ConstraintCase {
  // Becomes the test name suffix.
  const char* name;
  const char* schema;
  const char* sql;    // changes three rows; the second breaks a rule
  const char* probe;  // a number that grows by 2 when the other two rows are applied
  // The number expected from the failing row.
  int32_t number;
  bool skippable;  // without kFailOnError: the others are applied
};

class ConstraintTest : public DatabaseTest, public testing::WithParamInterface<ConstraintCase> {};

TEST_P(ConstraintTest, FailOnErrorAppliesNothingAndRaises) {
  Open(GetParam().schema);
  int64_t before = Peer(path_).Int(GetParam().probe);
  // Stores the query from the other connection, so the engine finds it in the file rather than
  // creating it itself.
  Peer(path_).StoreRaw("Load", GetParam().sql);
  // With kFailOnError none of the three rows may stay, and the probe must read as before.
  Error e = ErrorOf([&] { db_->QueryDefs("Load")->Execute(kFailOnError); });
  EXPECT_EQ(e.number(), GetParam().number) << e.description();
  EXPECT_EQ(e.source(), "DAO.QueryDef");
  EXPECT_THAT(e.description(), HasSubstr("stored query 'Load' in '" + path_ + "'"));
  EXPECT_THAT(e.description(), HasSubstr("constraint failed"));
  EXPECT_EQ(Peer(path_).Int(GetParam().probe), before);
}

// Trace for UniqueByUpdate: x2 already exists, and the update sets k=1,2,3 to x1, x2, x3. Row 2
// clashes, so skipping it lifts the x-count from 1 to 3, which is before + 2. RecordsAffected
// counts only the applied rows.
TEST_P(ConstraintTest, WithoutFailOnErrorSkipsTheBadRowsWhereSQLiteCan) {
  Open(GetParam().schema);
  Peer(path_).StoreRaw("Load", GetParam().sql);
  int64_t before = Peer(path_).Int(GetParam().probe);
  Ref<QueryDef> q = db_->QueryDefs("Load");
  if (GetParam().skippable) {
    q->Execute();
    EXPECT_EQ(q->RecordsAffected(), 2);
    EXPECT_EQ(Peer(path_).Int(GetParam().probe), before + 2);
  } else {
    // SQLite's OR IGNORE does not cover foreign keys or RAISE(ABORT), so these cases raise even
    // without kFailOnError and leave the probe unchanged.
    EXPECT_EQ(ErrorOf([&] { q->Execute(); }).number(), GetParam().number);
    EXPECT_EQ(Peer(path_).Int(GetParam().probe), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConstraintTest,
    testing::Values(
        ConstraintCase{"Unique", "CREATE TABLE t(v TEXT UNIQUE); INSERT INTO t VALUES('b')",
                       "INSERT INTO t VALUES('a'),('b'),('c')", "SELECT count(*) FROM t", 3022,
                       true},
        ConstraintCase{"UniqueByUpdate",
                       "CREATE TABLE t(k INTEGER, v TEXT UNIQUE);"
                       "INSERT INTO t VALUES(1,'a'),(2,'b'),(3,'c'),(9,'x2')",
                       "UPDATE t SET v = 'x' || k WHERE k < 9",
                       "SELECT count(*) FROM t WHERE v LIKE 'x%'", 3022, true},
        ConstraintCase{"NotNull", "CREATE TABLE t(v TEXT NOT NULL)",
                       "INSERT INTO t VALUES('a'),(NULL),('c')", "SELECT count(*) FROM t", 3314,
                       true},
        ConstraintCase{"Check", "CREATE TABLE t(v INTEGER CHECK (v > 0))",
                       "INSERT INTO t VALUES(1),(-1),(2)", "SELECT count(*) FROM t", 3317, true},
        ConstraintCase{"ForeignKey",
                       "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1),(2);"
                       "CREATE TABLE t(p INTEGER REFERENCES p(id))",
                       "INSERT INTO t VALUES(1),(7),(2)", "SELECT count(*) FROM t", 3201, false},
        ConstraintCase{"Trigger",
                       "CREATE TABLE t(v INTEGER); CREATE TRIGGER no7 BEFORE INSERT ON t "
                       "WHEN new.v = 7 BEGIN SELECT RAISE(ABORT, 'constraint failed: 7'); END",
                       "INSERT INTO t VALUES(1),(7),(2)", "SELECT count(*) FROM t", 3317, false}),
    [](const testing::TestParamInfo<ConstraintCase>& i) { return std::string(i.param.name); });

TEST_F(DatabaseTest, FailureKeepsTheEnclosingTransaction) {
  Open("CREATE TABLE t(v TEXT UNIQUE)");
  Ref<Workspace> ws = db_->workspace();
  ws->BeginTrans();
  db_->Execute("INSERT INTO t VALUES('a')");
  // 'b' is written and then 'a' clashes. The failure undoes the statement but leaves the outer
  // transaction at depth 1, so the commit keeps only the first 'a'.
  EXPECT_EQ(ErrorOf([&] { db_->Execute("INSERT INTO t VALUES('b'),('a')", 128); }).number(), 3022);
  EXPECT_EQ(ws->TransactionDepth(), 1);
  ws->CommitTrans();
  EXPECT_EQ(Count("t"), 1);
}

TEST_F(DatabaseTest, FailureUndoesRowsTheStatementHadAlreadyWritten) {
  Open("CREATE TABLE t(v TEXT UNIQUE)");
  // OR FAIL keeps earlier rows in SQLite; Execute still undoes the whole statement.
  Error e = ErrorOf([&] { db_->Execute("INSERT OR FAIL INTO t VALUES('a'),('b'),('a')", 128); });
  EXPECT_EQ(e.number(), 3022);
  // 0 rows: the 'a' and 'b' written before the clash were removed as well.
  EXPECT_EQ(Count("t"), 0);
}

// Inside a transaction SQLite's own statement rollback does the undoing where
// it can; every way a failed statement could keep part of its work must still
// lose all of it, and nothing of the statements before it.
struct PartialFailureCase {
  const char* name;
  // Each schema is extended with a row 'x' by the test.
  const char* schema;  // t(v TEXT) holding 'x'
  const char* setup;   // run through Execute on the engine's connection
  bool setup_inside;   // ... once the transaction is under way
  const char* sql;     // writes 'a', then fails
};

class PartialFailureTest : public DatabaseTest,
                           public testing::WithParamInterface<PartialFailureCase> {};

// Trace: t holds 'x', and the transaction adds k0, k1 and k2. The failing statement writes 'a'
// before it fails. After the commit the result must be exactly k0,k1,k2,x: 'a' is gone, and the
// earlier rows are kept.
TEST_P(PartialFailureTest, InsideATransactionOnlyTheFailedStatementIsUndone) {
  Open(std::string(GetParam().schema) + "; INSERT INTO t VALUES('x')");
  const std::string setup = GetParam().setup;
  // Setups outside the transaction run before BeginTrans. This matters for the TEMP trigger, which
  // exists only on the engine's connection.
  if (!setup.empty() && !GetParam().setup_inside) db_->Execute(setup, kFailOnError);
  Ref<Workspace> ws = db_->workspace();
  ws->BeginTrans();
  for (int i = 0; i < 3; ++i) db_->Execute("INSERT INTO t VALUES('k" + std::to_string(i) + "')");
  // Made after the k rows, so the failing statement follows a schema change within the same
  // transaction.
  if (!setup.empty() && GetParam().setup_inside) db_->Execute(setup, kFailOnError);
  Error e = ErrorOf([&] { db_->Execute(GetParam().sql, kFailOnError); });
  // Only some error is required, because the number differs from case to case.
  EXPECT_NE(e.number(), 0);
  EXPECT_EQ(ws->TransactionDepth(), 1);
  ws->CommitTrans();
  // Column joins the values with commas in order. A surviving 'a' would appear first.
  EXPECT_EQ(Peer(path_).Column("SELECT v FROM t ORDER BY v"), "k0,k1,k2,x");
}

// UpdateOrFailClause, in rowid order: 'x' becomes 'a', k0 and k1 stay, and 'k2' becomes 'k0',
// which clashes. SQLite's OR FAIL would keep the 'a', and the test requires it gone.
INSTANTIATE_TEST_SUITE_P(
    Ways, PartialFailureTest,
    testing::Values(
        PartialFailureCase{"CheckConstraint", "CREATE TABLE t(v TEXT CHECK (v <> 'b'))", "", false,
                           "INSERT INTO t VALUES('a'),('b')"},
        PartialFailureCase{"OrFailClause", "CREATE TABLE t(v TEXT UNIQUE)", "", false,
                           "INSERT OR FAIL INTO t VALUES('a'),('x')"},
        PartialFailureCase{"UpdateOrFailClause", "CREATE TABLE t(v TEXT UNIQUE)", "", false,
                           "UPDATE OR FAIL t SET v = CASE v WHEN 'x' THEN 'a' WHEN 'k2' "
                           "THEN 'k0' ELSE v END"},
        PartialFailureCase{"RaiseFailInAnInsteadOfTriggerOfAView",
                           "CREATE TABLE t(v TEXT); CREATE VIEW w AS SELECT v FROM t;"
                           "CREATE TRIGGER into_w INSTEAD OF INSERT ON w BEGIN "
                           "INSERT INTO t VALUES(new.v); "
                           "SELECT RAISE(FAIL, 'no b') WHERE new.v = 'b'; END",
                           "", false, "INSERT INTO w VALUES('a'),('b')"},
        PartialFailureCase{"OnConflictFailInTheTable",
                           "CREATE TABLE t(v TEXT UNIQUE ON CONFLICT FAIL)", "", false,
                           "INSERT INTO t VALUES('a'),('x')"},
        PartialFailureCase{"RaiseFailInATrigger",
                           "CREATE TABLE t(v TEXT); CREATE TRIGGER no_b BEFORE INSERT ON t "
                           "WHEN new.v = 'b' BEGIN SELECT RAISE(FAIL, 'no b'); END",
                           "", false, "INSERT INTO t VALUES('a'),('b')"},
        PartialFailureCase{"RaiseFailInATempTrigger", "CREATE TABLE t(v TEXT)",
                           "CREATE TEMP TRIGGER no_b BEFORE INSERT ON main.t WHEN new.v = 'b' "
                           "BEGIN SELECT RAISE(FAIL, 'no b'); END",
                           false, "INSERT INTO t VALUES('a'),('b')"},
        PartialFailureCase{"RaiseFailTriggerMadeDuringTheTransaction", "CREATE TABLE t(v TEXT)",
                           "CREATE TRIGGER no_b BEFORE INSERT ON t WHEN new.v = 'b' "
                           "BEGIN SELECT RAISE(FAIL, 'no b'); END",
                           true, "INSERT INTO t VALUES('a'),('b')"}),
    [](const testing::TestParamInfo<PartialFailureCase>& i) { return std::string(i.param.name); });

// Outside a transaction, the deferred check fails when the statement ends. Nothing stays, and no
// lock is held, which the peer's insert shows.
TEST_F(DatabaseTest, DeferredForeignKeyFailsAtTheEndAndLeavesNoTransactionOpen) {
  Open(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);"
      "CREATE TABLE t(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
  EXPECT_EQ(ErrorOf([&] { db_->Execute("INSERT INTO t VALUES(7)", 128); }).number(), 3201);
  EXPECT_EQ(Count("t"), 0);
  Peer(path_).Exec("INSERT INTO p VALUES(7)");  // would wait and fail if we kept a lock

  // Inside a transaction the check moves to CommitTrans, which keeps it open.
  Ref<Workspace> ws = db_->workspace();
  ws->BeginTrans();
  db_->Execute("INSERT INTO t VALUES(8)", 128);
  // The deferred check fails at commit but leaves the transaction open at depth 1, so the caller
  // can still roll back.
  EXPECT_EQ(ErrorOf([&] { ws->CommitTrans(); }).number(), 3201);
  EXPECT_EQ(ws->TransactionDepth(), 1);
  ws->Rollback();
  EXPECT_EQ(Count("t"), 0);
}

// ---- statements that Execute refuses ---------------------------------------

struct RefusedCase {
  const char* name;
  std::string sql;
  int32_t number;
};

class RefusedTest : public DatabaseTest, public testing::WithParamInterface<RefusedCase> {};

// The statement is refused three ways: run directly (source DAO.Database), stored through
// SetQueryDef, and stored raw by the peer then run by name. No route may change t.
TEST_P(RefusedTest, EveryWayOfRunningItRefusesItAndChangesNothing) {
  Open("CREATE TABLE t(v INTEGER)");
  const RefusedCase& c = GetParam();
  Error direct = ErrorOf([&] { db_->Execute(c.sql, 128); });
  EXPECT_EQ(direct.number(), c.number) << direct.description();
  EXPECT_EQ(direct.source(), "DAO.Database");
  EXPECT_THAT(direct.description(), HasSubstr(path_));

  Error stored = ErrorOf([&] { db_->SetQueryDef("Bad", c.sql); });
  EXPECT_EQ(stored.number(), c.number);
  EXPECT_THAT(stored.description(), HasSubstr("stored query 'Bad'"));
  // The refused SetQueryDef stored nothing.
  EXPECT_TRUE(db_->ListQueryDefs().empty());

  Peer(path_).StoreRaw("Bad", c.sql);
  // Looked up as "bad" but reported under its stored spelling 'Bad'.
  Error run = ErrorOf([&] { db_->QueryDefs("bad")->Execute(); });
  EXPECT_EQ(run.number(), c.number);
  EXPECT_THAT(run.description(), HasSubstr("stored query 'Bad' in '" + path_ + "'"));
  EXPECT_EQ(Count("t"), 0);
}

// TextAfterNul is 23 chars of INSERT, one NUL and the 12 of "DROP TABLE t", which makes 36. The
// explicit length keeps the text after the NUL, and the engine refuses it as a second statement
// instead of dropping it.
INSTANTIATE_TEST_SUITE_P(
    Statements, RefusedTest,
    testing::Values(
        RefusedCase{"Select", "SELECT * FROM t", 3065},
        RefusedCase{"SelectWithTrailingComment", "  SELECT 1 -- read only", 3065},
        RefusedCase{"TwoStatements", "INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)", 3142},
        RefusedCase{"TextAfterNul", std::string("INSERT INTO t VALUES(1)\0DROP TABLE t", 36), 3142},
        RefusedCase{"Parameter", "INSERT INTO t VALUES(?)", 3061},
        RefusedCase{"NamedParameter", "INSERT INTO t VALUES(:v)", 3061},
        RefusedCase{"Begin", "BEGIN", 3129}, RefusedCase{"Savepoint", "SAVEPOINT s", 3129},
        RefusedCase{"Empty", "", 3129}, RefusedCase{"OnlyComment", "/* nothing */ -- here", 3129},
        RefusedCase{"SyntaxError", "INSERT INTO t VALUES(", 3146},
        RefusedCase{"NoSuchTable", "DELETE FROM missing", 3146}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(DatabaseTest, TrailingBlanksCommentsAndSemicolonsAreFine) {
  Open("CREATE TABLE t(v INTEGER)");
  // Leading and trailing semicolons, blanks and both comment styles around one statement are
  // accepted.
  db_->Execute(";\n INSERT INTO t VALUES(1); -- done\n /* really */ ;; ");
  EXPECT_EQ(Count("t"), 1);
}

TEST_F(DatabaseTest, UnknownExecuteOptionsAreRefused) {
  Open("CREATE TABLE t(v INTEGER)");
  // 64 is refused with 3001 before anything runs.
  EXPECT_EQ(ErrorOf([&] { db_->Execute("INSERT INTO t VALUES(1)", 64); }).number(), 3001);
  db_->Execute("INSERT INTO t VALUES(1)", 128 | 512);  // ignored classic options
  EXPECT_EQ(Count("t"), 1);
}

// ---- RecordsAffected ---------------------------------------------------------

struct CountCase {
  // Becomes the test name suffix.
  const char* name;
  const char* sql;
  // The expected RecordsAffected.
  int32_t records;
};

class RecordsAffectedTest : public DatabaseTest, public testing::WithParamInterface<CountCase> {};

// After the setup update, t holds 11, 12 and 3. The counts: DELETE removes 3, UPDATE touches 3
// with the audit trigger rows left out, and the view insert counts its 2 rows. CREATE TABLE AS
// counts 0 even though it copies rows.
TEST_P(RecordsAffectedTest, CountsTheStatementsOwnRows) {
  Open(
      "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1),(2),(3);"
      "CREATE TABLE audit(v INTEGER);"
      "CREATE TRIGGER log AFTER UPDATE ON t BEGIN INSERT INTO audit VALUES(new.v); END;"
      "CREATE VIEW tv AS SELECT v FROM t;"
      "CREATE TRIGGER add_row INSTEAD OF INSERT ON tv BEGIN INSERT INTO t VALUES(new.v); END");
  // Because 2 is left over, the 0 expected for NoRows and for the schema cases shows the count
  // belongs to the latest Execute alone.
  db_->Execute("UPDATE t SET v = v + 10 WHERE v < 3");  // leaves 2 in the counters
  db_->Execute(GetParam().sql);
  EXPECT_EQ(db_->RecordsAffected(), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, RecordsAffectedTest,
    testing::Values(CountCase{"NoRows", "DELETE FROM t WHERE v > 100", 0},
                    CountCase{"Delete", "DELETE FROM t", 3},
                    CountCase{"TriggerRowsNotCounted", "UPDATE t SET v = v + 1", 3},
                    CountCase{"InsteadOfTriggerRows", "INSERT INTO tv VALUES(5),(6)", 2},
                    CountCase{"SchemaChange", "CREATE TABLE u(x)", 0},
                    CountCase{"CreateTableAs", "CREATE TABLE u AS SELECT * FROM t", 0}),
    [](const testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// ---- the catalog -----------------------------------------------------------

TEST_F(DatabaseTest, StoredQueriesAreFoundWithoutRegardToCase) {
  Open("CREATE TABLE t(v INTEGER)");
  // The name holds quotes and SQL text. Running it must insert one row and drop nothing, so the
  // name is never run as SQL.
  const std::string odd = "Load 'it'\"; DROP TABLE t; --";
  db_->SetQueryDef(odd, "INSERT INTO t VALUES(1)");
  db_->SetQueryDef("AddTwo", "INSERT INTO t VALUES(2)");
  db_->SetQueryDef("ADDTWO", "INSERT INTO t VALUES(22)");  // replaces, takes the new case

  // Lookup ignores case, and the replacing call's spelling and SQL are what remain.
  Ref<QueryDef> q = db_->QueryDefs("addtwo");
  EXPECT_EQ(q->Name(), "ADDTWO");
  EXPECT_EQ(q->SQL(), "INSERT INTO t VALUES(22)");
  db_->QueryDefs("load 'IT'\"; drop table t; --")->Execute();
  EXPECT_EQ(Count("t"), 1);

  using Pair = std::pair<std::string, std::string>;
  // Only two entries remain, since ADDTWO replaced AddTwo. They come in this exact order, ADDTWO
  // first, although the odd name was stored first.
  EXPECT_THAT(db_->ListQueryDefs(), testing::ElementsAre(Pair{"ADDTWO", "INSERT INTO t VALUES(22)"},
                                                         Pair{odd, "INSERT INTO t VALUES(1)"}));
  // Deleting returns true once and false when nothing matches, instead of throwing.
  EXPECT_TRUE(db_->DeleteQueryDef("addTwo"));
  EXPECT_FALSE(db_->DeleteQueryDef("addTwo"));
}

TEST_F(DatabaseTest, MissingQueryIsItemNotFoundNamingIt) {
  Open("CREATE TABLE t(v INTEGER)");
  const std::string expected =
      "Item not found in this collection: no stored query 'Nope' in '" + path_ + "'";
  // The message is the same whether the catalog is still empty or already holds another query.
  for (bool with_catalog : {false, true}) {
    if (with_catalog) db_->SetQueryDef("Other", "DELETE FROM t");
    Error e = ErrorOf([&] { db_->QueryDefs("Nope"); });
    EXPECT_EQ(e.number(), 3265);
    EXPECT_EQ(e.description(), expected);
  }
  // A missing name gives false here, not an error.
  EXPECT_FALSE(db_->DeleteQueryDef("Nope"));
}

TEST_F(DatabaseTest, QueryNamesMustBeUsable) {
  Open("CREATE TABLE t(v INTEGER)");
  // An empty name and names with leading or trailing whitespace are refused with 3001.
  for (const char* name : {"", " Lead", "Trail\t"}) {
    EXPECT_EQ(ErrorOf([&] { db_->SetQueryDef(name, "DELETE FROM t"); }).number(), 3001) << name;
  }
  // The refused calls did not create the catalog table.
  EXPECT_FALSE(db_->TableExists("zep_querydefs"));
}

// ---- late binding ------------------------------------------------------------

TEST_F(DatabaseTest, LateBoundMembersReachTheSameCode) {
  Open("CREATE TABLE t(v INTEGER UNIQUE)");
  db_->SetQueryDef("Add", "INSERT INTO t VALUES(1),(2)");
  DispatchPtr db = db_.AsDispatch();
  EXPECT_EQ(db.Get("Name").ToText(), path_);

  DispatchPtr ws = db_->workspace().AsDispatch();
  ws.Call("BeginTrans");
  DispatchPtr q = db.Get("QueryDefs", {Variant::Text("ADD")}).ToObject();
  q.Call("Execute");
  EXPECT_EQ(q.Get("RecordsAffected").ToI4(), 2);
  Error e = ErrorOf([&] { q.Call("Execute", {Variant::I4(128)}); });
  EXPECT_EQ(e.number(), 3022);
  EXPECT_EQ(e.source(), "DAO.QueryDef");
  ws.Call("CommitTrans", {Variant::I4(Workspace::kForceOSFlush)});

  db.Call("Execute", {Variant::Text("DELETE FROM t WHERE v = 1")});
  EXPECT_EQ(db.Get("RecordsAffected").ToI4(), 1);
  db.Call("Close");
  EXPECT_EQ(ErrorOf([&] { db.Call("Close"); }).number(), 3420);
  EXPECT_EQ(Count("t"), 1);
}

// ---- the text helpers ----------------------------------------------------------

TEST(SqlTextTest, OrIgnoreGoesRightAfterALeadingInsertOrUpdateOnly) {
  // The text gets " OR IGNORE" right after a leading INSERT or UPDATE, skipping blanks, comments
  // and semicolons and keeping the original case and spacing. There is no result when an OR clause
  // is present, even after a comment, when another word leads (REPLACE, WITH, INSERTED, DELETE),
  // or when the text is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"insert into t values(1)", "insert OR IGNORE into t values(1)"},
      {" /* c */ UPDATE t SET v=1", " /* c */ UPDATE OR IGNORE t SET v=1"},
      {";\n-- x\nInsert\nINTO t DEFAULT VALUES",
       ";\n-- x\nInsert OR IGNORE\nINTO t DEFAULT VALUES"},
      {"INSERT OR REPLACE INTO t VALUES(1)", nullptr},
      {"insert /* or */ or abort into t values(1)", nullptr},
      {"REPLACE INTO t VALUES(1)", nullptr},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", nullptr},
      {"INSERTED", nullptr},
      {"DELETE FROM t", nullptr},
      {"", nullptr},
  };
  for (const auto& [sql, expected] : cases) {
    std::optional<std::string> got = WithOrIgnore(sql);
    if (expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << sql;
    } else {
      // value_or prints a readable marker when no result came back.
      EXPECT_EQ(got.value_or("<none>"), expected) << sql;
    }
  }
}

TEST(SqlTextTest, QuoteIdentifierDoublesQuotes) {
  // a"b c becomes "a""b c": the name is wrapped in double quotes and each one inside is doubled.
  EXPECT_EQ(QuoteIdentifier("a\"b c"), "\"a\"\"b c\"");
  // A name with an embedded NUL, given by the explicit length 3, is refused with 3001.
  EXPECT_EQ(ErrorOf([] { QuoteIdentifier(std::string("a\0b", 3)); }).number(), 3001);
}

}  // namespace
}  // namespace zep::dao
