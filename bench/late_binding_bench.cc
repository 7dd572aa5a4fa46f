// Late-bound calls through the C interface, as a host in another language
// makes them, against the same members called early-bound through the C++
// API (the baseline): what late binding costs per call. Ids are looked up
// by name once, as a host does.
//
//   build/bench/late_binding_bench --benchmark_repetitions=9
//       --benchmark_report_aggregates_only=true   (one line)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "median_reporter.h"
#include "zepproc/application.hpp"
#include "zepproc/zepproc.h"

namespace {

struct Host {
  zep::Ref<zep::Application> app = zep::CreateApplication();
  zep_dispatch* d = app->dispatch();
  int32_t timeout_id = Id("ScriptTimeOut");
  int32_t tasks_id = Id("Tasks");
  int32_t profile_id = Id("GetProfileString");

  int32_t Id(const char* name) {
    int32_t id = 0;
    d->vtbl->GetIDsOfNames(d, name, &id);
    return id;
  }
  // One call; the result is cleared, as a host that reads it would.
  void Invoke(int32_t id, uint16_t flags, zep_variant* args, uint32_t n) {
    zep_variant r{};
    zep_excepinfo ex{};
    if (d->vtbl->Invoke(d, id, flags, args, n, &r, &ex) < 0) std::abort();
    zep_variant_clear(&r);
  }
};

Host& TheHost() {
  static Host h;
  return h;
}

// A property written and read back: ScriptTimeOut (32-bit integer).
void BM_EarlyBoundProperty(benchmark::State& state) {
  Host& h = TheHost();
  int32_t i = 0;
  for (auto _ : state) {
    h.app->SetScriptTimeOut(++i);
    benchmark::DoNotOptimize(h.app->ScriptTimeOut());
  }
}
BENCHMARK(BM_EarlyBoundProperty);

void BM_LateBoundProperty(benchmark::State& state) {
  Host& h = TheHost();
  int32_t i = 0;
  for (auto _ : state) {
    zep_variant v{};
    v.vt = ZEP_VT_I4;
    v.lVal = ++i;
    h.Invoke(h.timeout_id, ZEP_DISPATCH_PROPERTYPUT, &v, 1);
    h.Invoke(h.timeout_id, ZEP_DISPATCH_PROPERTYGET, nullptr, 0);
  }
}
BENCHMARK(BM_LateBoundProperty);

// A method that returns an object: Tasks.
void BM_EarlyBoundObject(benchmark::State& state) {
  Host& h = TheHost();
  for (auto _ : state) benchmark::DoNotOptimize(h.app->Tasks());
}
BENCHMARK(BM_EarlyBoundObject);

void BM_LateBoundObject(benchmark::State& state) {
  Host& h = TheHost();
  for (auto _ : state) h.Invoke(h.tasks_id, ZEP_DISPATCH_METHOD, nullptr, 0);
}
BENCHMARK(BM_LateBoundObject);

// A method with text arguments, one of them omitted and defaulted:
// GetProfileString(SectionName, KeyName[, Default]) with no definition file.
void BM_EarlyBoundTextMethod(benchmark::State& state) {
  Host& h = TheHost();
  for (auto _ : state) benchmark::DoNotOptimize(h.app->GetProfileString("Define", "Database"));
}
BENCHMARK(BM_EarlyBoundTextMethod);

void BM_LateBoundTextMethod(benchmark::State& state) {
  Host& h = TheHost();
  for (auto _ : state) {
    zep_variant args[2] = {};
    args[0].vt = args[1].vt = ZEP_VT_BSTR;
    args[0].bstrVal = zep_string_alloc("Define");
    args[1].bstrVal = zep_string_alloc("Database");
    h.Invoke(h.profile_id, ZEP_DISPATCH_METHOD, args, 2);
    zep_variant_clear(&args[0]);
    zep_variant_clear(&args[1]);
  }
}
BENCHMARK(BM_LateBoundTextMethod);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheHost();
  zep::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const char* what : {"Property", "Object", "TextMethod"}) {
    double early = reporter.Median(std::string("BM_EarlyBound") + what);
    double late = reporter.Median(std::string("BM_LateBound") + what);
    if (early > 0 && late > 0) {
      std::printf("median %-10s early-bound %8.1f ns, late-bound %8.1f ns: ratio %.2f\n", what,
                  early, late, late / early);
    }
  }
  benchmark::Shutdown();
  return 0;
}
