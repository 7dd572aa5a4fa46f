// Cost of script tasks: calling a procedure from the host, and reading a
// property of a host object from a script.
//
// BM_RunTrivialProcedure: 1,000 calls of ScriptControl::Run("f") on a
// procedure that returns a number (target: well under 50 us a call).
// Baseline BM_ScriptCallsTrivialFunction: the same 1,000 calls made by a
// script loop inside one Run, i.e. what the interpreter itself spends.
//
// BM_ReadHostProperty: one Run whose loop reads o.Description 100,000 times
// through the wrapper proxy (target: under 2 us a read). Baselines:
// BM_ReadHostPropertyFromCpp, the same late-bound read made from C++
// (DispatchPtr::Get), and BM_ReadScriptProperty, a plain script object's
// property read in the same loop.
//
// Each runs with repetitions; read the medians ("per_call" / "per_read").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/automation/dispatch.h"
#include "platform/script/script_control.h"

namespace {

using zep::CallArgs;
using zep::ClassInfo;
using zep::InterfaceInfo;
using zep::Variant;

constexpr int kRuns = 1000;
constexpr int kReads = 100000;

// A host object with one text property.
class Thing : public zep::Object {
 public:
  const ClassInfo& class_info() const noexcept override {
    static const InterfaceInfo iface{"_Thing",
                                     "{2A7C9E1B-3D5F-4B6A-8C0E-1F2A3B4C5D6E}",
                                     {{"Description", 1, zep::kGet, {}, ZEP_VT_BSTR}}};
    static const ClassInfo info{
        "Thing", &iface, nullptr, {zep::Bind<Thing>(1, zep::kGet, [](Thing&, CallArgs&) {
          return Variant::Text("A thing");
        })}};
    return info;
  }
};

zep::Ref<zep::script::ScriptControl> NewControl() {
  auto sc = zep::MakeRef<zep::script::ScriptControl>();
  sc->SetLanguage("JScript");
  sc->AddObject("o", zep::MakeRef<Thing>().AsDispatch());
  sc->AddCode(
      "function f() { return 1; }\n"
      "function callLoop(n) { var s = 0; for (var i = 0; i < n; i++) s += f(); return s; }\n"
      "function readLoop(n) { var d; for (var i = 0; i < n; i++) d = o.Description; return d; }\n"
      "var plain = {Description: 'A thing'};\n"
      "function plainLoop(n) {\n"
      "  var d; for (var i = 0; i < n; i++) d = plain.Description; return d;\n"
      "}\n");
  return sc;
}

void PerItem(benchmark::State& state, const char* name, int items) {
  state.counters[name] = benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunTrivialProcedure(benchmark::State& state) {
  auto sc = NewControl();
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(sc->Run("f"));
  }
  PerItem(state, "per_call", kRuns);
}
BENCHMARK(BM_RunTrivialProcedure)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_ScriptCallsTrivialFunction(benchmark::State& state) {
  auto sc = NewControl();
  for (auto _ : state) {
    if (sc->Run("callLoop", {Variant::I4(kRuns)}).ToI4() != kRuns) std::abort();
  }
  PerItem(state, "per_call", kRuns);
}
BENCHMARK(BM_ScriptCallsTrivialFunction)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_ReadHostProperty(benchmark::State& state) {
  auto sc = NewControl();
  for (auto _ : state) {
    if (sc->Run("readLoop", {Variant::I4(kReads)}).ToText() != "A thing") std::abort();
  }
  PerItem(state, "per_read", kReads);
}
BENCHMARK(BM_ReadHostProperty)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ReadHostPropertyFromCpp(benchmark::State& state) {
  zep::DispatchPtr thing = zep::MakeRef<Thing>().AsDispatch();
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(thing.Get("Description"));
  }
  PerItem(state, "per_read", kReads);
}
BENCHMARK(BM_ReadHostPropertyFromCpp)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ReadScriptProperty(benchmark::State& state) {
  auto sc = NewControl();
  for (auto _ : state) {
    if (sc->Run("plainLoop", {Variant::I4(kReads)}).ToText() != "A thing") std::abort();
  }
  PerItem(state, "per_read", kReads);
}
BENCHMARK(BM_ReadScriptProperty)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
