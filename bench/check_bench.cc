// zepproc check of a large definition file, against the cost of starting
// the command at all, in the same run.
//
// The definition file has 1,000 tasks (700 stored queries that read linked
// tables, 100 programs, 100 script procedures, 100 plugin classes) and 200
// links, half of them up to date and half to be re-pointed to a second
// source file; the working database holds the 700 queries and the 200 links.
//
//   BM_Version  baseline: `zepproc version`, the start of the command and the
//               loading of the library
//   BM_Check    `zepproc check run.ini` (target: under 200 ms)
//
// The files live in a fresh folder under $ZEP_BENCH_DIR (default: the
// system's temporary folder), removed at the end. After the table the
// program prints the medians and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "median_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTasks = 1000;
constexpr int kLinks = 200;
constexpr int kRepetitions = 15;

using zep::bench::ExecSql;

class Fixture {
 public:
  Fixture() {
    dir_ = zep::bench::MakeBenchDir("zepcheck");
    const std::string tables = zep::bench::NumberedTablesSql(kLinks);
    ExecSql(File("src.db"), tables);
    ExecSql(File("next.db"), tables);

    std::string work =
        "BEGIN; CREATE TABLE out(v);"
        "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);"
        "CREATE TABLE zep_linkdefs(name TEXT PRIMARY KEY COLLATE NOCASE, connect TEXT NOT NULL,"
        " source_table TEXT NOT NULL);";
    std::ofstream ini(File("run.ini"));
    ini << "[Define]\nDatabase=" << File("work.db") << "\nScriptLanguage=JScript\n"
        << "LogFile=" << File("run.log") << "\n";
    for (int i = 1; i <= kLinks; ++i) {
      std::string n = std::to_string(i);
      work += "INSERT INTO zep_linkdefs VALUES('L" + n + "', ';DATABASE=" + File("src.db") +
              "', 't" + n + "');";
      std::string wanted = File(i % 2 == 0 ? "next.db" : "src.db");
      ini << "\n[NonDSNLink_" << n << "]\nTableName=L" << n << "\nConnect=;DATABASE=" << wanted
          << ";PWD=secret\n";
    }
    std::ofstream script(File("run.js"));
    for (int i = 1; i <= kTasks; ++i) {
      std::string n = std::to_string(i);
      ini << "\n[Task_" << n << "]\nDescription=Step " << n << "\n";
      switch (i % 10) {
        case 1:
          ini << "EXEName=/bin/true " << n << "\n";
          break;
        case 2:
          ini << "ScriptName=Step" << n << "\n";
          script << "function Step" << n << "() { return true; }\n";
          break;
        case 3:
          ini << "DLLName=ZEPPROC.Application\n";
          break;
        default:
          ini << "Name=Q" << n << "\n";
          work += "INSERT INTO zep_querydefs VALUES('Q" + n +
                  "', 'INSERT INTO out SELECT v FROM L" + std::to_string(i % kLinks + 1) + "');";
      }
    }
    ExecSql(File("work.db"), work + "COMMIT;");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

const Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

std::string Zepproc() { return zep::bench::BuildDir() + "/zepproc"; }

void Time(benchmark::State& state, const std::vector<std::string>& argv, int status) {
  for (auto _ : state) {
    zep::bench::ChildRun run = zep::bench::RunChild(argv);
    if (run.status != status) {
      state.SkipWithError("unexpected exit status");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
}

void BM_Version(benchmark::State& state) { Time(state, {Zepproc(), "version"}, 0); }

void BM_Check(benchmark::State& state) {
  Time(state, {Zepproc(), "check", Files().File("run.ini")}, 0);
}

#define CHECK_BENCHMARK(fn)           \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMillisecond) \
      ->UseManualTime()               \
      ->Iterations(3)                 \
      ->Repetitions(kRepetitions)     \
      ->ReportAggregatesOnly(true)

CHECK_BENCHMARK(BM_Version);
CHECK_BENCHMARK(BM_Check);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Files();  // made before any timing
  zep::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double check = reporter.Median("BM_Check"), version = reporter.Median("BM_Version");
  if (check > 0 && version > 0) {
    std::printf("\nmedian BM_Check %.1f ms (target under 200 ms), BM_Version %.1f ms: ratio %.2f\n",
                check, version, check / version);
  }
  benchmark::Shutdown();
  return 0;
}
