// `zepproc run` on a definition file with a database and no tasks, against
// `sqlite3 DATABASE 'select 1'` on the same file: the cost of starting the
// command, reading the settings, opening and closing the database, and the
// two empty task lists. Both are whole processes timed from start to exit.
//
//   build/bench/run_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"

namespace {

struct Fixture {
  std::string db, ini;
  Fixture() {
    auto dir = std::filesystem::temp_directory_path() / "zep-run-bench";
    std::filesystem::create_directories(dir);
    db = (dir / "w.db").string();
    ini = (dir / "run.ini").string();
    std::filesystem::remove(db);
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    std::ofstream(ini) << "[Define]\nDescription=Empty run\nDatabase=" << db << "\n";
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_ZepprocRunNoTasks(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zep::bench::RunChild(
        {zep::bench::BuildDir() + "/zepproc", "run", Data().ini, "--progress", "none"});
    if (r.status != 0) state.SkipWithError("zepproc run failed");
    state.SetIterationTime(r.seconds);
  }
}
BENCHMARK(BM_ZepprocRunNoTasks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Sqlite3Select1(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zep::bench::RunChild({"sqlite3", Data().db, "select 1"});
    if (r.status != 0) state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(r.seconds);
  }
}
BENCHMARK(BM_Sqlite3Select1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
