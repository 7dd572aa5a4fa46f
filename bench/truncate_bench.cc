// `DELETE FROM t` of 300,000 rows (no WHERE, the statement nightly jobs clear
// staging tables with) run through Database.Execute, against the same
// statement through SQLite's own API on a connection set up alike
// (synchronous FULL, foreign keys on). Each repetition times both, in pairs,
// inside a transaction that is then rolled back, so every pair deletes the
// same rows of the same file. Before the delete the zepproc side looks up
// enough stored queries to keep its copy of the catalog, as a task list does.
//
//   build/bench/truncate_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// The median of "ratio" is the figure to quote: Execute's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_util.h"
#include "platform/dao/database.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/workspace.h"

namespace {

constexpr int kRows = 300000;
constexpr int kQueries = 40;  // more lookups than the engine needs to keep a copy

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void Check(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string what = std::string(sql) + ": " + (error ? error : "?");
    sqlite3_free(error);
    throw std::runtime_error(what);
  }
}

void BM_DeleteWholeTable(benchmark::State& state) {
  std::filesystem::path dir = zep::bench::MakeBenchDir("zep-truncate-bench");
  std::string path = (dir / "w.db").string();
  std::string fill =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
      "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kRows) +
      ") INSERT INTO t SELECT i, printf('row %d', i) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kQueries - 1) +
      ") INSERT INTO zep_querydefs SELECT 'q' || i, 'DELETE FROM t WHERE id = 0' FROM n;"
      "COMMIT;";
  zep::bench::ExecSql(path, fill);

  auto db = zep::dao::DBEngine::Instance()->OpenDatabase(path);
  auto ws = db->workspace();
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  Check(raw, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");

  double zep_total = 0, raw_total = 0;
  for (auto _ : state) {
    ws->BeginTrans();
    for (int i = 0; i < kQueries; ++i) db->QueryDefs("q" + std::to_string(i));
    Clock::time_point start = Clock::now();
    db->Execute("DELETE FROM t");
    double zep = Seconds(start);
    ws->Rollback();

    Check(raw, "BEGIN");
    start = Clock::now();
    Check(raw, "DELETE FROM t");
    double own = Seconds(start);
    Check(raw, "ROLLBACK");

    state.SetIterationTime(zep);
    zep_total += zep;
    raw_total += own;
  }
  state.counters["sqlite_ms"] = 1000 * raw_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = zep_total / raw_total;
  sqlite3_close(raw);
  db->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DeleteWholeTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
