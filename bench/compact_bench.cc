// Compacting a database in place, against the plain way of doing it in the
// same run: `sqlite3 SRC "VACUUM INTO 'DST'"` followed by `cp DST SRC`, both
// as child processes. The plain way is fast and unsafe (a crash during the cp
// leaves a damaged database; a program holding the file open keeps writing
// into what cp overwrote); the target is that zepproc, safe replace included,
// takes at most 1.6 times its wall time.
//
// The database: about 200 MB with 30% of its pages free, made once under
// $ZEP_BENCH_DIR (default /tmp/zepproc-compact-bench; never the source tree)
// and kept for later runs. Each iteration works on a fresh copy of it, made
// and synced to disk outside the timing.
//
//   BM_Baseline      sqlite3 VACUUM INTO, then cp
//   BM_Zepproc       what AutoCompact does when the copy is not kept:
//                    dao::Compaction WriteCopy (not synced), ReplaceSource,
//                    and the copy deleted
//   BM_ZepprocCopy   WriteCopy alone: the difference to BM_Zepproc is what
//                    the safe replace costs
//
// The three take turns (random interleaving); after the table the program
// prints the medians and their ratios.
#include <benchmark/benchmark.h>

#include "median_reporter.h"
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dao/sqlite/compact.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 165000;  // about 1.2 KB each with the index
constexpr int kRepetitions = 7;

fs::path BenchDir() {
  const char* d = std::getenv("ZEP_BENCH_DIR");
  return d != nullptr ? fs::path(d) : fs::path("/tmp/zepproc-compact-bench");
}

bool Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "compact_bench: %s: %s\n", sql, msg != nullptr ? msg : "");
  sqlite3_free(msg);
  return false;
}

// The database every iteration starts from, made when it is not there yet
// (under another name first, so that an interrupted build is never used).
std::string Fixture() {
  fs::create_directories(BenchDir());
  // The name changes with the recipe, so that a changed recipe is built anew.
  fs::path path = BenchDir() / ("fixture-" + std::to_string(kRows) + "-33.db");
  if (fs::exists(path)) return path.string();
  fs::path building = BenchDir() / "fixture.building";
  fs::remove(building);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(building.c_str(), &db) == SQLITE_OK &&
            Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;") &&
            Exec(db,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, payload BLOB);"
                 "CREATE INDEX t_name ON t(name);") &&
            Exec(db, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kRows) +
                      ") INSERT INTO t SELECT i, 'customer ' || (i * 7919 % 100000), "
                      "randomblob(900 + i % 200) FROM n")
                         .c_str()) &&
            // Runs of 33 rows in every 100: most of their pages go to the free list.
            Exec(db, "DELETE FROM t WHERE id % 100 < 33");
  sqlite3_close(db);
  if (!ok) std::exit(1);
  fs::rename(building, path);
  return path.string();
}

// "<size> MB, <n>% of its pages free", for the report's header.
std::string Describe(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  auto number = [db](const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    double v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_double(s, 0) : 0;
    sqlite3_finalize(s);
    return v;
  };
  double pages = number("PRAGMA page_count");
  double free_pages = number("PRAGMA freelist_count");
  sqlite3_close(db);
  char text[128];
  std::snprintf(text, sizeof text, "%.0f MB, %.0f%% of its pages free",
                static_cast<double>(fs::file_size(path)) / 1e6,
                pages > 0 ? 100 * free_pages / pages : 0.0);
  return text;
}

// Removes what an iteration leaves and puts a fresh, synced copy of the
// fixture at `src`.
void FreshSource(const std::string& fixture, const std::string& src, const std::string& dst) {
  for (const char* leftover : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(src + leftover);
    fs::remove(dst + leftover);
  }
  fs::copy_file(fixture, src);
  int fd = ::open(src.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
}

// Runs `argv` (looked up on PATH) in `folder` and waits; true when it exits 0.
bool Run(const std::vector<std::string>& argv, const fs::path& folder) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Way { kBaseline, kZepproc, kZepprocCopy };

void Compact(benchmark::State& state, Way way) {
  const std::string fixture = Fixture();
  // Fixed names in the bench folder: the commands' SQL text holds no path.
  const std::string src = (BenchDir() / "src.db").string();
  const std::string dst = (BenchDir() / "dst.db").string();
  for (auto _ : state) {
    state.PauseTiming();
    FreshSource(fixture, src, dst);
    state.ResumeTiming();
    switch (way) {
      case Way::kBaseline:
        if (!Run({"sqlite3", "src.db", "VACUUM INTO 'dst.db'"}, BenchDir()) ||
            !Run({"cp", "dst.db", "src.db"}, BenchDir())) {
          state.SkipWithError("the sqlite3 or cp command failed (is sqlite3 installed?)");
        }
        break;
      case Way::kZepproc: {
        zep::dao::Compaction compaction(src);
        compaction.WriteCopy(dst, /*durable=*/false);
        compaction.ReplaceSource();
        fs::remove(dst);
        break;
      }
      case Way::kZepprocCopy: {
        zep::dao::Compaction compaction(src);
        compaction.WriteCopy(dst, /*durable=*/false);
        break;
      }
    }
  }
  state.counters["MB_after"] = static_cast<double>(fs::file_size(src)) / 1e6;
}

void BM_Baseline(benchmark::State& state) { Compact(state, Way::kBaseline); }
void BM_Zepproc(benchmark::State& state) { Compact(state, Way::kZepproc); }
void BM_ZepprocCopy(benchmark::State& state) { Compact(state, Way::kZepprocCopy); }

#define COMPACT_BENCH(fn)             \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->Iterations(1)                 \
      ->Repetitions(kRepetitions)

COMPACT_BENCH(BM_Baseline);
COMPACT_BENCH(BM_Zepproc);
COMPACT_BENCH(BM_ZepprocCopy);

}  // namespace

int main(int argc, char** argv) {
  // The three take turns, so that a change in the machine's load while the
  // program runs falls on all of them alike (a later flag can turn it off).
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("database", Describe(Fixture()));
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zep::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double base = reporter.Median("BM_Baseline");
  double ours = reporter.Median("BM_Zepproc");
  double copy = reporter.Median("BM_ZepprocCopy");
  if (base > 0 && ours > 0) {
    std::printf(
        "\nmedian wall time: baseline %.0f ms, zepproc %.0f ms: ratio %.2f (target <= 1.6)\n", base,
        ours, ours / base);
  }
  if (ours > 0 && copy > 0) {
    std::printf(
        "compacted copy alone %.0f ms; the safe replace costs %.0f ms, %.0f%% of zepproc's "
        "time\n",
        copy, ours - copy, 100 * (ours - copy) / ours);
  }
  benchmark::Shutdown();
  return 0;
}
