// A list of 10,000 SQL tasks against a PostgreSQL working database on the
// local socket, each a stored query that updates one row by key, run by
// `zepproc run` — against the same 10,000 statements run by
// `psql --single-transaction -f` on the same server. Both are whole
// processes timed from start to exit, one pair per iteration.
//
//   build/bench/pg_tasks_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The server is the one ZEP_TEST_PG names (scripts/pg-test-server.sh start
// prints it), or else one this benchmark starts with that script and stops
// at its end. The median of "ratio" (zepproc's time over psql's, pair by
// pair) and "peak_rss_MB" (zepproc's) are the figures to quote.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

constexpr int kTasks = 10000;
constexpr const char* kSchema = "zep_bench";

std::string Source() { return ZEP_BENCH_SOURCE_DIR; }

// The server's libpq keyword text and, when this benchmark started it, the
// folder to stop it by.
struct Server {
  std::string keywords;
  std::string own_dir;

  Server() {
    const char* given = std::getenv("ZEP_TEST_PG");
    std::string text = given != nullptr ? given : "";
    if (text.empty()) {
      std::string command = "bash '" + Source() + "/scripts/pg-test-server.sh' start";
      FILE* out = popen(command.c_str(), "r");
      char line[4096];
      while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
        std::string l(line);
        auto take = [&](const std::string& key) {
          size_t at = l.find(key + "='");
          if (at == std::string::npos) return std::string();
          at += key.size() + 2;
          return l.substr(at, l.find('\'', at) - at);
        };
        if (own_dir.empty()) own_dir = take("ZEP_PG_DIR");
        if (text.empty()) text = take("ZEP_TEST_PG");
      }
      if (out != nullptr) pclose(out);
    }
    if (text.rfind("postgres:", 0) != 0) {
      std::fprintf(stderr,
                   "pg_tasks_bench: no PostgreSQL server (ZEP_TEST_PG, or "
                   "scripts/pg-test-server.sh start)\n");
      std::exit(1);
    }
    keywords = text.substr(std::string("postgres:").size());
  }
  ~Server() {
    if (!own_dir.empty()) {
      std::string command =
          "bash '" + Source() + "/scripts/pg-test-server.sh' stop '" + own_dir + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not stop the server\n");
    }
  }
};

struct Fixture {
  Server server;
  std::filesystem::path dir = zep::bench::MakeBenchDir("zep-pg-tasks-bench");
  std::string conninfo, ini, sql, reset, log;

  Fixture() {
    conninfo = server.keywords + " options='-c search_path=" + kSchema + "'";
    ini = (dir / "run.ini").string();
    sql = (dir / "run.sql").string();
    reset = (dir / "reset.sql").string();
    log = (dir / "run.log").string();
    std::string setup = (dir / "setup.sql").string();
    std::ofstream setup_out(setup), ini_out(ini), sql_out(sql), reset_out(reset);
    setup_out << "DROP SCHEMA IF EXISTS " << kSchema << " CASCADE;\nCREATE SCHEMA " << kSchema
              << ";\nSET search_path = " << kSchema
              << ";\nCREATE TABLE t(id integer PRIMARY KEY, v integer NOT NULL);\n"
                 "INSERT INTO t SELECT g, 0 FROM generate_series(1, "
              << kTasks
              << ") g;\nCREATE TABLE zep_querydefs(name text NOT NULL, sql text NOT NULL);\n"
                 "INSERT INTO zep_querydefs SELECT 'q' || g, "
                 "'UPDATE t SET v = v + 1 WHERE id = ' || g FROM generate_series(1, "
              << kTasks << ") g;\n";
    reset_out << "UPDATE t SET v = 0;\nVACUUM t;\n";
    ini_out << "[Define]\nLogFile=" << log << "\nDatabase=postgres:" << conninfo << "\n";
    for (int i = 1; i <= kTasks; ++i) {
      ini_out << "[Task_" << i << "]\nName=q" << i << "\n";
      sql_out << "UPDATE t SET v = v + 1 WHERE id = " << i << ";\n";
    }
    setup_out.close();
    reset_out.close();
    if (Psql(setup, false).status != 0) {
      std::fprintf(stderr, "pg_tasks_bench: the setup failed\n");
      std::exit(1);
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  zep::bench::ChildRun Psql(const std::string& file, bool single_transaction) {
    std::vector<std::string> argv = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", conninfo};
    if (single_transaction) argv.push_back("--single-transaction");
    argv.insert(argv.end(), {"-f", file, "-o", "/dev/null"});
    return zep::bench::RunChild(argv);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_ZepprocVsPsql(benchmark::State& state) {
  Fixture& f = Data();
  long rss = 0;
  std::vector<double> ratios;
  double psql_total = 0;
  bool zepproc_first = true;
  for (auto _ : state) {
    double zep = 0, psql = 0;
    // Alternating order, so that neither always meets the warmer cache.
    for (int k = 0; k < 2; ++k) {
      f.Psql(f.reset, false);
      if ((k == 0) == zepproc_first) {
        std::filesystem::remove(f.log);
        auto z = zep::bench::RunChildAsCron(
            {zep::bench::BuildDir() + "/zepproc", "run", f.ini, "--progress", "none"});
        if (z.status != 0) state.SkipWithError("zepproc run failed");
        zep = z.seconds;
        rss = std::max(rss, z.max_rss_kb);
      } else {
        auto q = f.Psql(f.sql, true);
        if (q.status != 0) state.SkipWithError("psql failed");
        psql = q.seconds;
      }
    }
    zepproc_first = !zepproc_first;
    state.SetIterationTime(zep);
    psql_total += psql;
    ratios.push_back(zep / psql);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["psql_ms"] = psql_total * 1000 / static_cast<double>(ratios.size());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["peak_rss_MB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_ZepprocVsPsql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
