// Number functions: Sqr, Exp, Log, Sin, Cos, Tan, Atn, Rnd, Randomize,
// FormatNumber, FormatPercent, FormatCurrency.
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "platform/automation/dates.h"
#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/interp.h"

namespace zep::vbs {

namespace {

// Every real result goes through here, so an infinite or NaN result from any function in this
// group raises Overflow instead of reaching the script.
Value Real(double d) {
  if (!std::isfinite(d)) Raise(rt::kOverflow);
  return Value::Dbl(d);
}

// Null in gives Null out, as in each one-argument function here; a negative argument raises
// Invalid procedure call before std::sqrt could return NaN.
Value Sqr(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  double d = ToDouble(a[0]);
  if (d < 0) Raise(rt::kInvalidCall, "Sqr of a negative number");
  return Real(std::sqrt(d));
}
Value Exp(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Real(std::exp(ToDouble(a[0])));
}
Value Log(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  double d = ToDouble(a[0]);
  // Zero is rejected along with negatives because std::log(0) is minus infinity.
  if (d <= 0) Raise(rt::kInvalidCall, "Log of a number that is not positive");
  return Real(std::log(d));
}
Value Sin(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Real(std::sin(ToDouble(a[0])));
}
Value Cos(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Real(std::cos(ToDouble(a[0])));
}
Value Tan(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Real(std::tan(ToDouble(a[0])));
}
Value Atn(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Real(std::atan(ToDouble(a[0])));
}

// One generator per thread; Randomize reseeds it.
std::mt19937& Generator() {
  // The fixed seed makes each thread produce the same sequence until Randomize or a negative Rnd
  // argument reseeds it.
  static thread_local std::mt19937 gen(327680);
  return gen;
}
// The value Rnd(0) hands back again; kept per thread like the generator.
thread_local float last_rnd = 0;

// No argument or a positive one draws the next number; 0 repeats the last draw without advancing;
// a negative number first reseeds from its magnitude, so the same negative argument always gives
// the same next value.
Value Rnd(Frame&, std::vector<Value>& a) {
  Value v;
  v.t = VT::kSingle;
  if (Has(a, 0)) {
    double n = ToDouble(a[0]);
    if (n == 0) {
      v.d = last_rnd;
      return v;
    }
    if (n < 0) Generator().seed(static_cast<uint32_t>(std::fabs(n) * 1000003));
  }
  last_rnd = std::uniform_real_distribution<float>(0.0f, 1.0f)(Generator());
  // Rounding in the float distribution can produce exactly 1.0, so it is folded to 0 to keep every
  // result in [0, 1).
  if (last_rnd >= 1.0f) last_rnd = 0;
  v.d = last_rnd;
  return v;
}

Value Randomize(Frame&, std::vector<Value>& a) {
  // Without an argument the seed comes from std::random_device, so separate runs get different
  // sequences.
  uint32_t seed = Has(a, 0) ? static_cast<uint32_t>(ToDouble(a[0]) * 1000003)
                            : static_cast<uint32_t>(std::random_device{}());
  Generator().seed(seed);
  return Value();
}

// Digits grouped by thousands with ',' and '.' before the decimals (the
// conversions of this interpreter do not follow the locale's separators).
std::string Grouped(double d, int decimals, bool leading_zero, bool parens, bool group) {
  bool neg = d < 0;
  // fmt rounds to the requested places; with 0 decimals there is no point, so find returns npos,
  // whole takes the entire text and frac stays empty.
  std::string s = fmt::format("{:.{}f}", std::fabs(d), decimals);
  std::string whole = s.substr(0, s.find('.'));
  std::string frac = s.find('.') == std::string::npos ? "" : s.substr(s.find('.'));
  if (group) {
    std::string g;
    int n = 0;
    // Walks the integer digits from the right and puts a comma before every third: "1234567"
    // becomes "1,234,567".
    for (auto it = whole.rbegin(); it != whole.rend(); ++it) {
      if (n > 0 && n % 3 == 0) g.insert(g.begin(), ',');
      g.insert(g.begin(), *it);
      ++n;
    }
    whole = g;
  }
  // With leading_zero false, 0.5 at 2 decimals gives ".50" instead of "0.50"; a bare "0" with no
  // fraction is kept.
  if (!leading_zero && whole == "0" && !frac.empty()) whole.clear();
  std::string r = whole + frac;
  // A negative number that rounds to zero shows no sign: -0.004 at 2 decimals is below 0.005, so
  // it prints "0.00", not "-0.00".
  bool zero = std::fabs(d) < 0.5 * std::pow(10.0, -decimals);
  if (neg && !zero) r = parens ? "(" + r + ")" : "-" + r;
  return r;
}

struct FormatArgs {
  int decimals;
  bool leading, parens, group;
};

FormatArgs ReadFormat(const std::vector<Value>& a) {
  // For each tristate argument, missing or -2 keeps the default; any other nonzero value means
  // true and 0 means false.
  auto tri = [&](size_t i, bool dflt) {
    return !Has(a, i) || ToLong(a[i]) == -2 ? dflt : ToLong(a[i]) != 0;
  };
  // Argument 1 is the number of decimals; -1 also selects the default of 2.
  int decimals = ArgLong(a, 1, 2);
  if (decimals == -1) decimals = 2;
  if (decimals < 0 || decimals > 20) Raise(rt::kInvalidCall, "at most 20 decimal places");
  // Arguments 2, 3 and 4 choose the leading zero, parentheses for negatives and digit grouping,
  // defaulting to true, false and true.
  return {decimals, tri(2, true), tri(3, false), tri(4, true)};
}

Value FormatNumber(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  FormatArgs f = ReadFormat(a);
  return Value::Str(Grouped(ToDouble(a[0]), f.decimals, f.leading, f.parens, f.group));
}

Value FormatPercent(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  FormatArgs f = ReadFormat(a);
  // The value is scaled before rounding, so 0.1234 with 2 decimals becomes "12.34%".
  return Value::Str(Grouped(ToDouble(a[0]) * 100, f.decimals, f.leading, f.parens, f.group) + "%");
}

Value FormatCurrency(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  FormatArgs f = ReadFormat(a);
  double d = ToDouble(a[0]);
  // Only the magnitude is formatted, so Grouped never adds a sign; the sign or parentheses go
  // outside the "$", giving "-$1,234.50" or "($1,234.50)".
  std::string body = Grouped(std::fabs(d), f.decimals, f.leading, false, f.group);
  bool zero = std::fabs(d) < 0.5 * std::pow(10.0, -f.decimals);
  if (d < 0 && !zero) return Value::Str(f.parens ? "($" + body + ")" : "-$" + body);
  return Value::Str("$" + body);
}

}  // namespace

void AddMathBuiltins(std::vector<BuiltinDef>& t) {
  t.insert(t.end(), {
                        {"Sqr", Sqr, 1, 1},
                        {"Exp", Exp, 1, 1},
                        {"Log", Log, 1, 1},
                        {"Sin", Sin, 1, 1},
                        {"Cos", Cos, 1, 1},
                        {"Tan", Tan, 1, 1},
                        {"Atn", Atn, 1, 1},
                        {"Rnd", Rnd, 0, 1},
                        {"Randomize", Randomize, 0, 1},
                        {"FormatNumber", FormatNumber, 1, 5},
                        {"FormatPercent", FormatPercent, 1, 5},
                        {"FormatCurrency", FormatCurrency, 1, 5},
                    });
}

}  // namespace zep::vbs
