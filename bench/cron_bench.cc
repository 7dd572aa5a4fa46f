// `zepproc run` of 10,000 quick tasks as cron runs it (default options: the
// progress view is chosen automatically, and there is neither a display nor
// a terminal), against the same run with `--progress none`. The automatic
// choice finds nothing to show and must then cost nothing: the target is a
// median ratio within 1.02. Both are whole processes, started in turn in
// each iteration so that a busy machine shakes both alike; the ratio is the
// median of the pairwise ratios. For reference, `--progress terminal` where
// there is no terminal keeps the window logic without a view: what the
// automatic choice used to cost (logic_ms, logic_ratio).
//
//   build/bench/cron_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

constexpr int kTasks = 10000;

struct Fixture : zep::bench::NoopRunFolder {
  Fixture() : NoopRunFolder(kTasks) {}
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration's time is the default run's; the counters hold the medians
// of both, their pairwise ratio and the peak memory of each.
void BM_CronRunAgainstProgressNone(benchmark::State& state) {
  Fixture fixture;
  const std::string zepproc = zep::bench::BuildDir() + "/zepproc";
  const std::vector<std::string> as_cron = {zepproc, "run", fixture.ini};
  const std::vector<std::string> none = {zepproc, "run", fixture.ini, "--progress", "none"};
  const std::vector<std::string> logic = {zepproc, "run", fixture.ini, "--progress", "terminal"};
  std::vector<double> cron_s, none_s, ratios, logic_s, logic_ratios;
  long cron_rss = 0, none_rss = 0, logic_rss = 0;
  bool cron_first = true;
  for (auto _ : state) {
    zep::bench::ChildRun c, n;
    if (cron_first) {
      c = zep::bench::RunChildAsCron(as_cron);
      n = zep::bench::RunChildAsCron(none);
    } else {
      n = zep::bench::RunChildAsCron(none);
      c = zep::bench::RunChildAsCron(as_cron);
    }
    cron_first = !cron_first;
    const zep::bench::ChildRun l = zep::bench::RunChildAsCron(logic);
    if (c.status != 0 || n.status != 0 || l.status != 0) {
      state.SkipWithError("zepproc run failed");
      return;
    }
    cron_s.push_back(c.seconds);
    none_s.push_back(n.seconds);
    ratios.push_back(c.seconds / n.seconds);
    logic_s.push_back(l.seconds);
    logic_ratios.push_back(l.seconds / n.seconds);
    logic_rss = std::max(logic_rss, l.max_rss_kb);
    cron_rss = std::max(cron_rss, c.max_rss_kb);
    none_rss = std::max(none_rss, n.max_rss_kb);
    state.SetIterationTime(c.seconds);
  }
  state.counters["default_ms"] = Median(cron_s) * 1000;
  state.counters["none_ms"] = Median(none_s) * 1000;
  state.counters["ratio"] = Median(ratios);
  state.counters["default_rss_kb"] = static_cast<double>(cron_rss);
  state.counters["none_rss_kb"] = static_cast<double>(none_rss);
  state.counters["logic_ms"] = Median(logic_s) * 1000;
  state.counters["logic_ratio"] = Median(logic_ratios);
  state.counters["logic_rss_kb"] = static_cast<double>(logic_rss);
}
BENCHMARK(BM_CronRunAgainstProgressNone)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);

}  // namespace

BENCHMARK_MAIN();
