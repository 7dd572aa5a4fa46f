// zepproc check, run as a child process against real files: a working
// database with stored queries and a link, link sources, programs, a script
// file. Every case also proves that the check changed nothing in the folder:
// no file created or removed (no journal, no log), and every file's size,
// modification time and bytes as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "test_util.h"

// The process environment, handed unchanged to the sqlite3 child that StartSqlite starts.
extern char** environ;

namespace zep::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Every file of a folder with its size, modification time and bytes.
struct FileState {
  // st_size from stat. A folder's own size is recorded as well, though its bytes are not.
  uintmax_t size;
  // Seconds and nanoseconds of the modification time combined. Comparing to the nanosecond is why
  // SetUp sleeps before any snapshot.
  int64_t mtime_ns;
  // The whole content, for regular files only. It is empty for folders, FIFOs and other entries,
  // which are then judged by size and time alone.
  std::string bytes;
  bool operator==(const FileState&) const = default;
};

// Looks only at the direct entries of `dir`, keyed by file name. A failed stat is recorded as a
// test failure and the loop goes on.
std::map<std::string, FileState> Snapshot(const fs::path& dir) {
  std::map<std::string, FileState> files;
  // directory_iterator does not descend into subfolders. That is why the oversized file of
  // UnusableDefinitionFilesStopTheCheck sits in a folder of its own, where its bytes are never
  // read.
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::stat(entry.path().c_str(), &st), 0);
    // The 64-bit cast comes before the multiplication. For example, tv_sec 5 and tv_nsec 250 give
    // 5000000250.
    int64_t ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    files[entry.path().filename().string()] =
        FileState{static_cast<uintmax_t>(st.st_size), ns,
                  S_ISREG(st.st_mode) ? ReadFile(entry.path()) : std::string()};
  }
  return files;
}

// Works in two passes with non-fatal expectations, so one call reports every difference. First
// each name after the check must have been there before, which catches a new journal, log or
// compaction copy. Then each earlier name must still be there with the same size, time and bytes.
void ExpectSame(const std::map<std::string, FileState>& before,
                const std::map<std::string, FileState>& after) {
  for (const auto& [name, state] : after) {
    EXPECT_TRUE(before.count(name)) << "the check created " << name;
  }
  for (const auto& [name, state] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << "the check removed " << name;
    } else {
      EXPECT_EQ(found->second.size, state.size) << name;
      EXPECT_EQ(found->second.mtime_ns, state.mtime_ns) << name;
      // Uses EXPECT_TRUE, not EXPECT_EQ, so a failure prints the file's name rather than both
      // contents, which can be thousands of bytes (junk.db has 4096).
      EXPECT_TRUE(found->second.bytes == state.bytes) << name << " changed";
    }
  }
}

// Replaces every occurrence from left to right. The search resumes after the inserted text, so a
// `to` that contains `from` is not replaced again. For example, Replaced("{dir}/a {dir}/b",
// "{dir}", "/t") gives "/t/a /t/b".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A run of everything the check looks at, all of it well: a query that
// prepares, a program that exists, a plugin class that is registered (a
// built-in one), a script procedure, a link to re-point (its connection
// text carries a password that must never show) and a database to compact.
constexpr const char* kGoodDefinition =
    "[Define]\n"
    "Database={dir}/work.db\n"
    "LogFile={dir}/run.log\n"
    "ScriptLanguage=JScript\n"
    "[NonDSNLink_1]\n"
    "TableName=Orders\n"
    "Connect=;DATABASE={dir}/next.db;PWD=hush\n"
    "[Task_1]\n"
    "Name=Fill\n"
    "[Task_2]\n"
    "EXEName={dir}/export.sh --all\n"
    "[Task_3]\n"
    "ScriptName=Main\n"
    "[AfterCommitTask_1]\n"
    "DLLName=ZEPPROC.Application\n"
    "[AutoCompact_1]\n"
    "File={dir}/work.db\n";

// Declares Main, which [Task_3] names. Its top-level call is code the check must not execute, and
// the check reads the file as job.js beside job.ini.
constexpr const char* kGoodScript =
    "function Main() { return true; }\n"
    "// top-level code is never run by the check\n"
    "Tasks.Boom();\n";

// Gives each test a fresh temporary folder of databases, a link, programs and a script. Check
// wraps every run of the command in a before-and-after snapshot of that folder.
class CheckCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Every expected path in a report is built from dir_, so it is taken once in canonical form,
    // with any symlink in the temporary path resolved.
    dir_ = fs::canonical(tmp_.path()).string();
    // Fill reads Orders, which exists in work.db only as the link made below. Bad names a missing
    // table and serves QueryDoesNotPrepare. COLLATE NOCASE makes stored query names match without
    // regard to case.
    Sqlite(File("work.db"),
           "CREATE TABLE t(v INTEGER);"
           "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
           "INSERT INTO zep_querydefs VALUES ('Fill', 'INSERT INTO t SELECT count(*) FROM Orders'),"
           " ('Bad', 'INSERT INTO nosuch VALUES (1)');");
    // orders.db is where the link points now, next.db is where kGoodDefinition wants it, and
    // empty.db lacks Orders for LinkSourceWithoutTheTable.
    Sqlite(File("orders.db"), "CREATE TABLE Orders(id INTEGER)");
    Sqlite(File("next.db"), "CREATE TABLE Orders(id INTEGER)");
    Sqlite(File("empty.db"), "CREATE TABLE other(x)");
    // The link is made by zepproc itself, before any snapshot, so it is part of the starting state
    // every check must leave as it is.
    Outcome linked =
        Zepproc({"link", "set", File("work.db"), "Orders", ";DATABASE=" + File("orders.db")});
    ASSERT_EQ(linked.status, 0) << linked.err;
    WriteFile(File("export.sh"), "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(File("export.sh").c_str(), 0755), 0);
    // Same text as export.sh but without execute permission, for ProgramNotExecutable.
    WriteFile(File("plain.sh"), "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(File("plain.sh").c_str(), 0644), 0);
    // 4096 bytes of 'x', not an SQLite file, for DatabaseNotSQLite.
    WriteFile(File("junk.db"), std::string(4096, 'x'));
    WriteFile(File("job.js"), kGoodScript);
    // File times are compared to the nanosecond: let the clock move on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Plain "/" joining with no normalising, the same spelling the expected report lines use.
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the definition file (with {dir} filled in) and runs the check
  // on it, asserting that nothing in the folder changed.
  Outcome Check(const std::string& definition, std::vector<std::string> extra = {}) {
    // job.ini is rewritten before the first snapshot, so its own new content and time count as the
    // starting state.
    WriteFile(File("job.ini"), Replaced(definition, "{dir}", dir_));
    auto before = Snapshot(dir_);
    std::vector<std::string> args{"check", File("job.ini")};
    args.insert(args.end(), extra.begin(), extra.end());
    // ZEPPROC_CLASS_PATH is the folder of registered class files (register writes there in
    // cli_test.cc). The test folder holds none, which leaves only the built-in ZEPPROC.Application
    // registered.
    Outcome out = Zepproc(args, {{}, {{"ZEPPROC_CLASS_PATH", dir_}}});
    // The second snapshot is taken whatever the outcome, so a failing check is still held to
    // changing nothing.
    ExpectSame(before, Snapshot(dir_));
    return out;
  }

  TempDir tmp_;
  std::string dir_;
};

// Every section of kGoodDefinition passes: exit status 0, one line per item, nothing on stderr,
// and the link's password shown only as ***.
TEST_F(CheckCommand, AGoodDefinitionFileHasNoProblems) {
  Outcome out = Check(kGoodDefinition);
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_THAT(out.out, HasSubstr("[Task_1] query Fill: prepares"));
  EXPECT_THAT(out.out, HasSubstr("[Task_2] program " + File("export.sh") + ": executable"));
  // Part of the program's line for Task_2. Only these words are pinned.
  EXPECT_THAT(out.out, HasSubstr("does not wait"));
  EXPECT_THAT(out.out, HasSubstr("[Task_3] script procedure Main: declared"));
  EXPECT_THAT(out.out,
              HasSubstr("[AfterCommitTask_1] plugin class ZEPPROC.Application: registered"));
  EXPECT_THAT(out.out, HasSubstr("[NonDSNLink_1] linked table Orders: would be re-pointed\n"
                                 "      current: ;DATABASE=" +
                                 File("orders.db") +
                                 "\n"
                                 "      wanted: ;DATABASE=" +
                                 File("next.db") + ";PWD=***\n"));
  // The named copy work-compact.db must not appear; the snapshot in Check would report it as
  // created.
  EXPECT_THAT(out.out, HasSubstr("[AutoCompact_1] file " + File("work.db") +
                                 ": would be compacted in place through the copy " +
                                 File("work-compact.db") + ", which is deleted afterwards"));
  EXPECT_THAT(out.out, HasSubstr("No problems: the run would start cleanly."));
  EXPECT_THAT(out.out + out.err, Not(HasSubstr("hush")));
  EXPECT_EQ(out.err, "");
}

TEST_F(CheckCommand, AnUpToDateLinkIsLeftAsItIs) {
  // The wanted connection becomes ";DATABASE=<dir>/orders.db", exactly the one SetUp set, so there
  // is nothing to re-point.
  Outcome out = Check(Replaced(kGoodDefinition, "next.db;PWD=hush", "orders.db"));
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_THAT(out.out, HasSubstr("linked table Orders: up to date"));
}

struct ProblemCase {
  // Also the suffix of the generated test's name, so it must be unique and made of identifier
  // characters.
  const char* name;
  const char* from;                   // replaced in the good definition file ...
  const char* to;                     // ... by this; "{dir}" and "{lib}" are filled in
  // Each is looked for only in the part of the report from the first " problem" on.
  std::vector<const char*> expected;  // lines or parts of lines of the report
};

class CheckProblems : public CheckCommand, public testing::WithParamInterface<ProblemCase> {};

// Each case edits kGoodDefinition in one place and expects exit status 1, its lines among the
// problems, and the password never shown.
TEST_P(CheckProblems, AreListedAndChangeNothing) {
  const ProblemCase& c = GetParam();
  // Relative program names are looked for beside the library, so the expected text needs the build
  // folder in canonical form.
  std::string lib = fs::canonical(BinaryDir()).string();
  // The case's own replacement comes first, so its `to` may itself contain {lib} and {dir}, which
  // the later replacements then fill in.
  std::string definition =
      Replaced(Replaced(Replaced(kGoodDefinition, c.from, c.to), "{lib}", lib), "{dir}", dir_);
  Outcome out = Check(definition);
  EXPECT_EQ(out.status, 1) << out.out << out.err;
  // If " problem" is absent, find gives npos, min clamps it to the size, and the cut is empty, so
  // every expectation of the case fails.
  std::string problems = out.out.substr(std::min(out.out.find(" problem"), out.out.size()));
  for (const char* expected : c.expected) {
    std::string text = Replaced(Replaced(expected, "{dir}", dir_), "{lib}", lib);
    EXPECT_THAT(problems, HasSubstr(text)) << out.out;
  }
  EXPECT_THAT(out.out + out.err, Not(HasSubstr("hush")));
}

// MisspeltTaskKey shows that Task_2 without EXEName names no task, which ends the list before
// Task_3. NumberWithLeadingZero adds a Task_04 after a complete Task_3 so that only the zero is at
// fault. The last argument names each instance after ProblemCase::name.
INSTANTIATE_TEST_SUITE_P(
    , CheckProblems,
    testing::Values(
        ProblemCase{"MisspeltKey",
                    "Database=",
                    "Databse=",
                    {"! [Define] key Databse: unknown key, ignored by the run; the nearest known "
                     "key is Database",
                     "! [Define] key Database: missing or empty"}},
        ProblemCase{"MisspeltTaskKey",
                    "EXEName=",
                    "ExeNmae=",
                    {"! [Task_2] key ExeNmae: unknown key, ignored by the run; the nearest known "
                     "key is EXEName",
                     "! [Task_3] section Task_3: never read: the list ends before it, because "
                     "Task_2 names no task"}},
        ProblemCase{"TasksSkipANumber",
                    "[Task_3]",
                    "[Task_4]",
                    {"! [Task_4] section Task_4: never read: the list ends before it, because "
                     "there is no section Task_3"}},
        ProblemCase{"NumberWithLeadingZero",
                    "[Task_3]",
                    "[Task_3]\nScriptName=Main\n[Task_04]",
                    {"! [Task_04] section Task_04: never read: list numbers are written without "
                     "leading zeros"}},
        ProblemCase{"LineWithoutKey",
                    "Name=Fill\n",
                    "Name=Fill\nstray words\n",
                    {"! [Task_1] line stray words: not a key"}},
        ProblemCase{"MissingQuery",
                    "Name=Fill",
                    "Name=Nothing",
                    {"! [Task_1] query Nothing: is missing: ", "no stored query 'Nothing'"}},
        ProblemCase{"QueryDoesNotPrepare",
                    "Name=Fill",
                    "Name=Bad",
                    {"! [Task_1] query Bad: does not prepare: ", "no such table: nosuch"}},
        ProblemCase{"MissingProgram",
                    "{dir}/export.sh",
                    "{dir}/gone.sh",
                    {"! [Task_2] program {dir}/gone.sh: cannot be started: No such file"}},
        ProblemCase{"ProgramNotExecutable",
                    "{dir}/export.sh",
                    "{dir}/plain.sh",
                    {"! [Task_2] program {dir}/plain.sh: cannot be started: not executable"}},
        ProblemCase{"ProgramIsAFolder",
                    "{dir}/export.sh",
                    "{dir}",
                    {"! [Task_2] program {dir}: cannot be started: it is a directory"}},
        ProblemCase{"RelativeProgramIsLookedForBesideTheLibrary",
                    "{dir}/export.sh",
                    "no-such-tool",
                    {"! [Task_2] program {lib}/no-such-tool: cannot be started"}},
        ProblemCase{"OpenQuote",
                    "{dir}/export.sh --all",
                    "\"{dir}/export.sh --all",
                    {"! [Task_2] program: ", "quote"}},
        ProblemCase{"ClassNotRegistered",
                    "ZEPPROC.Application",
                    "Nobody.Plugin",
                    {"! [AfterCommitTask_1] plugin class Nobody.Plugin: cannot be created: the "
                     "class is not registered"}},
        ProblemCase{"ProcedureNotInScript",
                    "ScriptName=Main",
                    "ScriptName=Other",
                    {"! [Task_3] script procedure Other: not declared in the script file"}},
        ProblemCase{"ScriptLanguageUnknown",
                    "ScriptLanguage=JScript",
                    "ScriptLanguage=Perl",
                    {"! [script file] script file {dir}/job.js: does not compile as Perl"}},
        ProblemCase{"ScriptTimeOutNotANumber",
                    "ScriptName=Main",
                    "ScriptName=Main\nScriptTimeOut=soon",
                    {"! [Task_3] script procedure Main: ScriptTimeOut is not a number"}},
        ProblemCase{"LinkSourceMissing",
                    "{dir}/next.db",
                    "{dir}/gone.db",
                    {"! [NonDSNLink_1] linked table Orders: cannot be re-pointed: ",
                     "source file '{dir}/gone.db'", "wanted: ;DATABASE={dir}/gone.db;PWD=***"}},
        ProblemCase{"LinkSourceWithoutTheTable",
                    "{dir}/next.db",
                    "{dir}/empty.db",
                    {"! [NonDSNLink_1] linked table Orders: cannot be re-pointed: "}},
        ProblemCase{
            "LinkToALocalTable",
            "TableName=Orders",
            "TableName=t",
            {"! [NonDSNLink_1] linked table t: cannot be re-pointed: ", "it is a local table"}},
        ProblemCase{"LinkNamesNoTable",
                    "TableName=Orders",
                    "TableName=Nowhere",
                    {"! [NonDSNLink_1] linked table Nowhere: cannot be re-pointed: ",
                     "no table 'Nowhere'"}},
        ProblemCase{"BadBooleanInATask",
                    "Name=Fill\n",
                    "Name=Fill\nContinueOnError=Maybe\n",
                    {"! [Task] task list Task: cannot be read: ", "'Maybe' is not a Boolean"}},
        ProblemCase{"SettingThatStopsTheRun",
                    "ScriptLanguage=JScript",
                    "ScriptLanguage=JScript\nScriptTimeOut=soon",
                    {"! [Define] settings: the run stops at them: "}},
        ProblemCase{"CompactionFileMissing",
                    "File={dir}/work.db",
                    "File={dir}/gone.db",
                    {"! [AutoCompact_1] file {dir}/gone.db: cannot be compacted"}},
        ProblemCase{"DatabaseMissing",
                    "Database={dir}/work.db",
                    "Database={dir}/none.db",
                    {"! [Define] database {dir}/none.db: does not open: ", "none.db"}},
        ProblemCase{
            "DatabaseNotSQLite",
            "Database={dir}/work.db",
            "Database={dir}/junk.db",
            {"! [Define] database {dir}/junk.db: does not open: ", "file is not a database"}}),
    [](const testing::TestParamInfo<ProblemCase>& p) { return std::string(p.param.name); });

// The run follows the rows of tblLinkedTableDefs before the link sections.
TEST_F(CheckCommand, RowsOfTheRelinkTableAreLookedAtToo) {
  // Three rows for Orders, numbered from 1 in the report: the current target (up to date), next.db
  // (would be re-pointed) and the missing gone.db with a password (cannot be re-pointed). Only the
  // third is a problem, giving status 1. The table is added before Check takes its snapshot.
  Sqlite(File("work.db"),
         "CREATE TABLE tblLinkedTableDefs(TableName TEXT, Connect TEXT);"
         "INSERT INTO tblLinkedTableDefs VALUES ('Orders', ';DATABASE=" +
             File("orders.db") + "'), ('Orders', ';DATABASE=" + File("next.db") +
             "'), ('Orders', ';DATABASE=" + File("gone.db") + ";PWD=hush')");
  Outcome out = Check(kGoodDefinition);
  EXPECT_EQ(out.status, 1) << out.out;
  EXPECT_THAT(out.out, HasSubstr("  [tblLinkedTableDefs row 1 (TableName 'Orders')] linked table "
                                 "Orders: up to date"));
  EXPECT_THAT(out.out, HasSubstr("  [tblLinkedTableDefs row 2 (TableName 'Orders')] linked table "
                                 "Orders: would be re-pointed"));
  EXPECT_THAT(out.out, HasSubstr("! [tblLinkedTableDefs row 3 (TableName 'Orders')] linked table "
                                 "Orders: cannot be re-pointed: "));
  // Row 3 carries the password, and it must not show in its line either.
  EXPECT_THAT(out.out, Not(HasSubstr("hush")));
}

// VBScript, the default language: the script file is job.vbs, procedures
// are found without regard to case, and its top-level code is not run.
TEST_F(CheckCommand, AVBScriptFileInTheDefaultLanguageIsReadToo) {
  // Only job.vbs remains, the script file for the default language.
  fs::remove(File("job.js"));
  // "main" is lower case while ScriptName is Main, to prove procedures match without regard to
  // case. The top-level Err.Raise would fail the run if the check executed it.
  WriteFile(File("job.vbs"), "Function main()\n  main = True\nEnd Function\nErr.Raise 5\n");
  // Without a ScriptLanguage key the default language applies.
  std::string definition = Replaced(kGoodDefinition, "ScriptLanguage=JScript\n", "");
  Outcome out = Check(definition);
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  // The file compiles but declares no Main, so Task_3's procedure is reported missing.
  WriteFile(File("job.vbs"), "Function Other()\nEnd Function\n");
  out = Check(definition);
  EXPECT_EQ(out.status, 1) << out.out;
  EXPECT_THAT(out.out, HasSubstr("Main"));
  // An unterminated function, so the file does not compile.
  WriteFile(File("job.vbs"), "Function Main(\n");
  out = Check(definition);
  EXPECT_EQ(out.status, 1) << out.out;
  EXPECT_THAT(out.out, HasSubstr("does not compile"));
}

TEST_F(CheckCommand, WithoutADatabaseTheChecksThatNeedItSaySo) {
  // The "\nLogFile" anchor limits the change to the Database line and leaves [AutoCompact_1]
  // File={dir}/work.db as it is.
  Outcome out =
      Check(Replaced(kGoodDefinition, "{dir}/work.db\nLogFile", "{dir}/none.db\nLogFile"));
  EXPECT_EQ(out.status, 1);
  // Two leading blanks instead of "!" mark an item that is not a problem in itself; only the
  // database is one.
  EXPECT_THAT(out.out, HasSubstr("  [Task_1] query Fill: not checked: the working database did "
                                 "not open"));
  EXPECT_THAT(out.out, HasSubstr("  [NonDSNLink_1] linked table Orders: not checked"));
}

// Three broken script files in turn: absent, a FIFO and unbalanced JScript. Each one fails the
// check without making it wait.
TEST_F(CheckCommand, ScriptFileThatIsMissingOrDoesNotCompile) {
  fs::remove(File("job.js"));
  Outcome out = Check(kGoodDefinition);
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.out,
              HasSubstr("! [script file] script file " + File("job.js") + ": cannot be read"));
  // A procedure cannot be looked up in a file that was not read, so it is marked as not checked.
  EXPECT_THAT(out.out, HasSubstr("[Task_3] script procedure Main: not checked"));

  // A FIFO is not opened (that would wait for a writer).
  ASSERT_EQ(mkfifo(File("job.js").c_str(), 0644), 0);
  out = Check(kGoodDefinition);
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.out,
              HasSubstr("! [script file] script file " + File("job.js") + ": cannot be read"));
  // The FIFO goes before WriteFile; opening a FIFO for writing would wait for a reader.
  fs::remove(File("job.js"));

  // The closing brace of Main is missing.
  WriteFile(File("job.js"), "function Main() { return true;\n");
  out = Check(kGoodDefinition);
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.out, HasSubstr("! [script file] script file " + File("job.js") +
                                 ": does not compile as JScript: "));
}

// The same findings as one JSON object: a header with ok and problems, then one item per finding
// with its group, where, subject, outcome and problem fields. A link item adds current and wanted.
TEST_F(CheckCommand, JsonCarriesTheSameFindings) {
  Outcome good = Check(kGoodDefinition, {"--json"});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_THAT(good.out, HasSubstr("{\"definition_file\":\"" + File("job.ini") +
                                  "\",\"ok\":true,\"problems\":0,\"items\":["));
  EXPECT_THAT(good.out, HasSubstr("{\"group\":\"link\",\"where\":\"NonDSNLink_1\",\"subject\":"
                                  "\"linked table Orders\",\"outcome\":\"would be re-pointed\","
                                  "\"problem\":false,\"current\":\";DATABASE=" +
                                  File("orders.db") +
                                  "\",\"wanted\":\";DATABASE=" + File("next.db") + ";PWD=***\"}"));
  // The last four characters show that the items array closes on a line of its own and that the
  // output ends with a newline.
  EXPECT_EQ(good.out.substr(good.out.size() - 4), "\n]}\n");

  // The stored name becomes Quo\te, with the quotes around the value dropped and the backslash
  // kept. JSON writes that backslash doubled, and it is the only problem.
  Outcome bad = Check(Replaced(kGoodDefinition, "Name=Fill", "Name=\"Quo\\te\""), {"--json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr("\"ok\":false,\"problems\":1,"));
  EXPECT_THAT(bad.out, HasSubstr("\"subject\":\"query Quo\\\\te\",\"outcome\":\"is missing: "));
  EXPECT_THAT(bad.out, Not(HasSubstr("hush")));
}

TEST_F(CheckCommand, AnotherSectionNameChoosesTheMainList) {
  // "[Task_" matches the three task sections but not "[AfterCommitTask_1]", where the bracket
  // comes before "After".
  Outcome out = Check(Replaced(kGoodDefinition, "[Task_", "[Nightly_"), {"--section", "Nightly"});
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_THAT(out.out, HasSubstr("[Nightly_1] query Fill: prepares"));
}

// A definition file that cannot be checked at all: exit status 2, a message
// that names the file, nothing on stdout, nothing changed.
TEST_F(CheckCommand, UnusableDefinitionFilesStopTheCheck) {
  // The length 22 is given so that the NUL and the two control bytes after "[Define]\nDatabase=x"
  // (19 characters) stay in the file.
  WriteFile(File("binary.ini"), std::string("[Define]\nDatabase=x\0\1\2", 22));
  // A folder whose name looks like a definition file.
  fs::create_directory(File("folder.ini"));
  {
    // Sparse: larger than the reader takes, without writing that much. In a
    // folder of its own, which the snapshots do not read.
    fs::create_directory(File("big"));
    WriteFile(File("big/huge.ini"), "[Define]\n");
    // 64 << 20 is 67108864; one byte more gives the 67108865 of the expected message. resize_file
    // extends the file without writing those bytes.
    fs::resize_file(File("big/huge.ini"), (uintmax_t{64} << 20) + 1);
  }
  // Lets the clock move past the times of the files just made, as SetUp does.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {File("missing.ini"), "No such file or directory"},
      {File("folder.ini"), "it is a folder"},
      {File("binary.ini"), "it is not a text file"},
      {File("big/huge.ini"), "it is 67108865 bytes long, more than the 67108864 bytes"},
      {"/dev/null", "it is not a regular file"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    auto before = Snapshot(dir_);
    // Called directly rather than through Check, which would write and check job.ini instead.
    Outcome out = Zepproc({"check", file});
    ExpectSame(before, Snapshot(dir_));
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_THAT(out.err,
                HasSubstr("zepproc: cannot check the definition file '" + file + "': " + reason));
  }
  // Without a definition file the command line itself is wrong, which is exit status 64.
  Outcome usage = Zepproc({"check"});
  EXPECT_EQ(usage.status, 64);
}

// Starts the sqlite3 command with `args` in the background; its pid, or -1.
pid_t StartSqlite(std::vector<std::string> args) {
  // The program name also becomes argv[0]. posix_spawnp looks it up in PATH.
  args.insert(args.begin(), "sqlite3");
  std::vector<char*> argv;
  // The pointers refer to the strings of `args`, which is a copy owned by this call and outlives
  // the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No file actions, so the child shares this process's stdin, stdout and stderr. The caller must
  // reap it with waitpid.
  return posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Another program holds the database's write lock through a whole
// transaction: the check waits no longer than the engine's busy wait, says
// so naming the file, and the other program's transaction is not disturbed.
TEST_F(CheckCommand, ADatabaseLockedByAWriterIsReportedWithoutAHang) {
  // Written without Check: the other program's journal changes the folder, so no snapshot
  // comparison is made here.
  WriteFile(File("job.ini"), Replaced(kGoodDefinition, "{dir}", dir_));
  std::string db = File("work.db");
  // sqlite3 runs each argument in turn. BEGIN EXCLUSIVE takes the write lock, the INSERT writes
  // into the rollback journal, and the sleep keeps the transaction open for 10 s, after which
  // sqlite3 ends without a COMMIT.
  pid_t locker =
      StartSqlite({db, "BEGIN EXCLUSIVE", "INSERT INTO t VALUES (42)", ".shell sleep 10"});
  ASSERT_GT(locker, 0);
  // Polls for up to 200 × 10 ms = 2 s. The journal's presence shows the transaction has begun
  // writing.
  for (int i = 0; i < 200 && !fs::exists(db + "-journal"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(db + "-journal")) << "the other program did not take its lock";
  auto start = std::chrono::steady_clock::now();
  Outcome out = Zepproc({"check", File("job.ini")});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.out, HasSubstr("! [Define] database " + db + ": does not open: "));
  EXPECT_THAT(out.out, HasSubstr("database is locked"));
  // The busy wait is 2 s; the rest is room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(8)) << "waited for the other program";
  int status = 0;
  // Waits out the locker's 10 s so the lock is gone before the table is counted.
  ASSERT_EQ(waitpid(locker, &status, 0), locker);
  // The other program never committed: nothing of its transaction stays.
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM t"), "0\n");
}

// A writer that was killed in the middle of its transaction left its
// journal: the check names it and leaves both files as they are (a run,
// which opens the database for writing, rolls the transaction back first).
TEST_F(CheckCommand, AJournalLeftByAKilledWriterIsNamedAndLeftAlone) {
  // The writer is killed with its transaction open, so the check finds a journal that a run would
  // first have to roll back. Check's snapshots prove that neither the database nor the journal is
  // touched.
  std::string db = File("work.db");
  pid_t writer =
      StartSqlite({db, "PRAGMA cache_size=1", "BEGIN",
                   "INSERT INTO t SELECT value FROM generate_series(1, 20000)", ".shell sleep 30"});
  ASSERT_GT(writer, 0);
  // Polls for up to 500 × 10 ms = 5 s for a journal that exists and is not empty.
  for (int i = 0; i < 500 && !(fs::exists(db + "-journal") && fs::file_size(db + "-journal") > 0);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the insert runs on
  // SIGKILL gives sqlite3 no chance to roll back or delete its journal on the way out.
  ASSERT_EQ(kill(writer, SIGKILL), 0);
  int status = 0;
  // Reaps the killed writer so that nothing of it still runs while the check looks at the files.
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(fs::exists(db + "-journal"));

  Outcome out = Check(kGoodDefinition);
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.out, HasSubstr("! [Define] database " + db + ": does not open: "));
  EXPECT_THAT(out.out, HasSubstr("the journal '" + db + "-journal' is there"));
}

}  // namespace
}  // namespace zep::test
