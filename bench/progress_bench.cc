// What the progress window costs a run: one run of 10,000 quick tasks (a
// stored query that changes nothing) with the desktop window shown on the
// offscreen platform, against the same run without a window, and with the
// window's logic alone (no view) to tell what following the events costs
// from what drawing costs. The target is at most 20% added by the window.
// The desktop window is loaded from libzepproc-qt.so beside libzepproc.so, as
// in any run.
//
//   build/bench/progress_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "progress/progress_window.h"
#include "zepproc/application.hpp"

namespace {

constexpr int kTasks = 10000;

struct Fixture : zep::bench::NoopRunFolder {
  Fixture() : NoopRunFolder(kTasks) {}
};

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

enum class Window { kNone, kLogicOnly, kDesktop };

void RunTasks(benchmark::State& state, Window kind) {
  // The window goes to the offscreen platform, display or not, so that the
  // figures do not depend on a desktop.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/1);
  zep::progress::SetViewChoice(kind == Window::kDesktop ? zep::progress::ViewChoice::kWindow
                                                        : zep::progress::ViewChoice::kNone);
  // The window's logic without a view: what following the events costs.
  if (kind == Window::kLogicOnly) {
    zep::progress::SetViewFactoryForTesting([] { return nullptr; });
  }
  struct ResetFactory {
    ~ResetFactory() { zep::progress::SetViewFactoryForTesting(nullptr); }
  } reset_factory;
  const bool window = kind != Window::kNone;
  Fixture fixture;
  auto run = [&]() -> bool {
    zep::Ref<zep::Application> app = zep::CreateApplication();
    app->SetDefinitionFileName(fixture.ini);
    app->SetShowProgressForm(window);
    app->SetAutoCloseProgressForm(true);
    try {
      if (app->Start("Task", false)) return true;
      state.SkipWithError("the run did not finish");
    } catch (const zep::Error& e) {
      state.SkipWithError(e.what());
    }
    return false;
  };
  // One run first, untimed: starting Qt (and its fonts) is paid once per
  // process, not per run.
  if (!run()) return;
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    if (!run()) return;
  }
  // CPU of every thread of the process (Qt may work on its own threads),
  // per run: less shaken by a busy machine than the wall time.
  state.counters["process_cpu_ms"] = benchmark::Counter(
      (ProcessCpuSeconds() - cpu_before) * 1000.0 / static_cast<double>(state.iterations()));
  state.counters["tasks/s"] =
      benchmark::Counter(static_cast<double>(kTasks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_RunWithoutWindow(benchmark::State& state) { RunTasks(state, Window::kNone); }
void BM_RunWithWindowLogicOnly(benchmark::State& state) { RunTasks(state, Window::kLogicOnly); }
void BM_RunWithDesktopWindow(benchmark::State& state) { RunTasks(state, Window::kDesktop); }

BENCHMARK(BM_RunWithoutWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RunWithWindowLogicOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RunWithDesktopWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
