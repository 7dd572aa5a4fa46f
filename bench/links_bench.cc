// The link phase of a run, against the least work it could do, in the same
// run.
//
// The working database has 200 links, L1..L200, to the tables t1..t200 of
// one source file; the definition file has a NonDSNLink_n section for each,
// with the connection text the link has already.
//
//   BM_ReadSections   baseline: reading TableName and Connect of the 200
//                     sections through the Application, the part of the
//                     update that is about the definition file alone
//   BM_UpdateUnchanged  ExternalLinks.Update over those sections: nothing to
//                     re-point (target: under 50 ms)
//   BM_AttachBaseline baseline: on a plain SQLite connection, for 8 files,
//                     ATTACH, read the table's columns, DETACH, and one
//                     synced catalog write each: the least a re-point does
//   BM_Repoint8       re-pointing 8 links to other files through
//                     links::Repoint, alternating between two sets of files
//                     (target: under 100 ms)
//
// The files live in a fresh folder under $ZEP_BENCH_DIR (default: the
// system's temporary folder), removed at the end. A re-point ends in one
// synced commit of the working database, so BM_Repoint8 and its baseline
// are bound by the disk's sync time; on a tmpfs they show the CPU's share.
//
// After the table the program prints the medians and their ratios.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "median_reporter.h"
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/application.h"
#include "links/table_link.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLinks = 200;
constexpr int kMoved = 8;
constexpr int kRepetitions = 10;

using zep::bench::ExecSql;

std::string Connect(const std::string& file) { return ";DATABASE=" + file; }

// The files of the run, made once in a fresh temporary folder and removed at
// the end.
class Fixture {
 public:
  Fixture() {
    dir_ = zep::bench::MakeBenchDir("zeplinks");
    const std::string tables = zep::bench::NumberedTablesSql(kLinks);
    ExecSql(File("src.db"), tables);
    std::string rows =
        "BEGIN; CREATE TABLE zep_linkdefs(name TEXT PRIMARY KEY COLLATE NOCASE, "
        "connect TEXT NOT NULL, source_table TEXT NOT NULL);";
    std::ofstream ini(File("run.ini"));
    ini << "[Define]\nDatabase=" << File("work.db") << "\n";
    for (int i = 1; i <= kLinks; ++i) {
      std::string n = std::to_string(i);
      rows += "INSERT INTO zep_linkdefs VALUES('L" + n + "', '" + Connect(File("src.db")) +
              "', 't" + n + "');";
      ini << "\n[NonDSNLink_" << n << "]\nTableName=L" << n
          << "\nConnect=" << Connect(File("src.db")) << "\n";
    }
    ExecSql(File("work.db"), rows + "COMMIT;");
    for (int i = 1; i <= kMoved; ++i) {
      for (const char* set : {"a", "b"}) {
        ExecSql(File(set + std::to_string(i) + ".db"),
                "CREATE TABLE t" + std::to_string(i) + "(id INTEGER PRIMARY KEY, v TEXT)");
      }
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  // An Application with the working database open.
  zep::Ref<zep::core::ApplicationImpl> OpenApp() const {
    auto app = zep::MakeRef<zep::core::ApplicationImpl>();
    app->SetDefinitionFileName(File("run.ini"));
    app->ReadSettings();
    if (!app->OpenDatabase()) std::abort();
    return app;
  }

 private:
  fs::path dir_;
};

const Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void BM_ReadSections(benchmark::State& state) {
  auto app = Files().OpenApp();
  for (auto _ : state) {
    for (int i = 1; i <= kLinks + 1; ++i) {
      std::string section = "NonDSNLink_" + std::to_string(i);
      benchmark::DoNotOptimize(app->GetProfileString(section, "TableName", ""));
      benchmark::DoNotOptimize(app->GetProfileString(section, "Connect", ""));
    }
  }
}

void BM_UpdateUnchanged(benchmark::State& state) {
  auto app = Files().OpenApp();
  for (auto _ : state) {
    if (!app->ExternalLinks()->Update()) state.SkipWithError("Update returned False");
  }
}

void BM_AttachBaseline(benchmark::State& state) {
  const Fixture& f = Files();
  std::string copy = f.File("plain.db");
  fs::copy_file(f.File("work.db"), copy, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  sqlite3_open(copy.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* attach = nullptr;
  sqlite3_stmt* columns = nullptr;
  sqlite3_stmt* detach = nullptr;
  sqlite3_stmt* write = nullptr;
  sqlite3_prepare_v2(db, "ATTACH ?1 AS s", -1, &attach, nullptr);
  sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_xinfo(?1, 's')", -1, &columns, nullptr);
  sqlite3_prepare_v2(db, "DETACH s", -1, &detach, nullptr);
  sqlite3_prepare_v2(db, "UPDATE zep_linkdefs SET connect = ?2 WHERE name = ?1", -1, &write,
                     nullptr);
  bool second = false;
  for (auto _ : state) {
    for (int i = 1; i <= kMoved; ++i) {
      std::string n = std::to_string(i);
      std::string file = f.File((second ? "b" : "a") + n + ".db");
      std::string table = "t" + n, name = "L" + n, text = Connect(file);
      sqlite3_bind_text(attach, 1, file.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(attach);
      sqlite3_reset(attach);
      sqlite3_bind_text(columns, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(columns) == SQLITE_ROW) {
      }
      sqlite3_reset(columns);
      sqlite3_step(detach);
      sqlite3_reset(detach);
      sqlite3_bind_text(write, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(write, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(write);
      sqlite3_reset(write);
    }
    second = !second;
  }
  for (sqlite3_stmt* s : {attach, columns, detach, write}) sqlite3_finalize(s);
  sqlite3_close(db);
}

void BM_Repoint8(benchmark::State& state) {
  auto app = Files().OpenApp();
  bool second = false;
  for (auto _ : state) {
    for (int i = 1; i <= kMoved; ++i) {
      std::string n = std::to_string(i);
      zep::links::Repoint(*app, "L" + n, Connect(Files().File((second ? "b" : "a") + n + ".db")));
    }
    second = !second;
  }
}

#define LINK_BENCHMARK(fn)            \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->Repetitions(kRepetitions)     \
      ->ReportAggregatesOnly(true)

LINK_BENCHMARK(BM_ReadSections);
LINK_BENCHMARK(BM_UpdateUnchanged);
LINK_BENCHMARK(BM_AttachBaseline);
LINK_BENCHMARK(BM_Repoint8);

void PrintRatio(const zep::bench::MedianReporter& r, const char* ours, const char* base,
                double target) {
  double o = r.Median(ours), b = r.Median(base);
  if (o <= 0 || b <= 0) return;
  std::printf("median %s %.2f ms (target under %.0f ms), %s %.2f ms: ratio %.2f\n", ours, o, target,
              base, b, o / b);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zep::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  PrintRatio(reporter, "BM_UpdateUnchanged", "BM_ReadSections", 50);
  PrintRatio(reporter, "BM_Repoint8", "BM_AttachBaseline", 100);
  benchmark::Shutdown();
  return 0;
}
