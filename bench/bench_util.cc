/*
 * Starts programs without a shell through posix_spawnp and measures each one. Reap waits with
 * wait4 to get the wall time, the peak resident memory and the exit status. The rest prepares
 * benchmark files: ExecSql runs SQL and aborts the process on failure, MakeBenchDir makes a unique
 * folder with mkdtemp, and NumberedTablesSql builds table DDL. NoopRunFolder uses these helpers in
 * order: it makes the folder, creates w.db, then writes run.ini, and it deletes the folder when it
 * is destroyed.
 */
#include "bench_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace zep::bench {

namespace {

// Waits for `pid`, started at `start`, and gathers what it cost.
ChildRun Reap(pid_t pid, std::chrono::steady_clock::time_point start) {
  ChildRun r;
  int status = 0;
  struct rusage usage {};
  // wait4 blocks until the child ends, so the time taken next covers the child's whole life. It
  // also fills usage for that child alone.
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kb = usage.ru_maxrss;
  // A child killed by a signal gives -1, so a caller that expects status 0 counts it as failed.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

ChildRun RunChildAsCron(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes char* arguments, hence the const_cast. argv[0] names the program, so argv
  // needs at least one element.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool display = false;
    // The prefix includes '=', so only these exact names are dropped; a variable such as
    // DISPLAY_X= is kept.
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) {
      display |= std::strncmp(*e, name, std::strlen(name)) == 0;
    }
    if (!display) env.push_back(*e);
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With all three standard streams on /dev/null and a new session, the child has no terminal at
  // all.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The clock starts before the spawn, so the cost of starting the process is part of seconds.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
  // Both objects are freed before the check, so a failed spawn leaks nothing.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return Reap(pid, start);
}

ChildRun RunChild(const std::vector<std::string>& argv, const std::string& stdin_file) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty name leaves standard input inherited from this process; standard error is always
  // inherited.
  if (!stdin_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return Reap(pid, start);
}

std::string BuildDir() { return ZEP_BENCH_BUILD_DIR; }

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open creates the file when it is missing.
  sqlite3_open(path.c_str(), &db);
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::fprintf(stderr, "benchmark set-up: %s: %s\n", sql.substr(0, 200).c_str(),
                 msg != nullptr ? msg : "");
    std::abort();
  }
  sqlite3_close(db);
}

std::filesystem::path MakeBenchDir(const char* stem) {
  const char* root = std::getenv("ZEP_BENCH_DIR");
  std::filesystem::path base =
      root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
  // mkdtemp rewrites the six X's inside d's own buffer, so d ends up naming the folder it made.
  std::string d = (base / (std::string(stem) + "-XXXXXX")).string();
  if (mkdtemp(d.data()) == nullptr) std::abort();
  return d;
}

std::string NumberedTablesSql(int count) {
  std::string sql = "BEGIN;";
  // For example, count 2 gives BEGIN;CREATE TABLE t1…;CREATE TABLE t2…;COMMIT;, and count 0 gives
  // only BEGIN;COMMIT;.
  for (int i = 1; i <= count; ++i) {
    sql += "CREATE TABLE t" + std::to_string(i) + "(id INTEGER PRIMARY KEY, v TEXT);";
  }
  return sql + "COMMIT;";
}

NoopRunFolder::NoopRunFolder(int tasks) {
  dir = MakeBenchDir("zepbench");
  const std::string db = (dir / "w.db").string();
  // The WHERE 0 clause makes noop match no row, so running it changes nothing.
  ExecSql(db,
          "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER);"
          "INSERT INTO t VALUES (1, 0);"
          "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT);"
          "INSERT INTO zep_querydefs VALUES ('noop', 'UPDATE t SET v = v WHERE 0');");
  ini = (dir / "run.ini").string();
  std::ofstream out(ini);
  out << "[Define]\nDatabase=" << db << "\nDescription=Benchmark\n";
  // Tasks are numbered from 1; for example, tasks 2 writes [Task_1] and [Task_2].
  for (int i = 1; i <= tasks; ++i) out << "[Task_" << i << "]\nName=noop\n";
}

NoopRunFolder::~NoopRunFolder() {
  std::error_code ec;
  // The error_code overload reports failures through ec instead of throwing, so the destructor
  // never throws.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace zep::bench
