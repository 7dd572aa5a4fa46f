// Helpers for benchmarks that time whole commands: run a program as a child
// (no shell), optionally with standard input from a file, and report its wall
// time and peak memory.
#ifndef ZEPPROC_BENCH_BENCH_UTIL_H_
#define ZEPPROC_BENCH_BENCH_UTIL_H_

#include <filesystem>
#include <string>
#include <vector>

namespace zep::bench {

struct ChildRun {
  double seconds = 0;   // wall time from spawn to exit
  long max_rss_kb = 0;  // peak resident memory of the child
  int status = -1;      // exit status
};

// Runs `argv` (argv[0] is a path, or a name looked up in PATH) and waits.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& stdin_file = "");

// Runs `argv` as cron runs a job: in a session of its own (no controlling
// terminal), standard input, output and error on /dev/null, and without the
// variables that name a display (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM).
ChildRun RunChildAsCron(const std::vector<std::string>& argv);

// The folder the benchmarks were built in (holds the zepproc command).
std::string BuildDir();

void CopyFile(const std::string& from, const std::string& to);

// Runs `sql` on the SQLite file `path` (made when missing); a failure ends
// the benchmark, naming the statement.
void ExecSql(const std::string& path, const std::string& sql);

// A new folder "<stem>-XXXXXX" under $ZEP_BENCH_DIR, else the temporary
// folder; the caller removes it.
std::filesystem::path MakeBenchDir(const char* stem);

// One transaction that creates the tables t1 ... t<count>, each
// (id INTEGER PRIMARY KEY, v TEXT): the sources of linked-table benchmarks.
std::string NumberedTablesSql(int count);

// A temporary folder, removed with the object, holding a working database
// (w.db) whose stored query "noop" changes nothing, and run.ini: a
// definition file of `tasks` tasks that each run it.
struct NoopRunFolder {
  explicit NoopRunFolder(int tasks);
  ~NoopRunFolder();
  NoopRunFolder(const NoopRunFolder&) = delete;
  NoopRunFolder& operator=(const NoopRunFolder&) = delete;

  std::filesystem::path dir;
  std::string ini;
};

}  // namespace zep::bench

#endif  // ZEPPROC_BENCH_BENCH_UTIL_H_
