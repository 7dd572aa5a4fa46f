// Bad and hostile input through the zepproc command, as a user meets it:
// runs that try to re-enter themselves, special files where regular ones
// belong, the modes of compacted copies, and secrets in connection texts.
// The real binary runs as a child process on real files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "test_util.h"

namespace zep::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// A folder with a working database "w.db" (table t(v), the stored queries
// AddOne and AddTen) for definition files to run against.
class Hardening : public testing::Test {
 protected:
  void SetUp() override { MakeDatabase("w.db"); }
  void MakeDatabase(const std::string& name) {
    Sqlite(dir_.File(name),
           "CREATE TABLE t(v INTEGER);"
           "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
           "INSERT INTO zep_querydefs VALUES ('AddOne', 'INSERT INTO t VALUES (1)'),"
           " ('AddTen', 'INSERT INTO t VALUES (10)')");
  }
  Outcome Run(const std::string& ini) {
    return Zepproc({"run", ini, "--progress", "none"}, ChildSetup{dir_.path(), {}});
  }
  std::string Sum(const std::string& db = "w.db") {
    return Sqlite(dir_.File(db), "SELECT total(v) FROM t");
  }
  TempDir dir_;
};

// A run ended by an error (not a crash, not a success).
void ExpectRefusedRun(const Outcome& o) {
  EXPECT_NE(o.status, 0) << o.err;
  EXPECT_LT(o.status, 128) << "ended by a signal\n" << o.err;
}

// ---- runs do not re-enter ----------------------------------------------------------

TEST_F(Hardening, AScriptCannotStartTheListOrRunItIsPartOf) {
  struct Case {
    const char* name;
    const char* body;   // of the script procedure p, run as task 2
    const char* names;  // the refused operation, as the error names it
  } const cases[] = {
      {"the task list", "Tasks.Process('Task');", "Tasks.Process cannot be called while"},
      {"a second run on another file",
       "Application.DefinitionFileName = 'other.ini'; Application.Start('Task', false);",
       "Application.Start cannot be called while"},
      {"the link phase", "Application.ExternalLinks().Update();",
       "ExternalLinks.Update cannot be called while"},
      {"compaction", "Application.AutoCompacts().Process();",
       "AutoCompacts.Process cannot be called while"},
  };
  MakeDatabase("other.db");
  WriteFile(dir_.File("other.ini"), "[Define]\nDatabase=other.db\n[Task_1]\nName=AddTen\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool excused : {false, true}) {
      SCOPED_TRACE(excused ? "excused" : "not excused");
      Sqlite(dir_.File("w.db"), "DELETE FROM t");
      WriteFile(dir_.File("run.js"), std::string("function p() { ") + c.body + " return true; }");
      WriteFile(dir_.File("run.ini"),
                std::string("[Define]\nDatabase=w.db\nLogFile=run.log\nScriptLanguage=JScript\n") +
                    "[Task_1]\nName=AddOne\n[Task_2]\nScriptName=p\n" +
                    (excused ? "ContinueOnError=True\n" : "") + "[Task_3]\nName=AddTen\n");
      Outcome o = Run("run.ini");
      if (excused) {
        // The refusal is a task error like any other: excused, the list goes on.
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Sum(), "11.0\n");
      } else {
        ExpectRefusedRun(o);
        EXPECT_THAT(o.err, HasSubstr(c.names));
        EXPECT_THAT(o.err, HasSubstr("Tasks.Process is in progress on the same Application"));
        EXPECT_EQ(Sum(), "0.0\n") << "the run is all or none";
      }
      EXPECT_EQ(Sum("other.db"), "0.0\n") << "the other definition file never ran";
    }
  }
}

}  // namespace
}  // namespace zep::test
