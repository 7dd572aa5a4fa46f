// Runs and commands against a PostgreSQL working database: what a lost
// server, a killed run and two runs at once leave behind, and the commands
// that take the database's connection text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/cli_runner.h"
#include "event_sink.h"
#include "object_model/dispids.h"
#include "pg_schema.h"
#include "progress/progress_window.h"
#include "progress/recording_view.h"
#include "run_fixture.h"

// The tests drive whole runs two ways: through the application object, and through the built
// binary, which is started with posix_spawn and the environ declared here so that a test can kill
// it or run two at once. SetUp gives every test a fresh schema with table t and five stored
// queries: two increments, two trace inserts and a 1.5 s sleep. It also sets db_ to the schema's
// connection text, so INI definitions built with WriteIni and Define name those queries as tasks.
// Outcomes are checked through the rows on the server, the log file, the JSON report, message
// boxes and the exit status.
extern char** environ;

namespace zep::test {
namespace {

class PgRun : public RunFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pg_.ok());
    // trace.at defaults to clock_timestamp, which advances within a transaction. Ordering by it
    // therefore gives the real order of inserts across runs.
    pg_.Exec(
        "CREATE TABLE t(id integer PRIMARY KEY, v integer NOT NULL, s text UNIQUE);"
        "INSERT INTO t VALUES (1, 0, 'a'), (2, 0, 'b'), (3, 0, 'c');"
        "CREATE TABLE zep_querydefs(name text NOT NULL, sql text NOT NULL);"
        "CREATE TABLE trace(at timestamptz NOT NULL DEFAULT clock_timestamp(), what text);"
        "INSERT INTO zep_querydefs VALUES "
        "('one', 'UPDATE t SET v = v + 1 WHERE id = 1'),"
        "('two', 'UPDATE t SET v = v + 1 WHERE id = 2'),"
        "('begin', 'INSERT INTO trace(what) VALUES (''begin'')'),"
        "('nap', 'DO $$BEGIN PERFORM pg_sleep(1.5); END$$'),"
        "('end', 'INSERT INTO trace(what) VALUES (''end'')')");
    db_ = pg_.text();
  }
  // v in id order, for example "1,0,0".
  std::string Values() { return pg_.Query("SELECT string_agg(v::text, ',' ORDER BY id) FROM t"); }

  PgSchema pg_;
};

TEST_F(PgRun, AServerThatGoesAwayMidListCommitsNothingAndTheLogSaysSo) {
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=one\n[Task_2]\nName=two\n"));
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  sink.SetHook([&](int32_t id, zep_variant* a, uint32_t) {
    // When task 2 is about to be processed (its second argument is 2), every session with this
    // application name on the database is ended, so task 1's uncommitted update is lost as well.
    if (id == event::kProcessTask && a[1].lVal == 2) {
      pg_.Exec(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name "
          "= 'zepproc' AND datname = current_database()");
    }
  });
  EXPECT_THROW(app->Start("Task", true), Error);
  EXPECT_EQ(Values(), "0,0,0");
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("connection to the server is lost"), std::string::npos) << log;
  EXPECT_NE(log.find("none of them was committed"), std::string::npos) << log;
}

// The session ends in the middle of the list (a task that ends its own
// backend stands for a server that goes away): the command's exit status,
// the log and the run report all say that the list was rolled back.
TEST_F(PgRun, ALostSessionRollsTheListBackAndTheReportSaysSo) {
  pg_.Exec(
      "INSERT INTO zep_querydefs VALUES ('vanish', "
      "'DO $$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); END$$')");
  std::string ini = WriteIni(Define() + "[Task_1]\nName=one\n[Task_2]\nName=vanish\n");
  Outcome run = Zepproc({"run", ini, "--progress", "none", "--report", dir_.File("report.json")});
  // The run is expected to exit with status 3 after the session drops and the list rolls back.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(Values(), "0,0,0");
  std::string report = ReadFile(dir_.File("report.json"));
  EXPECT_NE(report.find("\"outcome\":\"rolled back\""), std::string::npos) << report;
  EXPECT_NE(report.find("connection to the server is lost"), std::string::npos) << report;
  EXPECT_NE(ReadFile(log_).find("none of them was committed"), std::string::npos);
}

TEST_F(PgRun, TheLogNeverShowsThePassword) {
  // A password the trusting test server ignores still must not be written.
  std::string with_password = pg_.text() + " password=Hunter2";
  // The INI is written by hand so that its Database line carries the password.
  WriteIni("[Define]\nLogFile=" + log_ + "\nDatabase=" + with_password + "\n[Task_1]\nName=one\n");
  Outcome run = Zepproc(
      {"run", dir_.File("run.ini"), "--progress", "none", "--report", dir_.File("report.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The checks cover the log, the report and the command's error output.
  for (const std::string& text : {ReadFile(log_), ReadFile(dir_.File("report.json")), run.err}) {
    EXPECT_EQ(text.find("Hunter2"), std::string::npos) << text;
  }
  EXPECT_NE(ReadFile(log_).find("password=***"), std::string::npos);
  EXPECT_EQ(Values(), "1,0,0");
}

// The person presses Escape on the progress window while a task's statement
// runs on the server: the server stops it at once (long before its 30 s),
// its change is undone, the task before it is committed and the one after it
// never runs; the run ends as cancelled at that task, even where the task's
// errors are excused.
TEST_F(PgRun, EscapeWhileAStatementRunsCancelsItOnTheServer) {
  pg_.Exec(
      "INSERT INTO zep_querydefs VALUES "
      "('long', 'UPDATE t SET v = v + 10 WHERE pg_sleep(30) IS NOT NULL')");
  struct Case {
    const char* what;
    const char* long_task_keys;
  };
  const Case cases[] = {
      {"a plain task", ""},
      {"a task whose errors are excused", "ContinueOnError=True\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pg_.Exec("UPDATE t SET v = 0");
    std::filesystem::remove(log_);
    // The RecordingView records status lines and lets the test press keys where the window would
    // take them.
    auto record = std::make_shared<ViewRecord>();
    progress::SetViewFactoryForTesting(
        [record] { return std::make_unique<RecordingView>(record); });
    bool pressed = false;
    // Each yield polls the server. Escape is pressed once, and only once the sleeping statement is
    // active.
    ui_->OnYield([&] {
      if (pressed || pg_.Query("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                               "'zepproc' AND state = 'active' AND query LIKE "
                               "'%pg_sleep(30)%'") == "0") {
        return;
      }
      pressed = true;
      record->PressKey(27);
    });
    auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=one\n[Task_2]\nName=long\n" +
                               c.long_task_keys + "[Task_3]\nName=two\n"));
    app->SetShowProgressForm(true);
    const auto began = std::chrono::steady_clock::now();
    bool started = false;
    // Start returns normally: the cancel is not thrown, even with ContinueOnError.
    EXPECT_NO_THROW(started = app->Start("Task", true));
    const auto took = std::chrono::steady_clock::now() - began;
    // The yield hook and the view factory are cleared before the next case.
    ui_->OnYield(nullptr);
    progress::SetViewFactoryForTesting(nullptr);
    EXPECT_TRUE(pressed) << "the statement was never seen running";
    EXPECT_TRUE(started);
    EXPECT_LT(took, std::chrono::seconds(20)) << "the statement ran to its end";
    // 1,0,0: task 1 committed, task 2's +10 was undone, and task 3 never ran.
    EXPECT_EQ(Values(), "1,0,0");
    std::string log = ReadFile(log_);
    EXPECT_NE(log.find("Cancelled at task 2 of 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("Rolled back"), std::string::npos) << log;
    EXPECT_THAT(record->statuses, ::testing::Contains("Cancelled at task 2"));
    // No sleep is still active on the server. pg_backend_pid excludes pg_'s own query, which
    // matches its own LIKE text.
    EXPECT_EQ(pg_.Query("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                        "'%pg_sleep(30)%' AND state = 'active' AND pid <> pg_backend_pid()"),
              "0");
  }
}

// This spawns the built binary with the parent's environment, so ZEP_TEST_PG reaches it, and
// returns the pid at once without waiting. The strings in argv outlive the posix_spawn call that
// reads args.
pid_t StartRun(const std::string& ini) {
  std::string binary = (BinaryDir() / "zepproc").string();
  std::vector<std::string> argv = {binary, "run", ini, "--progress", "none"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // This gives the exit status on a normal exit, else 128 plus the signal number; SIGKILL, signal
  // 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PgRun, AKilledRunLeavesNothingCommitted) {
  std::string sections;
  // The 400 tasks alternate between one and two, and nap comes last.
  for (int i = 1; i <= 400; ++i) {
    sections += "[Task_" + std::to_string(i) + "]\nName=" + (i % 2 ? "one" : "two") + "\n";
  }
  sections += "[Task_401]\nName=nap\n";
  std::string ini = WriteIni(Define() + sections);
  pid_t pid = StartRun(ini);
  // Wait until the run sleeps in its last task, its 400 updates made inside
  // its transaction, then kill it.
  bool sleeping = false;
  // This polls up to 200 times at 50 ms intervals, about 10 s in all.
  for (int i = 0; i < 200 && !sleeping; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sleeping = pg_.Query(
                   "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                   "'zepproc' AND query LIKE '%pg_sleep(1.5)%'") != "0";
  }
  EXPECT_TRUE(sleeping) << "the run never reached its last task";
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  // 0,0,0 after the kill: none of the 400 updates made in the run's transaction reached the table.
  EXPECT_EQ(Values(), "0,0,0");
}

TEST_F(PgRun, TwoRunsOfOneDefinitionAtOnceNeverInterleave) {
  std::string ini =
      WriteIni(Define() + "[Task_1]\nName=begin\n[Task_2]\nName=nap\n[Task_3]\nName=end\n");
  pid_t first = StartRun(ini);
  // The first run gets a 300 ms head start, so it holds the definition's lock when the second
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pid_t second = StartRun(ini);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Wait(second), 0);
  // begin,end,begin,end: the second run's begin comes after the first run's end, even though the
  // first run sleeps 1.5 s between its two inserts.
  EXPECT_EQ(pg_.Query("SELECT string_agg(what, ',' ORDER BY at) FROM trace"),
            "begin,end,begin,end");
}

TEST_F(PgRun, TheCommandsTakeTheConnectionText) {
  Outcome set = Zepproc({"querydef", "set", db_, "Bump", "UPDATE t SET v = v + 5"});
  EXPECT_EQ(set.status, 0) << set.err;
  Outcome list = Zepproc({"querydef", "list", db_});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Bump"), std::string::npos) << list.out;
  // show finds the definition stored as 'Bump' under the name 'bump'.
  Outcome show = Zepproc({"querydef", "show", db_, "bump"});
  EXPECT_NE(show.out.find("UPDATE t SET v = v + 5"), std::string::npos) << show.out;
  Outcome links = Zepproc({"link", "list", db_});
  EXPECT_EQ(links.status, 0) << links.err;
  Outcome link = Zepproc({"link", "set", db_, "Orders", ";DATABASE=/tmp/x.db", "o"});
  EXPECT_NE(link.status, 0);
  EXPECT_NE(link.err.find("linked tables"), std::string::npos) << link.err;
  std::string ini = WriteIni(Define() + "[Task_1]\nName=bump\n[Task_2]\nName=missing\n");
  Outcome check = Zepproc({"check", ini});
  EXPECT_NE(check.status, 0);
  EXPECT_NE(check.out.find("missing"), std::string::npos) << check.out;
  // check reports the missing query, and the unchanged values show that the bump task did not run.
  EXPECT_EQ(Values(), "0,0,0") << "check changes nothing";
}

TEST_F(PgRun, ALinkSectionFailsNamingItBeforeAnyTaskRuns) {
  auto app = NewApp(WriteIni(Define() +
                             "[Task_1]\nName=one\n"
                             "[NonDSNLink_1]\nTableName=Orders\nConnect=;DATABASE=" +
                             dir_.File("src.db") + "\n"));
  bool started = false;
  // Start may throw or return false; in both cases started stays false.
  try {
    started = app->Start("Task", true);
  } catch (const Error&) {
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(Values(), "0,0,0");
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("Orders"), std::string::npos) << log;
  EXPECT_NE(log.find("linked tables"), std::string::npos) << log;
}

TEST_F(PgRun, ACompactionEntryNamingTheServerStopsTheListBeforeAnyCompaction) {
  std::string file = MakeDatabase("first.db");
  std::string ini = WriteIni(Define() + "[AutoCompact_1]\nFile=" + file +
                             "\n[AutoCompact_2]\nFile=" + pg_.text() + " password=Hunter2\n");
  auto app = NewApp(ini);
  app->ReadSettings();
  app->OpenLogFile();
  // Process with null arguments returns false. No "Compacting" in the log means first.db, listed
  // first, was never touched.
  EXPECT_FALSE(app->AutoCompacts()->Process(nullptr, nullptr));
  std::string log = ReadFile(log_);
  EXPECT_EQ(log.find("Compacting"), std::string::npos) << "nothing was compacted: " << log;
  EXPECT_NE(log.find("PostgreSQL database is kept compact by its server"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Hunter2"), std::string::npos) << log;
  // The password must not appear in any message box shown to the person either.
  for (const auto& box : ui_->message_boxes()) {
    EXPECT_EQ(box.text.find("Hunter2"), std::string::npos) << box.text;
  }
}

}  // namespace
}  // namespace zep::test
