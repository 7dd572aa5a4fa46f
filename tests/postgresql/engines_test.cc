// The run, from one table of cases, against both engines of the working
// database: an SQLite file and a PostgreSQL schema hold the same table and
// stored queries, and every case must end the same way on both.
#include <gtest/gtest.h>

#include <memory>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "pg_schema.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

enum class Kind { kSqlite, kPostgresql };

// These are the stored queries the task sections name. clash gives id 2 the s value of id 1,
// breaking the UNIQUE column, and rejected names a table neither engine has.
const std::pair<const char*, const char*> kQueries[] = {
    {"one", "UPDATE t SET v = v + 1 WHERE id = 1"},
    {"two", "UPDATE t SET v = v + 1 WHERE id = 2"},
    {"three", "UPDATE t SET v = v + 1 WHERE id = 3"},
    {"clash", "UPDATE t SET s = 'a' WHERE id = 2"},  // UNIQUE s
    {"rejected", "UPDATE nowhere SET v = 1"},
};

class BothEngines : public RunFixture, public testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kPostgresql) {
      // The PostgreSQL schema gets the table, its three rows, and the zep_querydefs table that
      // holds stored queries by name and SQL text.
      pg_ = std::make_unique<PgSchema>();
      ASSERT_TRUE(pg_->ok());
      pg_->Exec(
          "CREATE TABLE t(id integer PRIMARY KEY, v integer NOT NULL, s text UNIQUE);"
          "INSERT INTO t VALUES (1, 0, 'a'), (2, 0, 'b'), (3, 0, 'c');"
          "CREATE TABLE zep_querydefs(name text NOT NULL, sql text NOT NULL)");
      // db_ then takes the schema's text in place of the SQLite file.
      db_ = pg_->text();
    }
    for (const auto& [name, sql] : kQueries) {
      if (pg_) {
        pg_->Exec(std::string("INSERT INTO zep_querydefs VALUES ('") + name + "', '" +
                  EscapedQuotes(sql) + "')");
      } else {
        AddQuery(db_, name, sql);
      }
    }
    // write sets id 3 to 7 through the application's database and answers whether exactly one row
    // changed; refuse always answers false.
    WriteFile(dir_.File("run.js"),
              "function write() {\n"
              "  var db = Application.Database;\n"
              "  db.Execute('UPDATE t SET v = 7 WHERE id = 3');\n"
              "  return db.RecordsAffected == 1;\n"
              "}\n"
              "function refuse() { return false; }\n");
  }
  static std::string EscapedQuotes(const std::string& sql) {
    std::string out;
    // Single quotes are doubled for the SQL literal, so s = 'a' becomes s = ''a''.
    for (char c : sql) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
  }
  std::string Values() {
    // The v values are joined by commas in the same form on both engines, e.g. "1,0,7".
    if (pg_) return pg_->Query("SELECT string_agg(v::text, ',' ORDER BY id) FROM t");
    return Query(db_, "SELECT group_concat(v, ',') FROM t");
  }

  std::unique_ptr<PgSchema> pg_;
};

INSTANTIATE_TEST_SUITE_P(Engines, BothEngines, testing::Values(Kind::kSqlite, Kind::kPostgresql),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return i.param == Kind::kSqlite ? "SQLite" : "PostgreSQL";
                         });

struct RunCase {
  const char* what;
  const char* sections;
  int cancel_at;        // ProcessTask number whose Cancel is set; 0: none
  int skip_at;          // ProcessTask number whose Skip is set; 0: none
  const char* outcome;  // "true", "false" or "error"
  const char* values;   // t.v by id afterwards
};

// In all or none, one runs and clash fails, so nothing stays: 0,0,0. With ContinueOnError on
// clash, one and three stay: 1,0,1. A cancel at task 2 keeps task 1 only: 1,0,0. In the last case
// the main list commits one, the after-commit list's three is undone along with clash, giving
// 1,0,0, and the run still ends in an error.
const RunCase kRunCases[] = {
    {"every task committed", "[Task_1]\nName=one\n[Task_2]\nName=two\n", 0, 0, "true", "1,1,0"},
    {"all or none", "[Task_1]\nName=one\n[Task_2]\nName=clash\n[Task_3]\nName=three\n", 0, 0,
     "error", "0,0,0"},
    {"ContinueOnError excuses a failing statement alone",
     "[Task_1]\nName=one\n[Task_2]\nName=clash\nContinueOnError=True\n[Task_3]\nName=three\n", 0, 0,
     "true", "1,0,1"},
    {"a statement the server rejects rolls the list back",
     "[Task_1]\nName=one\n[Task_2]\nName=rejected\n", 0, 0, "error", "0,0,0"},
    {"a cancel commits the tasks before it",
     "[Task_1]\nName=one\n[Task_2]\nName=two\n[Task_3]\nName=three\n", 2, 0, "true", "1,0,0"},
    {"a script writes through Application.Database",
     "[Task_1]\nName=one\n[Task_2]\nScriptName=write\n", 0, 0, "true", "1,0,7"},
    {"a script that answers false rolls the list back",
     "[Task_1]\nScriptName=write\n[Task_2]\nScriptName=refuse\n", 0, 0, "true", "0,0,0"},
    {"Skip excuses a script that answers false",
     "[Task_1]\nScriptName=write\n[Task_2]\nScriptName=refuse\n[Task_3]\nName=one\n", 0, 2, "true",
     "1,0,7"},
    {"the after-commit list runs after the commit",
     "[Task_1]\nName=one\n[AfterCommitTask_1]\nName=two\n", 0, 0, "true", "1,1,0"},
    {"a failing after-commit list keeps the main list's commit",
     "[Task_1]\nName=one\n[AfterCommitTask_1]\nName=three\n[AfterCommitTask_2]\nName=clash\n", 0, 0,
     "error", "1,0,0"},
};

TEST_P(BothEngines, RunsEndTheSameWayOnEitherEngine) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.what);
    if (pg_) {
      // Every case starts from v = 0 in all rows, so no case sees another's writes.
      pg_->Exec("UPDATE t SET v = 0");
    } else {
      Query(db_, "UPDATE t SET v = 0");
    }
    auto app = NewApp(WriteIni(Define("ScriptLanguage=JScript\n") + c.sections));
    auto tasks = app->Tasks();
    EventSink sink(tasks.get(), "tasks");
    sink.SetHook([&](int32_t id, zep_variant* a, uint32_t) {
      // Task numbers start at 1, so a cancel_at or skip_at of 0 never matches.
      if (id != event::kProcessTask) return;
      // a[1] holds the task number, a[4] the Cancel flag and a[5] the Skip flag, both set through
      // their references.
      if (a[1].lVal == c.cancel_at) SetBoolRef(a[4], true);
      if (a[1].lVal == c.skip_at) SetBoolRef(a[5], true);
    });
    std::string outcome;
    try {
      outcome = app->Start("Task", true) ? "true" : "false";
    } catch (const Error& e) {
      outcome = "error";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(Values(), c.values);
  }
}

}  // namespace
}  // namespace zep::test
