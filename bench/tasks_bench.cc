// A list of 10,000 SQL tasks, each a stored query that updates one row by
// key, with the run log on, run by `zepproc run` — against the same 10,000
// statements run by the `sqlite3` command between BEGIN and COMMIT on a copy
// of the same database. Both are whole processes timed from start to exit.
//
//   build-rel/bench/tasks_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
//
// The median of "ratio" is the figure to quote: zepproc's time over
// sqlite3's, pair by pair.
//
// BM_ReportOnVsOff runs the same list with `--report FILE` and without, in
// pairs; its "ratio" is the time with the report over the time without.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// One pair per iteration: zepproc, then sqlite3, on fresh copies, so that
// both see the same load of a shared machine. The iteration time is
// zepproc's; the counters give sqlite3's time and the ratio of the two.
void BM_ZepprocVsSqlite3(benchmark::State& state) {
  Fixture& f = Data();
  long rss = 0;
  double zep_total = 0, sqlite_total = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    zep::bench::CopyFile(f.db, f.work_db);
    std::filesystem::remove(f.log);
    auto z = zep::bench::RunChild(
        {zep::bench::BuildDir() + "/zepproc", "run", f.ini, "--progress", "none"});
    zep::bench::CopyFile(f.db, f.work_db);
    auto q = zep::bench::RunChild({"sqlite3", f.work_db}, f.sql);
    if (z.status != 0) state.SkipWithError("zepproc run failed");
    if (q.status != 0) state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(z.seconds);
    rss = std::max(rss, z.max_rss_kb);
    zep_total += z.seconds;
    sqlite_total += q.seconds;
    ratios.push_back(z.seconds / q.seconds);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["sqlite3_ms"] = sqlite_total * 1000 / static_cast<double>(ratios.size());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  // Ours: the whole run less what sqlite3 needs for the same statements.
  state.counters["overhead_us_per_task"] =
      (zep_total - sqlite_total) * 1e6 / static_cast<double>(ratios.size()) / kTasks;
  state.counters["peak_rss_MB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_ZepprocVsSqlite3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One pair per iteration, in alternating order: the run with the JSON report
// written to a file, and the same run without it.
void BM_ReportOnVsOff(benchmark::State& state) {
  Fixture& f = Data();
  std::string report = (f.dir / "report.json").string();
  std::vector<double> ratios;
  double on_total = 0, off_total = 0;
  bool on_first = true;
  for (auto _ : state) {
    double on = 0, off = 0;
    for (int k = 0; k < 2; ++k) {
      bool with_report = (k == 0) == on_first;
      zep::bench::CopyFile(f.db, f.work_db);
      std::filesystem::remove(f.log);
      std::vector<std::string> args{zep::bench::BuildDir() + "/zepproc", "run", f.ini, "--progress",
                                    "none"};
      if (with_report) args.insert(args.end(), {"--report", report});
      auto r = zep::bench::RunChild(args);
      if (r.status != 0) state.SkipWithError("zepproc run failed");
      (with_report ? on : off) = r.seconds;
    }
    on_first = !on_first;
    state.SetIterationTime(on);
    on_total += on;
    off_total += off;
    ratios.push_back(on / off);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["without_ms"] = off_total * 1000 / static_cast<double>(ratios.size());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_ReportOnVsOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
