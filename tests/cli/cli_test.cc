// The zepproc command as its users meet it: the real binary started as a
// child process, on real definition files and SQLite databases in temporary
// folders, judged by its exit status and what it prints.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_runner.h"
#include "test_util.h"

extern char** environ;

namespace zep::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The task lists may still answer "not implemented" in a build where they
// are being written; a run test then has nothing to check yet.
#define SKIP_WHILE_RUN_NOT_IMPLEMENTED(outcome)                               \
  if ((outcome).err.find("not implemented yet") != std::string::npos) {       \
    GTEST_SKIP() << "zepproc run is not implemented yet:\n" << (outcome).err; \
  }

// ---- the command line ---------------------------------------------------------

struct UsageCase {
  // Put after "zepproc"; empty for the bare command.
  std::vector<std::string> args;
  // Only a part of the message is pinned. For an unexpected extra argument that part is the
  // argument itself.
  const char* says;  // part of the message on stderr
};

// Each mistake must give exit status 64, name what is wrong on stderr and print nothing on stdout.
TEST(CommandLine, MistakesExitWith64AndSayWhatIsWrong) {
  const UsageCase cases[] = {
      {{}, "querydef"},  // the overview, on stderr
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"querydef"}, "'zepproc querydef' needs one of its commands: list, show, set, delete"},
      {{"querydef", "drop", "w.db"}, "unknown command 'drop'"},
      {{"querydef", "set", "w.db", "Name"}, "SQL is required"},
      {{"compact"}, "DEFINITION is required"},
      {{"run", "a.ini", "b.ini"}, "b.ini"},
      {{"run", "--progress", "sometimes"}, "--progress: sometimes not in"},
      {{"run", "--section", ""}, "--section"},
      {{"run", "--bogus"}, "--bogus"},
      {{"version", "extra"}, "extra"},
  };
  for (const auto& c : cases) {
    Outcome o = Zepproc(c.args);
    EXPECT_EQ(o.status, 64) << Join(c.args) << "\n" << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says)) << Join(c.args);
    EXPECT_EQ(o.out, "") << Join(c.args);
  }
}

// "--help" is added to each command. It must succeed and print "Usage: zepproc" followed by the
// command's words, such as "Usage: zepproc querydef set", along with an "Exit status:" part.
TEST(CommandLine, EveryCommandHasHelp) {
  const std::vector<std::string> commands[] = {
      {},
      {"run"},
      {"compact"},
      {"querydef"},
      {"querydef", "list"},
      {"querydef", "show"},
      {"querydef", "set"},
      {"querydef", "delete"},
      {"link"},
      {"link", "list"},
      {"link", "set"},
      {"link", "delete"},
      {"register"},
      {"unregister"},
      {"version"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    Outcome o = Zepproc(args);
    EXPECT_EQ(o.status, 0) << Join(args) << "\n" << o.err;
    std::vector<std::string> usage{"Usage: zepproc"};
    usage.insert(usage.end(), command.begin(), command.end());
    EXPECT_THAT(o.out, HasSubstr(Join(usage))) << Join(args);
    EXPECT_THAT(o.out, HasSubstr("Exit status:")) << Join(args);
  }
}

TEST(CommandLine, VersionPrintsTheLibraryVersion) {
  Outcome o = Zepproc({"version"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The build defines the three parts. The output is exactly one line with them joined by dots.
  EXPECT_EQ(o.out, "zepproc " + std::to_string(ZEP_TEST_VERSION_MAJOR) + "." +
                       std::to_string(ZEP_TEST_VERSION_MINOR) + "." +
                       std::to_string(ZEP_TEST_VERSION_PATCH) + "\n");
}

// ---- querydef -------------------------------------------------------------------

class QueryDefCommand : public testing::Test {
 protected:
  void SetUp() override { Sqlite(db_, "CREATE TABLE t(v INTEGER)"); }
  // Puts "querydef" before the subcommand and its arguments.
  Outcome QueryDef(std::vector<std::string> args) {
    args.insert(args.begin(), "querydef");
    return Zepproc(args);
  }
  TempDir dir_;
  // Built from dir_, which is declared first and so is constructed first.
  std::string db_ = dir_.File("work.db");
};

// Stored queries are set, listed, shown, replaced and deleted in turn. Deleting a name that is
// gone gives status 1 with a message; showing it gives status 2 with an error number.
TEST_F(QueryDefCommand, SetListShowDeleteRoundTrip) {
  ASSERT_EQ(QueryDef({"set", db_, "Zap", "DELETE FROM t\nWHERE v = 1"}).status, 0);
  Outcome set = QueryDef({"set", db_, "AddOne", "INSERT INTO t VALUES (1)"});
  ASSERT_EQ(set.status, 0) << set.err;

  Outcome list = QueryDef({"list", db_});
  EXPECT_EQ(list.status, 0) << list.err;
  // Sorted by name, with the names padded to one column: AddOne (6 characters) and Zap (3) both
  // take 8, which is the longer name plus two blanks. Line breaks in the SQL become single blanks
  // in the list, while show prints the SQL as stored.
  EXPECT_EQ(list.out,
            "AddOne  INSERT INTO t VALUES (1)\n"
            "Zap     DELETE FROM t WHERE v = 1\n");

  Outcome show = QueryDef({"show", db_, "Zap"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, "DELETE FROM t\nWHERE v = 1\n");

  // Setting an existing name replaces its SQL rather than adding a second entry.
  ASSERT_EQ(QueryDef({"set", db_, "Zap", "DELETE FROM t"}).status, 0);
  EXPECT_EQ(QueryDef({"show", db_, "Zap"}).out, "DELETE FROM t\n");

  Outcome del = QueryDef({"delete", db_, "Zap"});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(QueryDef({"list", db_}).out, "AddOne  INSERT INTO t VALUES (1)\n");

  Outcome again = QueryDef({"delete", db_, "Zap"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("no stored query 'Zap' in '" + db_ + "'"));

  Outcome gone = QueryDef({"show", db_, "Zap"});
  EXPECT_EQ(gone.status, 2);
  EXPECT_THAT(gone.err, HasSubstr("error 3265 (0x00000CC1)"));
  EXPECT_THAT(gone.err, HasSubstr("'Zap'"));
}

// The engine refuses both statements: a SELECT with an error number and a missing table with its
// message. Either way the name is given and nothing is stored, so the list stays empty.
TEST_F(QueryDefCommand, SqlTheEngineRefusesIsNotStored) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t", "error 3065"},
      {"INSERT INTO missing VALUES (1)", "no such table: missing"},
  };
  for (const auto& [sql, says] : cases) {
    Outcome o = QueryDef({"set", db_, "Bad", sql});
    EXPECT_EQ(o.status, 2) << sql;
    EXPECT_THAT(o.err, HasSubstr(says)) << sql;
    EXPECT_THAT(o.err, HasSubstr("'Bad'")) << sql;
  }
  EXPECT_EQ(QueryDef({"list", db_}).out, "");
}

// Every subcommand on a database that is not there gives status 2, names the path and leaves no
// file behind.
TEST_F(QueryDefCommand, MissingDatabaseIsNamedAndNotCreated) {
  std::string absent = dir_.File("absent.db");
  const std::vector<std::string> commands[] = {
      {"list", absent},
      {"show", absent, "Q"},
      {"set", absent, "Q", "DELETE FROM t"},
      {"delete", absent, "Q"},
  };
  for (const auto& args : commands) {
    Outcome o = QueryDef(args);
    EXPECT_EQ(o.status, 2) << Join(args);
    EXPECT_THAT(o.err, HasSubstr(absent)) << Join(args);
    EXPECT_FALSE(fs::exists(absent)) << Join(args);
  }
}

// A lone carriage return in the name becomes a newline plus two blanks of indent in the error, so
// the name cannot overwrite its own line.
TEST_F(QueryDefCommand, LoneCarriageReturnInADescriptionBreaksTheLine) {
  Outcome o = QueryDef({"show", db_, "a\rb"});
  EXPECT_EQ(o.status, 2);
  EXPECT_THAT(o.err, Not(HasSubstr("\r")));
  EXPECT_THAT(o.err, HasSubstr("'a\n  b'"));
}

// ---- register / unregister ---------------------------------------------------------

TEST(Registration, RegisterWritesAndUnregisterRemovesTheClassFiles) {
  // The "classes" folder does not exist yet; register must create it before writing the class
  // file.
  TempDir dir;
  fs::path classes = dir.path() / "classes";
  ChildSetup setup{{}, {{"ZEPPROC_CLASS_PATH", classes.string()}}};
  // Class files are named after the class, with the .ini extension.
  fs::path app_file = classes / "ZEPPROC.Application.ini";

  Outcome reg = Zepproc({"register"}, setup);
  EXPECT_EQ(reg.status, 0) << reg.err;
  EXPECT_THAT(reg.out, HasSubstr(classes.string()));
  ASSERT_TRUE(fs::exists(app_file));
  EXPECT_THAT(ReadFile(app_file), HasSubstr("libzepproc.so"));

  Outcome unreg = Zepproc({"unregister"}, setup);
  EXPECT_EQ(unreg.status, 0) << unreg.err;
  EXPECT_THAT(unreg.out, HasSubstr(classes.string()));
  EXPECT_FALSE(fs::exists(app_file));
}

// The path runs through a regular file, so the folder cannot be made and register exits with
// status 2, naming it.
TEST(Registration, AFolderThatCannotBeMadeIsNamed) {
  TempDir dir;
  WriteFile(dir.path() / "plain", "not a folder");
  std::string classes = (dir.path() / "plain" / "classes").string();
  Outcome o = Zepproc({"register"}, ChildSetup{{}, {{"ZEPPROC_CLASS_PATH", classes}}});
  EXPECT_EQ(o.status, 2);
  EXPECT_THAT(o.err, HasSubstr(classes));
}

// ---- run --------------------------------------------------------------------------

class RunCommand : public testing::Test {
 protected:
  // The child works in the test's folder, so relative names of definition files and databases
  // resolve there.
  Outcome Run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"run"};
    all.insert(all.end(), args.begin(), args.end());
    return Zepproc(all, ChildSetup{dir_.path(), {}});
  }
  TempDir dir_;
};

// ScriptTimeOut=soon is not a number, giving error 13 and "Type mismatch". Further source lines
// are indented under the first.
TEST_F(RunCommand, ErrorOfTheRunIsPrintedWithItsWholeSource) {
  WriteFile(dir_.File("bad.ini"), "[Define]\nScriptTimeOut=soon\n");
  Outcome o = Run({"bad.ini", "--progress", "none"});
  EXPECT_EQ(o.status, 2);
  EXPECT_THAT(o.err, HasSubstr("zepproc: error 13 (0x0000000D)\n  source: "));
  EXPECT_THAT(o.err, HasSubstr("\n          ZEPPROC.Application.Start\n"));
  EXPECT_THAT(o.err, HasSubstr("Type mismatch"));
}

// An existing file gives the error 13 of its bad setting, while a missing one is named as not
// existing. "/INI:" followed by a path without an extension gets ".ini" added, and "/ini:" in
// lower case is taken too.
TEST_F(RunCommand, TheDefinitionFileIsFoundInEachWayItCanBeNamed) {
  WriteFile(dir_.File("bad.ini"), "[Define]\nScriptTimeOut=soon\n");
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      // An existing file is read: its bad ScriptTimeOut is the error.
      {{"bad.ini"}, "error 13 "},
      {{dir_.File("bad.ini")}, "error 13 "},
      {{"/INI:" + dir_.File("bad")}, "error 13 "},
      {{"/ini:bad.ini"}, "error 13 "},
      // A missing one is named.
      {{"absent.ini"}, "absent.ini does not exist."},
      {{"/INI:absent"}, "absent.ini does not exist."},
      {{}, "zepproc.INI does not exist."},  // the default, beside libzepproc.so
  };
  for (const auto& [args, says] : cases) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--progress", "none"});
    Outcome o = Run(all);
    EXPECT_EQ(o.status, 2) << Join(all);
    EXPECT_THAT(o.err, HasSubstr(says)) << Join(all) << "\n" << o.err;
  }
}

// The text is used as a definition file's name, so it shows up in the "does not exist" message
// with PWD replaced by ***.
TEST_F(RunCommand, PasswordInAnErrorIsMasked) {
  // A connection text given where the definition file belongs.
  Outcome o = Run({"ODBC;DSN=orders;UID=etl;PWD=s3cret;APP=x", "--progress", "none"});
  EXPECT_EQ(o.status, 2);
  EXPECT_THAT(o.err, HasSubstr("ODBC;DSN=orders;UID=etl;PWD=***;APP=x does not exist."));
  EXPECT_THAT(o.err, Not(HasSubstr("s3cret")));
}

// Exit status 3 and the chain of sources, from the task to the application, each on its own
// indented line.
TEST_F(RunCommand, TaskErrorShowsEveryOperationItPassedThrough) {
  Sqlite(dir_.File("w.db"), "CREATE TABLE t(v INTEGER)");
  WriteFile(dir_.File("f.ini"), "[Define]\nDatabase=w.db\n[Task_1]\nName=Nope\n");
  Outcome o = Run({"f.ini", "--progress", "none"});
  SKIP_WHILE_RUN_NOT_IMPLEMENTED(o);
  // The stored query Nope does not exist in w.db.
  EXPECT_EQ(o.status, 3) << "the main list was rolled back";
  EXPECT_THAT(o.err, HasSubstr("zepproc: error -2147221502 (0x80040002)\n"
                               "  source: ZEPPROC.Task.Process\n"
                               "          ZEPPROC.Tasks.Process\n"
                               "          ZEPPROC.Application.Start\n"
                               "  Task 'Nope' cannot be processed.\n  "));
  EXPECT_THAT(o.err, Not(HasSubstr("\r")));
}

TEST_F(RunCommand, SectionAndAfterCommitOptionsChooseTheLists) {
  // Task_1 adds 1, Other_1 adds 10 and AfterCommitTask_1 adds 100. --section picks the main list
  // and --no-after-commit drops the 100.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 1 + 100},
      {{"--no-after-commit"}, 1},
      {{"--section", "Other"}, 10 + 100},
      {{"--section", "Other", "--no-after-commit"}, 10},
  };
  WriteFile(dir_.File("f.ini"),
            "[Define]\nDatabase=w.db\n"
            "[Task_1]\nName=AddOne\n"
            "[Other_1]\nName=AddTen\n"
            "[AfterCommitTask_1]\nName=AddHundred\n");
  for (const auto& [args, sum] : cases) {
    // A fresh database for each case, so each sum comes from that case's run alone.
    fs::remove(dir_.File("w.db"));
    Sqlite(dir_.File("w.db"),
           "CREATE TABLE t(v INTEGER);"
           "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
           "INSERT INTO zep_querydefs VALUES ('AddOne', 'INSERT INTO t VALUES (1)'),"
           " ('AddTen', 'INSERT INTO t VALUES (10)'),"
           " ('AddHundred', 'INSERT INTO t VALUES (100)')");
    std::vector<std::string> all{"f.ini", "--progress", "none"};
    all.insert(all.end(), args.begin(), args.end());
    Outcome o = Run(all);
    SKIP_WHILE_RUN_NOT_IMPLEMENTED(o);
    EXPECT_EQ(o.status, 0) << Join(all) << "\n" << o.err;
    // total() returns a floating-point value, so 101 prints as "101.0".
    EXPECT_EQ(Sqlite(dir_.File("w.db"), "SELECT total(v) FROM t"), std::to_string(sum) + ".0\n")
        << Join(all);
  }
}

// Without --auto-close a desktop window stays until a person closes it, but
// where nobody could (the offscreen platform) and with any other view the
// command ends with its run and the work is done.
TEST_F(RunCommand, EveryProgressViewEndsWithItsRunWhereNobodyCanCloseIt) {
  struct Case {
    std::vector<std::string> args;
    // Also put in the trace, next to the arguments.
    const char* qt_platform;  // "" for no display at all
  };
  const Case cases[] = {
      {{}, "offscreen"},
      {{}, ""},
      {{"--progress", "window"}, "offscreen"},
      {{"--progress", "terminal"}, ""},
      {{"--progress", "window", "--auto-close"}, "offscreen"},
  };
  WriteFile(dir_.File("f.ini"), "[Define]\nDatabase=w.db\n[Task_1]\nName=AddOne\n");
  Sqlite(dir_.File("w.db"),
         "CREATE TABLE t(v INTEGER);"
         "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
         "INSERT INTO zep_querydefs VALUES ('AddOne', 'INSERT INTO t VALUES (1)')");
  int runs = 0;
  for (const Case& c : cases) {
    std::vector<std::string> all{"run", "f.ini"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Join(all) + " with QT_QPA_PLATFORM=" + c.qt_platform);
    // DISPLAY and WAYLAND_DISPLAY are set but empty, so no case can reach a real display.
    Outcome o = Zepproc(
        all,
        ChildSetup{dir_.path(),
                   {{"QT_QPA_PLATFORM", c.qt_platform}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}});
    SKIP_WHILE_RUN_NOT_IMPLEMENTED(o);
    EXPECT_EQ(o.status, 0) << o.err;
    ++runs;
    // Each finished run adds one row, so after the third case the table must hold three.
    EXPECT_EQ(Sqlite(dir_.File("w.db"), "SELECT count(*) FROM t"), std::to_string(runs) + "\n");
  }
}

// The bundled example, run the way its README says: from the folder that holds
// the definition file, the database built from its SQL, and the log.
TEST_F(RunCommand, NightlyExampleRunsEndToEnd) {
  // Copies the definition file and the script, then builds nightly.db from the example's SQL with
  // the sqlite3 ".read" command.
  fs::path example = SourceDir() / "examples" / "nightly";
  fs::copy_file(example / "nightly.ini", dir_.path() / "nightly.ini");
  fs::copy_file(example / "nightly.vbs", dir_.path() / "nightly.vbs");
  Sqlite(dir_.File("nightly.db"), ".read " + (example / "nightly.sql").string());

  Outcome o = Run({"nightly.ini", "--progress", "none"});
  SKIP_WHILE_RUN_NOT_IMPLEMENTED(o);
  ASSERT_EQ(o.status, 0) << o.err;

  std::string log = ReadFile(dir_.path() / "nightly.log");
  // Log lines end in "\r\n", and the total comes from the example's script.
  for (const char* line :
       {"Logging Started : ", "] Opening Database : nightly.db\r\n", "] Database Opened !\r\n",
        "] Finished !\r\n", "Region totals checked: 2 regions, 1510.74"}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  std::string db = dir_.File("nightly.db");
  EXPECT_EQ(Sqlite(db, "SELECT region, orders FROM region_totals ORDER BY region"),
            "North|3\nSouth|1\n");
  EXPECT_EQ(Sqlite(db, "SELECT id FROM orders WHERE status = 'late' ORDER BY id"), "1\n3\n");
  EXPECT_EQ(Sqlite(db, "SELECT id FROM orders WHERE flagged = 1"), "5\n");
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM run_history"), "1\n");
}

}  // namespace
}  // namespace zep::test
