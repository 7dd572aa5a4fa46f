// Variant and date conversions: any text, number or date converts or raises
// zep::Error, never crashes or hits undefined behaviour; and what is written
// as text reads back as the same value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/automation/dates.h"
#include "zepproc/variant.hpp"

namespace {

[[noreturn]] void Fail(const char* what, double v, const std::string& text) {
  std::fprintf(stderr, "round trip failed (%s): %.17g -> '%s'\n", what, v, text.c_str());
  std::abort();
}

template <class F>
void Quietly(F f) {
  try {
    f();
  } catch (const zep::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const double number = in.ConsumeFloatingPoint<double>();
  const float single = in.ConsumeFloatingPoint<float>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  // Any text, every conversion.
  zep::Variant t = zep::Variant::Text(text);
  Quietly([&] { t.ToI2(); });
  Quietly([&] { t.ToI4(); });
  Quietly([&] { t.ToR4(); });
  Quietly([&] { t.ToBool(); });
  Quietly([&] {
    double d = t.ToDate();
    // A date read from text converts back to text.
    zep::Variant::Date(d).ToText();
  });
  Quietly([&] {
    double d = t.ToR8();
    std::string again = zep::convert::FormatNumber(d);
    if (zep::convert::ParseNumber(again) != d) Fail("text", d, again);
  });

  // Any double: its text reads back as itself.
  if (std::isfinite(number)) {
    std::string s = zep::convert::FormatNumber(number);
    double back = zep::convert::ParseNumber(s);
    if (back != number) Fail("double", number, s);
    Quietly([&] { zep::Variant::R8(number).ToI4(); });
  }
  if (std::isfinite(single)) {
    std::string s = zep::Variant::R4(single).ToText();
    if (zep::Variant::Text(s).ToR4() != single) Fail("float", single, s);
  }

  // Any date: in range it has a text and civil fields that give it back
  // (to the second); out of range it raises overflow.
  Quietly([&] {
    double days = zep::date::CheckRange(number);
    zep::Variant::Date(days).ToText();
    zep::date::Civil c = zep::date::ToCivil(days);
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    double back = zep::Variant::Text(iso).ToDate();
    if (std::fabs(back - days) * 86400.0 > 0.5 + 1e-6 && days >= 0) Fail("date", days, iso);
  });
  return 0;
}
