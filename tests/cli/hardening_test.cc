// Bad and hostile input through the zepproc command, as a user meets it:
// runs that try to re-enter themselves, special files where regular ones
// belong, the modes of compacted copies, and secrets in connection texts.
// The real binary runs as a child process on real files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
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

// ---- nothing blocks on a special file ----------------------------------------------

// zepproc with `args` in the test's folder, ended after 10 s if it hangs
// (status 124).
Outcome Bounded(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"10", (BinaryDir() / "zepproc").string()});
  return Spawn("timeout", args, ChildSetup{dir.path(), {}});
}

TEST_F(Hardening, SpecialFilesAreRefusedAtOnceAndNamed) {
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir_.File("fifo.ini").c_str(), 0600), 0);
  fs::create_directory(dir_.path() / "folder.ini");
  WriteFile(dir_.File("w-fifo.ini"), "[Define]\nDatabase=w.db\nLogFile=fifo\n");
  WriteFile(dir_.File("c-fifo.ini"),
            "[Define]\nLogFile=fifo\n[AutoCompact_1]\nFile=" + dir_.File("w.db") + "\n");
  WriteFile(dir_.File("nul.ini"),
            std::string("[Define]\nDatabase=w.db\nLogFile=run") + std::string(1, '\0') + ".log\n");
  // A script file that is a FIFO.
  WriteFile(dir_.File("s.ini"),
            "[Define]\nDatabase=w.db\nScriptLanguage=JScript\n"
            "[Task_1]\nScriptName=p\n");
  ASSERT_EQ(::mkfifo(dir_.File("s.js").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;
  } const cases[] = {
      {{"run", "w-fifo.ini", "--progress", "none"}, {"fifo", "LogFile", "a FIFO"}},
      {{"compact", "c-fifo.ini"}, {"fifo", "LogFile", "a FIFO"}},
      {{"run", "fifo.ini", "--progress", "none"}, {"fifo.ini is a FIFO, not a regular file."}},
      {{"compact", "fifo.ini"}, {"fifo.ini is a FIFO, not a regular file."}},
      {{"run", "folder.ini", "--progress", "none"},
       {"folder.ini is a folder, not a definition file."}},
      {{"run", "nul.ini", "--progress", "none"}, {"LogFile", "NUL character"}},
      {{"run", "s.ini", "--progress", "none"}, {"s.js", "a FIFO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    Outcome o = Bounded(dir_, c.args);
    EXPECT_NE(o.status, 124) << "it hung";
    ExpectRefusedRun(o);
    for (const std::string& part : c.says) EXPECT_THAT(o.err, HasSubstr(part));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "run")) << "the name is never cut at the NUL";
  EXPECT_EQ(Sum(), "0.0\n");
}

TEST_F(Hardening, DevNullServesAsTheLog) {
  WriteFile(dir_.File("run.ini"),
            "[Define]\nDatabase=w.db\nLogFile=/dev/null\n[Task_1]\nName=AddOne\n");
  Outcome o = Run("run.ini");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Sum(), "1.0\n");
}

// ---- compacted copies --------------------------------------------------------------

// Sets the umask of this process (and so of the children it starts) for the
// life of the object.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(Hardening, AKeptCopyHasTheModeOfItsSource) {
  ScopedUmask umask(022);
  for (unsigned mode : {0600u, 0640u, 0664u}) {
    SCOPED_TRACE(mode);
    fs::remove(dir_.File("w-compact.db"));
    ASSERT_EQ(::chmod(dir_.File("w.db").c_str(), mode), 0);
    WriteFile(dir_.File("c.ini"), "[Define]\nKeepCompactCopies=True\n[AutoCompact_1]\nFile=" +
                                      dir_.File("w.db") + "\n");
    Outcome o = Zepproc({"compact", "c.ini"}, ChildSetup{dir_.path(), {}});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ModeOf(dir_.File("w-compact.db")), mode);
    EXPECT_EQ(ModeOf(dir_.File("w.db")), mode);
  }
}

TEST_F(Hardening, AFailedCompactionLeavesNoCopyUnlessCopiesAreKept) {
  // A database of about 2 MB whose copy cannot be written whole: the child may
  // write files of 256 KiB at most (and ignores SIGXFSZ, as it inherits).
  Sqlite(dir_.File("w.db"),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
         " INSERT INTO t SELECT randomblob(1000) FROM n");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "copies kept" : "copies not kept");
    fs::remove(dir_.File("w-compact.db"));
    WriteFile(dir_.File("c.ini"), std::string("[Define]\nKeepCompactCopies=") +
                                      (keep ? "True" : "False") +
                                      "\n[AutoCompact_1]\nFile=" + dir_.File("w.db") + "\n");
    Outcome o = Spawn(
        "prlimit", {"--fsize=262144", "--", (BinaryDir() / "zepproc").string(), "compact", "c.ini"},
        ChildSetup{dir_.path(), {}});
    ExpectRefusedRun(o);
    EXPECT_EQ(fs::exists(dir_.path() / "w-compact.db"), keep) << o.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "w-compact.db-journal"));
    EXPECT_EQ(Sqlite(dir_.File("w.db"), "SELECT count(*) FROM t"), "2000\n");
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

// ---- secrets in connection texts ---------------------------------------------------

TEST_F(Hardening, APasswordBrokenByALineBreakIsMaskedInListingsAndErrors) {
  Sqlite(dir_.File("src.db"), "CREATE TABLE customers(name TEXT)");
  std::string work = dir_.File("w.db");
  const char* const forms[] = {";PWD=\nHunter2", ";PWD\n=Hunter2", "; pwd\r\n = \r\nHunter2"};
  for (const char* form : forms) {
    SCOPED_TRACE(testing::PrintToString(std::string(form)));
    std::string connect = ";DATABASE=" + dir_.File("src.db") + form;
    Outcome set = Zepproc({"link", "set", work, "Customers", connect});
    ASSERT_EQ(set.status, 0) << set.err;
    Outcome list = Zepproc({"link", "list", work});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, Not(HasSubstr("Hunter2")));
    EXPECT_THAT(list.out, HasSubstr("***"));
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << "one line per link:\n"
                                                                     << list.out;

    // An error that quotes the text: the secret goes, the rest of the message stays.
    std::string missing = ";DATABASE=" + dir_.File("absent.db") + form;
    Outcome bad = Zepproc({"link", "set", work, "Other", missing});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, Not(HasSubstr("Hunter2")));
    EXPECT_THAT(bad.err, HasSubstr("absent.db"));
    EXPECT_THAT(bad.err, HasSubstr("***'"));
  }
}

// ---- smaller items -------------------------------------------------------------------

TEST_F(Hardening, AStoredQueryThatCanNeverRunInAListIsRefusedWhenStored) {
  struct Case {
    const char* sql;
    const char* says;
  } const cases[] = {
      {"VACUUM", "VACUUM cannot run inside a transaction"},
      {"  /* tidy */ vacuum INTO 'copy.db'", "VACUUM cannot run inside a transaction"},
      {"PRAGMA journal_mode=WAL", "PRAGMA journal_mode cannot run inside a transaction"},
      {"PRAGMA main.journal_mode = OFF", "PRAGMA journal_mode cannot run inside a transaction"},
      {"PRAGMA wal_checkpoint", "PRAGMA wal_checkpoint cannot run inside a transaction"},
      {"ATTACH 'other.db' AS other", "changes no data"},
      {"BEGIN", "transaction statements cannot run as a query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome o = Zepproc({"querydef", "set", dir_.File("w.db"), "Tidy", c.sql});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says));
    EXPECT_EQ(Sqlite(dir_.File("w.db"), "SELECT count(*) FROM zep_querydefs WHERE name = 'Tidy'"),
              "0\n");
  }
  // What does run in a list is still stored.
  for (const char* sql : {"PRAGMA user_version = 3", "ANALYZE", "REINDEX"}) {
    Outcome o = Zepproc({"querydef", "set", dir_.File("w.db"), "Fine", sql});
    EXPECT_EQ(o.status, 0) << sql << "\n" << o.err;
  }
}

TEST_F(Hardening, ASettingThatDoesNotConvertIsNamed) {
  WriteFile(dir_.File("run.ini"), "[Define]\nDatabase=w.db\nScriptTimeOut=99999999999\n");
  Outcome o = Run("run.ini");
  ExpectRefusedRun(o);
  EXPECT_THAT(o.err, HasSubstr("Overflow"));
  EXPECT_THAT(o.err, HasSubstr("ScriptTimeOut in [Define] of 'run.ini'"));
}

TEST_F(Hardening, AHugeTaskNameIsShortenedInMessages) {
  std::string name(1 << 20, 'n');
  WriteFile(dir_.File("run.ini"), "[Define]\nDatabase=w.db\n[Task_1]\nName=" + name + "\n");
  Outcome o = Run("run.ini");
  ExpectRefusedRun(o);
  EXPECT_THAT(o.err, HasSubstr("(1048576 bytes)"));
  EXPECT_LT(o.err.size(), 4000u);
}

}  // namespace
}  // namespace zep::test
