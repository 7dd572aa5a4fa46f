// VBScript against JScript (Duktape), measured in the same run.
//
// BM_RunTrivialFunction/{VBScript,JScript}: 1,000 calls of
// ScriptControl::Run("f") on a Function that returns a number, as 1,000
// script tasks make them (target for VBScript: under 50 us a call).
//
// BM_Loop/{VBScript,JScript}: one Run of a loop of 1,000,000 iterations of
// integer arithmetic and string concatenation (target: VBScript within 3x
// of JScript).
//
// BM_Parse10000Lines: AddCode of a generated script file of 10,000 lines
// (procedures with loops, conditions, calls and texts) into a fresh
// control, which parses it and runs its (empty) global code (target: under
// 50 ms).
//
// Each runs with repetitions; read the medians ("per_call", real time).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/script/script_control.h"

namespace {

using zep::Variant;

constexpr int kRuns = 1000;

const char* const kVb =
    "Function f()\n  f = 1\nEnd Function\n"
    "Function Work(n)\n"
    "  Dim i, t, k, s\n"
    "  For i = 1 To n\n"
    "    t = t + (i Mod 7) * 3 - 1\n"
    "    s = \"item \" & (i Mod 100)\n"
    "    k = k + Len(s)\n"
    "  Next\n"
    "  Work = t + k\n"
    "End Function\n";

const char* const kJs =
    "function f() { return 1; }\n"
    "function Work(n) {\n"
    "  var t = 0, k = 0, s;\n"
    "  for (var i = 1; i <= n; i++) {\n"
    "    t = t + i % 7 * 3 - 1;\n"
    "    s = 'item ' + (i % 100);\n"
    "    k = k + s.length;\n"
    "  }\n"
    "  return t + k;\n"
    "}\n";

zep::Ref<zep::script::ScriptControl> NewControl(bool vb) {
  auto sc = zep::MakeRef<zep::script::ScriptControl>();
  sc->SetLanguage(vb ? "VBScript" : "JScript");
  sc->AddCode(vb ? kVb : kJs);
  return sc;
}

void BM_RunTrivialFunction(benchmark::State& state, bool vb) {
  auto sc = NewControl(vb);
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(sc->Run("f"));
  }
  state.counters["per_call"] = benchmark::Counter(
      kRuns, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_RunTrivialFunction, VBScript, true)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RunTrivialFunction, JScript, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Loop(benchmark::State& state, bool vb) {
  auto sc = NewControl(vb);
  Variant expected;
  for (auto _ : state) {
    Variant r = sc->Run("Work", {Variant::I4(1000000)});
    if (r.ToR8() != 14899994.0) state.SkipWithError("wrong result");
  }
}
BENCHMARK_CAPTURE(BM_Loop, VBScript, true)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Loop, JScript, false)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

std::string TenThousandLines() {
  std::string code = "Option Explicit\nDim total\n";
  int lines = 2;
  for (int p = 0; lines < 10000; ++p) {
    std::string n = std::to_string(p);
    code += "Function Proc" + n +
            "(a, ByVal b)\n"
            "  Dim i, s ' a comment\n"
            "  For i = 1 To a Step 2\n"
            "    If i Mod 3 = 0 Then\n"
            "      s = s & \"three \" & i\n"
            "    ElseIf i > b Then\n"
            "      s = Left(s, 10) & Chr(65 + i Mod 26)\n"
            "    Else\n"
            "      total = total + i * 2.5 - (b \\ 3)\n"
            "    End If\n"
            "  Next\n"
            "  Select Case a\n"
            "    Case 1, 2: Proc" +
            n +
            " = \"small\"\n"
            "    Case Else: Proc" +
            n +
            " = s\n"
            "  End Select\n"
            "End Function\n";
    lines += 16;
  }
  return code;
}

void BM_Parse10000Lines(benchmark::State& state) {
  std::string code = TenThousandLines();
  for (auto _ : state) {
    auto sc = zep::MakeRef<zep::script::ScriptControl>();
    sc->AddCode(code);
  }
}
BENCHMARK(BM_Parse10000Lines)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
