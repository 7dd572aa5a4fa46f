// A task list's changes are all committed or none: `zepproc run` killed with
// SIGKILL at random moments of a 1,000-task list always leaves a database
// that passes its integrity check and holds the whole list's changes or none.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "run_fixture.h"

extern char** environ;

namespace zep::test {
namespace {

constexpr int kTasks = 1000;

class Atomicity : public RunFixture {
 protected:
  void SetUp() override {
    binary_ = (BinaryDir() / "zepproc").string();
    if (!std::filesystem::exists(binary_)) GTEST_SKIP() << "no zepproc command at " << binary_;
    base_ = dir_.File("base.db");
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(base_.c_str(), &h), SQLITE_OK);
    std::string sql =
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER);"
        "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
        "BEGIN;";
    std::string ini =
        "[Define]\nLogFile=" + dir_.File("run.log") + "\nDatabase=" + dir_.File("work.db") + "\n";
    for (int i = 1; i <= kTasks; ++i) {
      std::string n = std::to_string(i);
      sql += "INSERT INTO t VALUES (" + n + ", 0);INSERT INTO zep_querydefs VALUES ('q" + n +
             "', 'UPDATE t SET v = v + 1 WHERE id = " + n + "');";
      ini += "[Task_" + n + "]\nName=q" + n + "\n";
    }
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    ini_ = WriteIni(ini, "atomic.ini");
  }

  pid_t Spawn() {
    std::filesystem::copy_file(base_, dir_.File("work.db"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(dir_.File("work.db-journal"));
    std::vector<std::string> argv = {binary_,      "run",  ini_,
                                     "--progress", "none", "--no-after-commit"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, binary_.c_str(), nullptr, nullptr, args.data(), environ), 0);
    return pid;
  }

  // integrity_check and the sum of v, read as any later program would.
  std::pair<std::string, std::string> Inspect() {
    std::string work = dir_.File("work.db");
    return {Query(work, "PRAGMA integrity_check"), Query(work, "SELECT sum(v) FROM t")};
  }

  std::string binary_, base_, ini_;
};

TEST_F(Atomicity, AKilledRunLeavesAllOrNothing) {
  // One whole run first, to learn how long a run takes here.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = Spawn();
  int status = 0;
  waitpid(pid, &status, 0);
  auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a whole run must succeed";
  ASSERT_EQ(Inspect().second, std::to_string(kTasks));

  std::mt19937 rng(20261213);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  std::uniform_int_distribution<long> at(0, span + span / 4);
  int none = 0, all = 0;
  for (int round = 0; round < 40; ++round) {
    pid = Spawn();
    std::this_thread::sleep_for(std::chrono::microseconds(at(rng)));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    auto [check, sum] = Inspect();
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(check, "ok");
    ASSERT_TRUE(sum == "0" || sum == std::to_string(kTasks)) << "partial list: sum " << sum;
    (sum == "0" ? none : all)++;
  }
  // Both outcomes are expected over the rounds; neither is required.
  RecordProperty("rounds_with_none", none);
  RecordProperty("rounds_with_all", all);
}

}  // namespace
}  // namespace zep::test
