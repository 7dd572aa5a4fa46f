// A list of 10,000 SQL tasks, each a stored query that updates one row by
// key, with the run log on, run by `zepproc run` — against the same 10,000
// statements run by the `sqlite3` command between BEGIN and COMMIT on a copy
// of the same database. Both are whole processes timed from start to exit.
//
//   build/bench/tasks_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"

namespace {

constexpr int kTasks = 10000;

struct Fixture {
  std::filesystem::path dir;
  std::string db, ini, sql, log, work_db;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / "zep-tasks-bench";
    std::filesystem::create_directories(dir);
    db = (dir / "base.db").string();
    work_db = (dir / "work.db").string();
    ini = (dir / "run.ini").string();
    sql = (dir / "run.sql").string();
    log = (dir / "run.log").string();
    std::filesystem::remove(db);
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER);"
                 "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT "
                 "NULL);BEGIN;",
                 nullptr, nullptr, nullptr);
    std::ofstream ini_out(ini), sql_out(sql);
    ini_out << "[Define]\nLogFile=" << log << "\nDatabase=" << work_db << "\n";
    sql_out << "BEGIN;\n";
    for (int i = 1; i <= kTasks; ++i) {
      std::string update = "UPDATE t SET v = v + 1 WHERE id = " + std::to_string(i);
      std::string q = "INSERT INTO t VALUES (" + std::to_string(i) +
                      ", 0); INSERT INTO zep_querydefs VALUES ('q" + std::to_string(i) + "', '" +
                      update + "');";
      sqlite3_exec(h, q.c_str(), nullptr, nullptr, nullptr);
      ini_out << "[Task_" << i << "]\nName=q" << i << "\n";
      sql_out << update << ";\n";
    }
    sql_out << "COMMIT;\n";
    sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_ZepprocRun(benchmark::State& state) {
  Fixture& f = Data();
  long rss = 0;
  for (auto _ : state) {
    zep::bench::CopyFile(f.db, f.work_db);
    std::filesystem::remove(f.log);
    auto r = zep::bench::RunChild(
        {zep::bench::BuildDir() + "/zepproc", "run", f.ini, "--progress", "none"});
    if (r.status != 0) state.SkipWithError("zepproc run failed");
    state.SetIterationTime(r.seconds);
    rss = std::max(rss, r.max_rss_kb);
  }
  state.counters["peak_rss_MB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_ZepprocRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sqlite3Baseline(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    zep::bench::CopyFile(f.db, f.work_db);
    auto r = zep::bench::RunChild({"sqlite3", f.work_db}, f.sql);
    if (r.status != 0) state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(r.seconds);
  }
}
BENCHMARK(BM_Sqlite3Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
