// How a run of `zepproc run` ends, seen in three places at once: the lines
// of the run log, the exit status of the real command, and the JSON report
// (--report); and the working database, which holds all of a list or none
// of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "test_util.h"

namespace zep::test {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// This is the Define section most cases share. The cases about opening the database write their
// own section instead.
constexpr const char* kDefine =
    "[Define]\nLogFile=run.log\nDatabase=w.db\nScriptLanguage=JScript\n";

// The constructor runs before each test. It gives w.db the table t, the stored query AddOne (which
// adds one row) and BadColumn (which names a column t lacks), and writes the script functions that
// ScriptName tasks call.
class RunOutcome : public testing::Test {
 protected:
  RunOutcome() {
    Sqlite(dir_.File("w.db"),
           "CREATE TABLE t(v INTEGER);"
           "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
           "INSERT INTO zep_querydefs VALUES ('AddOne', 'INSERT INTO t VALUES (1)'),"
           " ('BadColumn', 'INSERT INTO t(nope) VALUES (1)')");
    // Slow spins for about 700 ms, so task 2 is still running when the Escape test sees it start
    // and presses the key.
    WriteFile(dir_.File("f.js"),
              "function Good() { return true; }\n"
              "function Nope() { return false; }\n"
              "function Throws() { throw new Error('boom'); }\n"
              "function Slow() { var end = new Date().getTime() + 700;\n"
              "  while (new Date().getTime() < end) {} return true; }\n");
  }

  // The definition is rewritten to f.ini on every call, and a report to r.json is always
  // requested. Any extra arguments go after these.
  Outcome Run(const std::string& ini, std::vector<std::string> more = {}) {
    WriteFile(dir_.File("f.ini"), ini);
    std::vector<std::string> args{"run", "f.ini", "--progress", "none", "--report", "r.json"};
    args.insert(args.end(), more.begin(), more.end());
    return Zepproc(args, ChildSetup{dir_.path(), {}});
  }
  // json::parse throws on text that is not a single JSON document, so a truncated or missing
  // report fails the test here.
  json Report() const { return json::parse(ReadFile(dir_.path() / "r.json")); }
  // The log's lines without their time stamps.
  std::vector<std::string> LogMessages() const {
    // For example, the log text "\r\n[T] Starting...\r\n" gives the lines "" and "Starting...". A
    // final CRLF adds no empty line, because begin then equals the size.
    std::vector<std::string> lines;
    std::string text = ReadFile(dir_.path() / "run.log");
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find("\r\n", begin);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(begin, end - begin);
      if (!line.empty() && line[0] == '[') line = line.substr(line.find("] ") + 2);
      lines.push_back(line);
      begin = end + 2;
    }
    return lines;
  }
  std::string Rows() const { return Sqlite(dir_.File("w.db"), "SELECT count(*) FROM t"); }

  TempDir dir_;
};

// Each line of `wanted` starts a line of `lines`, in this order.
void ExpectLinesInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& wanted) {
  size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && lines[at].rfind(w, 0) != 0) ++at;
    EXPECT_LT(at, lines.size()) << "no line starting \"" << w << "\" in order in the log:\n"
                                << testing::PrintToString(lines);
    // The check stops at the first missing line, so one absent line does not cause a failure for
    // every later one.
    if (at == lines.size()) return;
    ++at;
  }
}

// The phase record of a task list.
const json& ListOf(const json& report, const std::string& list) {
  // The first "tasks" phase whose list matches is returned, so the main list and the after-commit
  // list are told apart by name.
  for (const json& p : report["phases"]) {
    if (p["phase"] == "tasks" && p["list"] == list) return p;
  }
  // After the failure is recorded, a static empty object gives the caller a reference that stays
  // valid.
  static const json none = json::object();
  ADD_FAILURE() << "no phase for the list " << list;
  return none;
}

TEST_F(RunOutcome, EveryBrokenRunSaysWhatWentWrong) {
  struct Case {
    const char* what;
    std::string ini;
    int status;
    std::vector<std::string> log;  // lines (their starts), in order
    const char* outcome;           // the report's
    const char* rows;              // rows of t after the run: all of a list or none
    const char* err;               // on stderr
    // This optional extra check on the report runs only when it is set.
    std::function<void(const json&)> check = nullptr;
  };
  // This pair of tasks is added to the cases whose run stops before any task list runs, so their
  // rows stay at 0.
  const std::string two_adds = "[Task_1]\nName=AddOne\n[Task_3]\nName=AddOne\n";
  const Case cases[] = {
      {"a typo in a query name",
       std::string(kDefine) +
           "[Task_1]\nName=AddOne\n[Task_2]\nName=AddOen\n[Task_3]\nName=AddOne\n",
       3,
       {"Start Task 2: AddOen",
        "Task 2 failed : AddOen : error -2147221502 : Task 'AddOen' cannot be processed. Item "
        "not found in this collection",
        "Rolled back : the tasks of 'Task', none of them was committed",
        "Stopped by an error : error -2147221502 : "},
       "rolled back",
       "0\n",
       "the task list 'Task' was rolled back at task 2 (AddOen)",
       [](const json& r) {
         // The list reports all three tasks: the one after the failure shows as "not run" rather
         // than being left out.
         const json& tasks = ListOf(r, "Task")["tasks"];
         ASSERT_EQ(tasks.size(), 3u);
         EXPECT_EQ(tasks[0]["outcome"], "done");
         EXPECT_EQ(tasks[0]["records_affected"], 1);
         EXPECT_EQ(tasks[1]["outcome"], "failed");
         EXPECT_EQ(tasks[1]["error"]["number"], -2147221502);
         EXPECT_EQ(tasks[1]["error"]["source"], "ZEPPROC.Task.Process");
         EXPECT_THAT(tasks[1]["error"]["description"].get<std::string>(), HasSubstr(", 3265"));
         EXPECT_EQ(tasks[2]["outcome"], "not run");
       }},
      {"a typo in a column name",
       std::string(kDefine) + "[Task_1]\nName=AddOne\n[Task_2]\nName=BadColumn\n",
       3,
       {"Task 2 failed : BadColumn : error -2147221502 : ", "Rolled back : "},
       "rolled back",
       "0\n",
       "rolled back at task 2 (BadColumn)",
       [](const json& r) {
         // The database's own message, with the missing column's name, reaches the report.
         EXPECT_THAT(ListOf(r, "Task")["tasks"][1]["error"]["description"].get<std::string>(),
                     HasSubstr("no column named nope, 3146"));
       }},
      {"a program that is not there",
       std::string(kDefine) + "[Task_1]\nName=AddOne\n[Task_2]\nEXEName=no-such-program-here\n",
       3,
       {"Task 2 failed : no-such-program-here : error -2147221502 : ", "Rolled back : "},
       "rolled back",
       "0\n",
       "rolled back at task 2 (no-such-program-here)",
       [](const json& r) { EXPECT_EQ(ListOf(r, "Task")["tasks"][1]["kind"], "EXE"); }},
      {"a script error",
       std::string(kDefine) + "[Task_1]\nName=AddOne\n[Task_2]\nScriptName=Throws\n",
       3,
       {"Task 2 failed : Throws : error -2147221502 : ", "Rolled back : "},
       "rolled back",
       "0\n",
       "rolled back at task 2 (Throws)",
       [](const json& r) {
         // The message thrown by the script is carried into the error's description.
         EXPECT_THAT(ListOf(r, "Task")["tasks"][1]["error"]["description"].get<std::string>(),
                     HasSubstr("boom"));
       }},
      {"a script that does not answer true",
       std::string(kDefine) + "[Task_1]\nName=AddOne\n[Task_2]\nScriptName=Nope\n",
       3,
       {"Task 2 failed : Nope : the task answered false",
        "Rolled back : ", "Finished, not everything was committed : 'Task' rolled back at task 2"},
       "rolled back",
       "0\n",
       "rolled back at task 2 (Nope)",
       [](const json& r) {
         // A false answer is a failure with no error object, unlike a script that throws.
         const json& task = ListOf(r, "Task")["tasks"][1];
         EXPECT_EQ(task["outcome"], "failed");
         EXPECT_EQ(task["kind"], "Script");
         EXPECT_TRUE(task["error"].is_null());
       }},
      {"an error excused by ContinueOnError",
       std::string(kDefine) +
           "[Task_1]\nName=AddOne\n[Task_2]\nName=AddOen\nContinueOnError=True\n[Task_3]\nName="
           "AddOne\n",
       0,
       {"Task 2 error excused by ContinueOnError : AddOen : error -2147221502 : ", "Finished !"},
       "committed",
       "2\n",
       "",
       [](const json& r) {
         // The excused task stays in the report as "excused", and tasks 1 and 3 both commit, which
         // gives the expected 2 rows.
         const json& tasks = ListOf(r, "Task")["tasks"];
         EXPECT_EQ(tasks[1]["outcome"], "excused");
         EXPECT_EQ(tasks[2]["outcome"], "done");
         EXPECT_EQ(ListOf(r, "Task")["outcome"], "committed");
       }},
      {"a database that does not open",
       "[Define]\nLogFile=run.log\nDatabase=missing.db\n" + two_adds,
       2,
       {"Opening Database : missing.db", "Could not open the database : missing.db : error 3024 : ",
        "Stopped by an error : error 91 : Object variable or With block variable not set: no "
        "database is open (Application.Workspace): the database 'missing.db' could not be "
        "opened: error 3024 : Could not find file"},
       "error",
       "0\n",
       "the database 'missing.db' did not open (error 3024",
       [](const json& r) {
         // The report's phases run in order: opening the database first, then links, then the task
         // lists.
         EXPECT_EQ(r["phases"][0]["phase"], "open database");
         EXPECT_EQ(r["phases"][0]["outcome"], "failed");
         EXPECT_EQ(r["phases"][0]["error"]["number"], 3024);
       }},
      {"a misspelt Database key",
       "[Define]\nLogFile=run.log\nDatabse=w.db\n" + two_adds,
       2,
       {"Could not open the database :  : error 3044 : The key \"Database\" of the section "
        "\"Define\" is missing or empty in f.ini"},
       "error",
       "0\n",
       "The key \"Database\" of the section \"Define\" is missing or empty"},
      {"a linked file that is not there",
       std::string(kDefine) + "[NonDSNLink_1]\nTableName=src\nConnect=;DATABASE=gone.db\n" +
           two_adds,
       5,
       {"Start : External link updates", "Start External Link : src",
        "Stopped at link 1 of 1 : src : error -2147221503 : The connection for external table "
        "'src' cannot be changed",
        "Stopped by an error : error -2147221503"},
       "stopped by links",
       "0\n",
       "the link phase stopped the run at link 1",
       [](const json& r) {
         // The run stops in the link phase, so no tasks phase follows it.
         const json& links = r["phases"][1];
         EXPECT_EQ(links["phase"], "links");
         EXPECT_EQ(links["outcome"], "failed");
         ASSERT_EQ(links["links"].size(), 1u);
         EXPECT_EQ(links["links"][0]["outcome"], "failed");
         EXPECT_EQ(links["links"][0]["connect"], ";DATABASE=gone.db");
         EXPECT_EQ(r["phases"].size(), 2u) << "no task list ran";
       }},
      {"an after-commit list that fails",
       std::string(kDefine) + "[Task_1]\nName=AddOne\n[AfterCommitTask_1]\nName=AddOen\n",
       6,
       {"End : Tasks Process", "Task 1 failed : AddOen : ",
        "Rolled back : the tasks of 'AfterCommitTask', none of them was committed"},
       "rolled back",
       "1\n",
       "the main task list was committed, but the after-commit list 'AfterCommitTask' failed at "
       "task 1 (AddOen)",
       [](const json& r) {
         // The main list's one row stays committed while the after-commit list rolls back, so rows
         // is 1 and the status is 6.
         EXPECT_EQ(ListOf(r, "Task")["outcome"], "committed");
         EXPECT_EQ(ListOf(r, "AfterCommitTask")["outcome"], "rolled back");
       }},
  };
  // The link of the working database that the link case re-points.
  Sqlite(dir_.File("a.db"), "CREATE TABLE src(x INTEGER)");
  // This is set once before the loop, so every case runs against a w.db that has this link. Only
  // the link case's definition asks to re-point it.
  Outcome linked =
      Zepproc({"link", "set", "w.db", "src", ";DATABASE=a.db", "src"}, ChildSetup{dir_.path(), {}});
  ASSERT_EQ(linked.status, 0) << linked.err;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log, the report and the rows are cleared for each case, so nothing left by an earlier
    // case can make a check pass.
    std::filesystem::remove(dir_.File("run.log"));
    std::filesystem::remove(dir_.File("r.json"));
    Sqlite(dir_.File("w.db"), "DELETE FROM t");
    Outcome o = Run(c.ini);
    EXPECT_EQ(o.status, c.status) << o.err;
    ExpectLinesInOrder(LogMessages(), c.log);
    // A failed run never logs "Finished !" and must explain itself on stderr. A successful run
    // writes nothing to stderr.
    if (c.status != 0) {
      EXPECT_THAT(LogMessages(), Not(testing::Contains("Finished !")));
      EXPECT_THAT(o.err, HasSubstr(c.err));
      // The summary is the last line on stderr and says where the log is.
      EXPECT_THAT(o.err, HasSubstr("the run log is " + dir_.File("run.log") + "\n"));
    } else {
      EXPECT_EQ(o.err, "");
    }
    json r = Report();
    EXPECT_EQ(r["outcome"], c.outcome);
    EXPECT_EQ(r["definition_file"], "f.ini");
    if (c.check) c.check(r);
    EXPECT_EQ(Rows(), c.rows);

    // Without --report the command keeps only the tasks that went wrong;
    // its status and summary stay the same.
    Sqlite(dir_.File("w.db"), "DELETE FROM t");
    // The same definition runs again, now without --report.
    Outcome plain = Zepproc({"run", "f.ini", "--progress", "none"}, ChildSetup{dir_.path(), {}});
    EXPECT_EQ(plain.status, c.status) << plain.err;
    if (c.status != 0) {
      EXPECT_THAT(plain.err, HasSubstr(c.err));
      EXPECT_THAT(plain.err, HasSubstr("the run log is " + dir_.File("run.log") + "\n"));
    } else {
      EXPECT_EQ(plain.err, "");
    }
    EXPECT_EQ(Rows(), c.rows);
  }
}

// Another connection holds the write lock for the whole run: the list's
// transaction cannot begin once the busy time is out, so no task runs and
// the error reaches the command.
TEST_F(RunOutcome, ALockedDatabaseStopsTheRunWithItsError) {
  // This second connection takes the write lock with BEGIN IMMEDIATE and holds it until after Run
  // returns. Releasing it any earlier would let the run commit.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("w.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (7)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  Outcome o = Run(std::string(kDefine) + "[Task_1]\nName=AddOne\n");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_THAT(o.err, HasSubstr("the run ended with an error (error 3050: Could not lock file"));
  ExpectLinesInOrder(LogMessages(), {"Start : Process Tasks...",
                                     "Stopped by an error : error 3050 : Could not lock file"});
  json r = Report();
  EXPECT_EQ(r["outcome"], "error");
  EXPECT_EQ(ListOf(r, "Task")["outcome"], "error");
  EXPECT_EQ(ListOf(r, "Task")["error"]["number"], 3050);
  // The lock is hit before the list is built, so the report lists no tasks.
  EXPECT_TRUE(ListOf(r, "Task")["tasks"].empty()) << "the list was never built";
  EXPECT_EQ(Rows(), "0\n");
}

// A person presses Escape in the terminal view while task 2 of 3 runs: task 3
// is cancelled, tasks 1 and 2 are committed.
TEST_F(RunOutcome, EscapeInTheTerminalCancelsAndSaysWhatWasCommitted) {
  // Task 2 is the slow script, so the cancel lands between an already-run task 1 and a
  // still-waiting task 3.
  WriteFile(dir_.File("f.ini"), std::string(kDefine) +
                                    "[Task_1]\nName=AddOne\n[Task_2]\nScriptName=Slow\n"
                                    "[Task_3]\nName=AddOne\n");
  std::string program = (BinaryDir() / "zepproc").string();
  int master = -1;
  // forkpty gives the child a terminal, which --progress terminal needs in order to read keys. The
  // child exits with 120 or 121 if chdir or exec fails, so setup failures show up as their own
  // statuses.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.path().c_str()) != 0) _exit(120);
    execl(program.c_str(), program.c_str(), "run", "f.ini", "--progress", "terminal", "--report",
          "r.json", static_cast<char*>(nullptr));
    _exit(121);
  }
  // Escape once task 2 has started; the output is read all along so that
  // the child never waits on a full terminal.
  bool pressed = false;
  std::string screen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int wstatus = 0;
  for (;;) {
    // Each poll waits at most 20 ms, so the loop also checks the log and the child's state at that
    // pace.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, static_cast<size_t>(n));
    }
    // The key is pressed only once the log shows that task 2 has started, and only once in all.
    if (!pressed && std::filesystem::exists(dir_.File("run.log")) &&
        ReadFile(dir_.path() / "run.log").find("Start Task 2: Slow") != std::string::npos) {
      // "\x1b" is the single Escape byte.
      ASSERT_EQ(write(master, "\x1b", 1), 1);
      pressed = true;
    }
    // WNOHANG keeps the loop going until the child has exited.
    if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
    // A hung child is killed and reaped before the failure, so no process outlives the test.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      FAIL() << "the run did not end:\n" << screen;
    }
  }
  close(master);
  ASSERT_TRUE(pressed);
  ASSERT_TRUE(WIFEXITED(wstatus));
  // A cancelled run exits with 4.
  EXPECT_EQ(WEXITSTATUS(wstatus), 4) << screen;
  ExpectLinesInOrder(LogMessages(), {"End Task 2: Slow",
                                     "Cancelled at task 3 of 3 of 'Task' : the tasks before it "
                                     "were committed",
                                     "End : Tasks Process",
                                     "Finished, not everything was committed : 'Task' cancelled "
                                     "at task 3 of 3"});
  json r = Report();
  EXPECT_EQ(r["outcome"], "cancelled");
  const json& tasks = ListOf(r, "Task")["tasks"];
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[1]["outcome"], "done");
  EXPECT_EQ(tasks[2]["outcome"], "cancelled");
  // Task 1 adds the only row, task 2's script adds none, and task 3 was cancelled, so the count is
  // 1.
  EXPECT_EQ(Rows(), "1\n") << "the task before the cancel is committed";
  EXPECT_THAT(screen, HasSubstr("cancelled at task 3 of 3 of 'Task'"));
}

// What a successful run writes to its log is the same, byte for byte, with
// the report on or off, and the same as it always was.
TEST_F(RunOutcome, ASuccessfulRunLogsExactlyWhatItAlwaysDid) {
  // Each run adds two rows: one from the main list and one from the after-commit list.
  const std::string ini = std::string(kDefine) +
                          "[Task_1]\nName=AddOne\nContinueOnError=True\n[Task_2]\nScriptName=Good\n"
                          "[AfterCommitTask_1]\nName=AddOne\n";
  // Time stamps, the start line's text and dash rules of any length are replaced with fixed text,
  // so only the message lines are compared exactly.
  auto normalized = [this] {
    std::string text = ReadFile(dir_.path() / "run.log");
    text = std::regex_replace(text, std::regex(R"(\[[^\]\r\n]*\] )"), "[T] ");
    text =
        std::regex_replace(text, std::regex(R"(Logging Started : [^\r]*)"), "Logging Started : T");
    return std::regex_replace(text, std::regex(R"(\n-+\r)"), "\n---\r");
  };
  const std::string expected =
      "\r\n---\r\nLogging Started : T\r\n---\r\n"
      "[T] Starting...\r\n"
      "[T] Opening Database : w.db\r\n"
      "[T] Database Opened !\r\n"
      "[T] Start : External link updates\r\n"
      "[T] End : External link updates\r\n"
      "[T] Start : Process Tasks...\r\n"
      "[T] Start Task 1: AddOne\r\n"
      "[T] End Task 1: AddOne\r\n"
      "[T] Start Task 2: Good\r\n"
      "[T] End Task 2: Good\r\n"
      "[T] End : Tasks Process\r\n"
      "[T] Start : Process Tasks...\r\n"
      "[T] Start Task 1: AddOne\r\n"
      "[T] End Task 1: AddOne\r\n"
      "[T] End : Tasks Process\r\n"
      "[T] Finished !\r\n";
  for (bool report : {false, true}) {
    SCOPED_TRACE(report ? "with --report" : "without --report");
    // The log is removed before each run, so each comparison sees the log of that run alone.
    std::filesystem::remove(dir_.File("run.log"));
    WriteFile(dir_.File("f.ini"), ini);
    std::vector<std::string> args{"run", "f.ini", "--progress", "none"};
    if (report) args.insert(args.end(), {"--report", "r.json"});
    Outcome o = Zepproc(args, ChildSetup{dir_.path(), {}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(normalized(), expected);
  }
  // t is not cleared between the two runs, so 2 + 2 gives 4 rows. The report is the one written by
  // the second run.
  EXPECT_EQ(Report()["outcome"], "committed");
  EXPECT_EQ(Rows(), "4\n");
}

TEST_F(RunOutcome, AReportThatCannotBeWrittenStopsTheCommandBeforeTheRun) {
  WriteFile(dir_.File("f.ini"), std::string(kDefine) + "[Task_1]\nName=AddOne\n");
  // Neither target can be written as a file, so each must be refused before the run starts.
  for (std::string target : {dir_.File("no/such/folder/r.json"), dir_.File("")}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(dir_.File("run.log"));
    Outcome o = Zepproc({"run", "f.ini", "--progress", "none", "--report", target},
                        ChildSetup{dir_.path(), {}});
    EXPECT_EQ(o.status, 2);
    EXPECT_THAT(o.err, HasSubstr("Cannot write the report file " + target));
    // The absent log shows that the report path is checked before the run begins.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("run.log"))) << "the run did not start";
    EXPECT_EQ(Rows(), "0\n");
  }
}

TEST_F(RunOutcome, AnOldReportIsReplacedWhole) {
  // The stale file is 100000 bytes, far longer than the new report. Any byte of it left after the
  // new document would make json::parse throw.
  WriteFile(dir_.File("r.json"), std::string(100000, 'x'));
  Outcome o = Run(std::string(kDefine) + "[Task_1]\nName=AddOne\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Report()["outcome"], "committed") << "no old byte is left after the document";
}

TEST_F(RunOutcome, TheReportGoesToStandardOutputForADash) {
  WriteFile(dir_.File("f.ini"), std::string(kDefine) + "[Task_1]\nName=AddOne\n");
  Outcome o =
      Zepproc({"run", "f.ini", "--progress", "none", "--report", "-"}, ChildSetup{dir_.path(), {}});
  ASSERT_EQ(o.status, 0) << o.err;
  // With "-", standard output must hold exactly one JSON document, so nothing else may be printed
  // there.
  json r = json::parse(o.out);
  EXPECT_EQ(r["outcome"], "committed");
  EXPECT_EQ(ListOf(r, "Task")["tasks"][0]["records_affected"], 1);
}

TEST_F(RunOutcome, APasswordInTheDatabasePathIsMaskedInLogReportAndSummary) {
  WriteFile(dir_.File("f.ini"),
            "[Define]\nLogFile=run.log\nDatabase=missing.db;PWD=s3cret\n"
            "[Task_1]\nName=AddOne\n");
  Outcome o = Zepproc({"run", "f.ini", "--progress", "none", "--report", "r.json"},
                      ChildSetup{dir_.path(), {}});
  // missing.db does not open, so the run stops with status 2.
  EXPECT_EQ(o.status, 2);
  // The error and the summary; the "Load problem" message box shows the
  // path as the console shows any message box.
  std::string err = o.err.substr(o.err.find("zepproc: "));
  EXPECT_THAT(err, Not(HasSubstr("s3cret")));
  EXPECT_THAT(ReadFile(dir_.path() / "r.json"), Not(HasSubstr("s3cret")));
  // The path itself is kept and only the password's value becomes ***.
  EXPECT_EQ(Report()["database"], "missing.db;PWD=***");
  // Only the log lines that start with "Could not open", the ones that quote the path, are
  // checked.
  for (const std::string& line : LogMessages()) {
    if (line.rfind("Could not open", 0) == 0) {
      EXPECT_THAT(line, Not(HasSubstr("s3cret")));
    }
  }
}

}  // namespace
}  // namespace zep::test
