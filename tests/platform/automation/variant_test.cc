// Tests of automation values: conversions between variant types, the counted
// texts of the C interface, dates, and the references that variants hold.
#include "zepproc/variant.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "platform/automation/dispatch.h"
#include "test_util.h"
#include "zepproc/object.hpp"

namespace zep {
namespace {

using testing::HasSubstr;
using namespace std::string_literals;

// ---- text to whole number --------------------------------------------------------

struct ToI4Case {
  // Names the instantiated test, so it must be unique.
  const char* name;
  std::string text;
  std::optional<int32_t> expected;  // nullopt: the conversion fails with `error`
  // Read only when expected is nullopt.
  int32_t error = 0;
};

class TextToI4Test : public testing::TestWithParam<ToI4Case> {};

// A success must give the same number through ToI4 and through ChangeType(ZEP_VT_I4).
TEST_P(TextToI4Test, Converts) {
  const ToI4Case& c = GetParam();
  Variant v = Variant::Text(c.text);
  if (c.expected) {
    EXPECT_EQ(v.ToI4(), *c.expected);
    EXPECT_EQ(v.ChangeType(ZEP_VT_I4), Variant::I4(*c.expected));
    return;
  }
  // FAIL() returns from the test, so nothing after it runs when the conversion wrongly succeeds.
  try {
    v.ToI4();
    FAIL() << "'" << c.text << "' converted";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), c.error);
    // A failed conversion quotes the text so that the user can find it.
    if (c.error == err::kTypeMismatch) {
      EXPECT_THAT(e.description(), HasSubstr("'" + c.text + "'"));
    }
  }
}

// Halves round to even: 12.5 → 12, 13.5 → 14, -2.5 → -2. &H and &O prefixes read hex and octal as
// 32 bits, so &HFFFFFFFF wraps to -1, while &H100000000 needs more than 32 bits and is a mismatch.
// 2147483647.5 rounds to 2147483648, which overflows. The literal is split so that "\0" followed
// by "2" cannot be read as one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Automation, TextToI4Test,
    testing::Values(ToI4Case{"Plain", "12", 12}, ToI4Case{"BlanksAround", " 12\t ", 12},
                    ToI4Case{"Negative", "-7", -7}, ToI4Case{"HalfDownToEven", "12.5", 12},
                    ToI4Case{"HalfUpToEven", "13.5", 14}, ToI4Case{"NegativeHalf", "-2.5", -2},
                    ToI4Case{"Exponent", "1.5E3", 1500}, ToI4Case{"Hex", "&HFF", 255},
                    ToI4Case{"HexLowerCase", "&hff", 255}, ToI4Case{"HexIs32Bit", "&HFFFFFFFF", -1},
                    ToI4Case{"Octal", "&O17", 15},
                    ToI4Case{"Letters", "abc", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"Empty", "", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"OnlyBlanks", "   ", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"TrailingJunk", "12abc", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"NoInfinity", "inf", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"NoCFloatHex", "0x10", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"LoneExponent", "1E", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"HexTooWide", "&H100000000", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"BlankAfterHexPrefix", "&H FF", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"SignAfterHexPrefix", "&H+FF", std::nullopt, err::kTypeMismatch},
                    ToI4Case{"EmbeddedNul",
                             "1\0"s
                             "2",
                             std::nullopt, err::kTypeMismatch},
                    ToI4Case{"TooBig", "2147483648", std::nullopt, err::kOverflow},
                    ToI4Case{"HalfPastMax", "2147483647.5", std::nullopt, err::kOverflow},
                    ToI4Case{"BeyondDouble", "1E400", std::nullopt, err::kOverflow}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Booleans ------------------------------------------------------------------------

struct BoolCase {
  const char* name;
  Variant value;
  // Every failure here is expected to be a type mismatch.
  std::optional<bool> expected;  // nullopt: type mismatch
};

class ToBoolTest : public testing::TestWithParam<BoolCase> {};

TEST_P(ToBoolTest, Converts) {
  const BoolCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(c.value.ToBool(), *c.expected);
    return;
  }
  try {
    c.value.ToBool();
    FAIL() << "converted to a Boolean";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), err::kTypeMismatch);
  }
}

// Text is trimmed and compared without case for True/False. Otherwise it is read as a number,
// where any nonzero value is true. An Empty variant is false, while empty text is a mismatch.
INSTANTIATE_TEST_SUITE_P(Automation, ToBoolTest,
                         testing::Values(BoolCase{"TrueText", Variant::Text("True"), true},
                                         BoolCase{"FalseAnyCase", Variant::Text(" false "), false},
                                         BoolCase{"OneText", Variant::Text("1"), true},
                                         BoolCase{"ZeroText", Variant::Text("0"), false},
                                         BoolCase{"NumberText", Variant::Text("-2.5"), true},
                                         BoolCase{"YesIsNotABoolean", Variant::Text("yes"),
                                                  std::nullopt},
                                         BoolCase{"EmptyText", Variant::Text(""), std::nullopt},
                                         BoolCase{"MinusOne", Variant::I4(-1), true},
                                         BoolCase{"Fraction", Variant::R8(0.25), true},
                                         BoolCase{"Empty", Variant(), false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VariantTest, BooleansAreMinusOneAndZero) {
  // A true Boolean is stored as -1. It converts to -1, and any nonzero number converts to true.
  EXPECT_EQ(Variant::Bool(true).raw().boolVal, -1);
  EXPECT_EQ(Variant::Bool(false).raw().boolVal, 0);
  EXPECT_EQ(Variant::Bool(true).ToI4(), -1);
  EXPECT_EQ(Variant::Bool(true).ToText(), "True");
  EXPECT_EQ(Variant::Bool(false).ToText(), "False");
  EXPECT_EQ(Variant::I4(7).ChangeType(ZEP_VT_BOOL).raw().boolVal, -1);
}

// ---- numbers as text -----------------------------------------------------------------

TEST(VariantTest, NumbersAsText) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.1 + 0.2 needs all 17 digits to read back. Exponents carry a sign and at least two digits, as
  // in 1.5E-07. Negative zero is written as "0".
  for (const Case& c :
       {Case{0.5, "0.5"}, Case{1E+20, "1E+20"}, Case{0.1 + 0.2, "0.30000000000000004"},
        Case{-0.0, "0"}, Case{1234567, "1234567"}, Case{-1.25, "-1.25"}, Case{1.5E-7, "1.5E-07"}}) {
    EXPECT_EQ(Variant::R8(c.value).ToText(), c.text) << c.value;
  }
  // A float is written from its own precision, so 0.1f gives "0.1", not the digits of the widened
  // double.
  EXPECT_EQ(Variant::R4(0.1f).ToText(), "0.1");
  EXPECT_EQ(Variant::I4(-42).ToText(), "-42");
  EXPECT_EQ(Variant().ToText(), "");
}

// ---- failures of every kind ----------------------------------------------------------

TEST(VariantTest, ConversionFailuresCarryTheirNumbers) {
  struct Case {
    const char* what;
    std::function<void()> convert;
    int32_t number;
  };
  // All three Null conversions fail as invalid use of Null. 40000 is beyond I2, -3e9 is beyond I4,
  // and 1e300 is beyond float; NaN is treated as overflow.
  const Case cases[] = {
      {"Null to number", [] { Variant::Null().ToI4(); }, err::kInvalidUseOfNull},
      {"Null to text", [] { Variant::Null().ToText(); }, err::kInvalidUseOfNull},
      {"Null to Boolean", [] { Variant::Null().ToBool(); }, err::kInvalidUseOfNull},
      {"I4 to I2", [] { Variant::I4(40000).ToI2(); }, err::kOverflow},
      {"R8 to I4", [] { Variant::R8(-3e9).ToI4(); }, err::kOverflow},
      {"NaN to I4", [] { Variant::R8(NAN).ToI4(); }, err::kOverflow},
      {"R8 to R4", [] { Variant::R8(1e300).ToR4(); }, err::kOverflow},
      {"number to object", [] { Variant::I4(1).ToObject(); }, err::kTypeMismatch},
      {"text to date", [] { Variant::Text("soon").ToDate(); }, err::kTypeMismatch},
  };
  for (const Case& c : cases) {
    try {
      c.convert();
      // ADD_FAILURE lets the remaining cases run, unlike FAIL().
      ADD_FAILURE() << c.what << " converted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.what;
    }
  }
}

// ---- dates --------------------------------------------------------------------------

TEST(DateTest, CountsDaysFromTheEpoch) {
  // Day 0 is 1899-12-30, so 1900-01-01 is day 2, and noon on that day is 2.5.
  EXPECT_EQ(date::FromCivil(1899, 12, 30), 0);
  EXPECT_EQ(date::FromCivil(1899, 12, 31), 1);
  EXPECT_EQ(date::FromCivil(1900, 1, 1), 2);
  EXPECT_EQ(date::FromCivil(2000, 1, 1), 36526);
  EXPECT_EQ(date::FromCivil(1900, 1, 1, 12), 2.5);
}

TEST(DateTest, CivilRoundTrip) {
  // The time of day is kept in the fraction and comes back as whole seconds.
  double d = date::FromCivil(2026, 4, 12, 8, 51, 34);
  date::Civil c = date::ToCivil(d);
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 4);
  EXPECT_EQ(c.day, 12);
  EXPECT_EQ(c.hour, 8);
  EXPECT_EQ(c.minute, 51);
  EXPECT_EQ(c.second, 34);
  // A hair before midnight reads as the midnight that follows.
  date::Civil m = date::ToCivil(date::FromCivil(2024, 2, 29) - 1e-9);
  // The date is packed as year*10000 + month*100 + day so that one comparison covers it. The next
  // line checks that the time is zero.
  EXPECT_EQ(m.year * 10000 + m.month * 100 + m.day, 20240229);
  EXPECT_EQ(m.hour * 3600 + m.minute * 60 + m.second, 0);
}

TEST(DateTest, IsoTextConvertsToADate) {
  // Date and time texts convert to the same value as FromCivil, through both ToDate and
  // ChangeType.
  EXPECT_EQ(Variant::Text("2026-04-12 08:51:34").ToDate(), date::FromCivil(2026, 4, 12, 8, 51, 34));
  EXPECT_EQ(Variant::Text("2026-04-12").ChangeType(ZEP_VT_DATE),
            Variant::Date(date::FromCivil(2026, 4, 12)));
  // A time with no date lies on day 0: 6 hours is 6/24 = 0.25.
  EXPECT_EQ(Variant::Text("06:00").ToDate(), 0.25);
}

// Impossible dates and times are type mismatches, dates outside 100-9999 are
// overflow, whatever way they arrive.
TEST(DateTest, ImpossibleDatesMismatchAndOutOfRangeDatesOverflow) {
  struct Case {
    const char* name;
    std::function<void()> convert;
    int32_t number;
  };
  const double kNaN = std::nan("");
  // Dates that cannot exist, or times out of range, are mismatches even when every field is a
  // number. Years outside 100-9999, whether reached from text, a day count or formatting,
  // overflow. NaN is treated as overflow.
  const Case cases[] = {
      {"31 February", [] { Variant::Text("2021-02-31").ToDate(); }, err::kTypeMismatch},
      {"29 February of a common year", [] { Variant::Text("2021-02-29").ToDate(); },
       err::kTypeMismatch},
      {"month 13", [] { Variant::Text("2021-13-01").ToDate(); }, err::kTypeMismatch},
      {"a negative hour", [] { Variant::Text("2021-01-01 -1:30").ToDate(); }, err::kTypeMismatch},
      {"a negative time", [] { Variant::Text("-1:-1").ToDate(); }, err::kTypeMismatch},
      {"hour 24", [] { Variant::Text("24:00").ToDate(); }, err::kTypeMismatch},
      {"second 60", [] { Variant::Text("2021-01-01 10:00:60").ToDate(); }, err::kTypeMismatch},
      {"a signed month", [] { Variant::Text("2021-+1-01").ToDate(); }, err::kTypeMismatch},
      {"a date and rubbish", [] { Variant::Text("2021-01-01 x").ToDate(); }, err::kTypeMismatch},
      {"the year 99", [] { Variant::Text("0099-12-31").ToDate(); }, err::kOverflow},
      {"a number of days past 9999", [] { Variant::R8(2958466).ChangeType(ZEP_VT_DATE); },
       err::kOverflow},
      {"a number of days before 100", [] { Variant::Text("-657435").ToDate(); }, err::kOverflow},
      {"a date past 9999 as text", [] { Variant::Date(3e6).ToText(); }, err::kOverflow},
      {"a huge date as text", [] { Variant::Date(1e300).ToText(); }, err::kOverflow},
      {"a NaN date as text", [kNaN] { Variant::Date(kNaN).ToText(); }, err::kOverflow},
      {"a NaN date", [kNaN] { Variant::R8(kNaN).ToDate(); }, err::kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::ErrorOf(c.convert).number(), c.number);
  }
  // The edges of the range and possible dates stay dates.
  EXPECT_EQ(Variant::Text("9999-12-31 23:59:59").ToDate(),
            date::FromCivil(9999, 12, 31, 23, 59, 59));
  EXPECT_EQ(Variant::Text("0100-01-01").ToDate(), date::FromCivil(100, 1, 1));
  // Blanks around the text are skipped, and 'T' works as the separator between date and time.
  EXPECT_EQ(Variant::Text(" 2024-02-29T06:00 ").ToDate(), date::FromCivil(2024, 2, 29, 6));
  // Fields need no padding: 6:0:1 is 6*3600 + 1 = 21601 seconds into the day.
  EXPECT_EQ(Variant::Text("6:0:1").ToDate(), (6 * 3600 + 1) / 86400.0);
  // Numeric text is taken as a day count rather than parsed as a date.
  EXPECT_EQ(Variant::Text("45000.5").ToDate(), 45000.5);
  EXPECT_NO_THROW(Variant::Date(date::FromCivil(9999, 12, 31, 23, 59, 59)).ToText());
  EXPECT_NO_THROW(Variant::Date(date::FromCivil(100, 1, 1)).ToText());
}

// A number written as text reads back as the same number; ordinary numbers
// keep the text they always had.
TEST(NumberTextTest, ReadsBackAsTheSameNumber) {
  // Covers the extremes, subnormals and values that need 17 significant digits. FormatNumber must
  // produce text that ParseNumber and the text-to-R8 conversion read back as the same bits.
  const double values[] = {0.1 + 0.2,
                           1.0 / 3,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           5e-324,
                           2.0 / 3 * 1e-300,
                           1e21,
                           123456789012345678.0,
                           0.1,
                           -2.5,
                           9007199254740993.0};
  for (double v : values) {
    SCOPED_TRACE(v);
    std::string text = convert::FormatNumber(v);
    EXPECT_EQ(convert::ParseNumber(text), v) << text;
    EXPECT_EQ(Variant::Text(text).ToR8(), v) << text;
  }
  // Float text must read back as the same float, through R4 both ways.
  const float floats[] = {0.1f, 1.0f / 3, FLT_MAX, FLT_MIN, 1e-45f, 16777217.0f, 3.4028e38f};
  for (float f : floats) {
    SCOPED_TRACE(f);
    std::string text = Variant::R4(f).ToText();
    EXPECT_EQ(Variant::Text(text).ToR4(), f) << text;
  }
  // Shortest form where it reads back: 1e15 and 1e20 take exponent form, while 12345.678901234
  // keeps its plain digits.
  const std::pair<double, const char*> ordinary[] = {
      {0.5, "0.5"},    {123.456, "123.456"}, {1e20, "1E+20"}, {-1.5e-7, "-1.5E-07"},
      {1e15, "1E+15"}, {100, "100"},         {0.1, "0.1"},    {12345.678901234, "12345.678901234"}};
  for (const auto& [v, text] : ordinary) EXPECT_EQ(convert::FormatNumber(v), text) << v;
  EXPECT_EQ(Variant::R4(0.1f).ToText(), "0.1");
  EXPECT_EQ(Variant::R4(2.5f).ToText(), "2.5");
}

// ---- counted texts -------------------------------------------------------------------

TEST(CountedTextTest, HoldsNulCharacters) {
  const char bytes[] = {'a', '\0', 'b', '\0', 'c'};
  // The length is given, so the NULs inside are kept as part of the text.
  char* text = zep_string_alloc_len(bytes, sizeof bytes);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(zep_string_len(text), 5u);
  EXPECT_EQ(text[5], '\0');  // terminated after the last byte as well
  zep_variant raw{};
  raw.vt = ZEP_VT_BSTR;
  raw.bstrVal = text;
  // Adopt takes ownership and leaves raw empty, so the text is freed only once, by owned.
  Variant owned = Variant::Adopt(&raw);
  EXPECT_EQ(raw.vt, ZEP_VT_EMPTY);

  // Copying a text variant allocates new storage, as the next check shows.
  Variant copy = owned;
  EXPECT_NE(copy.raw().bstrVal, owned.raw().bstrVal);  // a deep copy
  EXPECT_EQ(copy.ToText(), std::string(bytes, sizeof bytes));
  EXPECT_EQ(copy, owned);
  // "a" matches owned only up to its NUL; the lengths differ, so they are unequal.
  EXPECT_NE(Variant::Text("a"), owned);  // compared by length, not up to the NUL
}

TEST(CountedTextTest, NullAndEmptyTexts) {
  // A null text has length 0, and freeing it is allowed.
  EXPECT_EQ(zep_string_len(nullptr), 0u);
  zep_string_free(nullptr);
  // A null source gives an allocated empty text, which still has to be freed.
  char* empty = zep_string_alloc(nullptr);
  EXPECT_EQ(zep_string_len(empty), 0u);
  EXPECT_STREQ(empty, "");
  zep_string_free(empty);
  // A text variant whose pointer is null reads as the empty text.
  zep_variant raw{};
  raw.vt = ZEP_VT_BSTR;
  EXPECT_EQ(Variant::CopyOf(raw).ToText(), "");
}

TEST(VariantTest, CopyOfReadsThroughReferences) {
  double when = 45000.5;
  zep_variant by_date{};
  by_date.vt = ZEP_VT_BYREF | ZEP_VT_DATE;
  by_date.byref = &when;
  // A BYREF variant is read through its pointer, so the copy holds the date value itself.
  EXPECT_EQ(Variant::CopyOf(by_date), Variant::Date(45000.5));

  zep_variant inner{};
  inner.vt = ZEP_VT_BSTR;
  inner.bstrVal = zep_string_alloc("inside");
  zep_variant by_variant{};
  by_variant.vt = ZEP_VT_BYREF | ZEP_VT_VARIANT;
  by_variant.byref = &inner;
  // A reference to a variant is followed to the inner text, which is copied deeply. The inner text
  // stays owned by the test.
  Variant copy = Variant::CopyOf(by_variant);
  EXPECT_EQ(copy.ToText(), "inside");
  EXPECT_NE(copy.raw().bstrVal, inner.bstrVal);
  // Frees the inner text that the test allocated; the copy has its own.
  zep_variant_clear(&inner);
}

// ---- object references held by variants -------------------------------------------------

// The smallest object: no members at all.
class Bare : public Object {
 public:
  const ClassInfo& class_info() const noexcept override {
    // No members and no default member, which the conversion test below relies on.
    static const InterfaceInfo iface{"_Bare", "{B0000000-0000-0000-0000-000000000001}", {}};
    static const ClassInfo info{"Bare", &iface, nullptr, {}};
    return info;
  }
};

// AddRef then Release returns the count as it was before, so this reads the count without changing
// it.
uint32_t RefsOf(Object& o) {
  o.AddRef();
  return o.Release();
}

TEST(VariantTest, CopiesOfObjectsAreCountedReferences) {
  // Taken before the object is made. Equality at the end shows it was destroyed.
  long live = Object::LiveCount();
  {
    Ref<Bare> obj = MakeRef<Bare>();
    ASSERT_EQ(RefsOf(*obj), 1u);
    {
      // The variant takes its own reference: 1 → 2. A copy adds another: 3. A move transfers it:
      // still 3. Replacing the value drops one: 2.
      Variant a = Variant::Object(obj.AsDispatch());
      EXPECT_EQ(RefsOf(*obj), 2u);
      Variant b = a;
      EXPECT_EQ(RefsOf(*obj), 3u);
      EXPECT_EQ(a, b);  // the same object
      Variant c = std::move(b);
      EXPECT_EQ(RefsOf(*obj), 3u);
      c = Variant::I4(1);  // replacing the value lets the reference go
      EXPECT_EQ(RefsOf(*obj), 2u);
      EXPECT_EQ(a.ToObject().get(), obj->dispatch());
    }
    EXPECT_EQ(RefsOf(*obj), 1u);
  }
  // Leaving the scope dropped the last Ref, so the object is gone.
  EXPECT_EQ(Object::LiveCount(), live);
}

TEST(VariantTest, AnObjectWithoutDefaultMemberIsNoValue) {
  Ref<Bare> obj = MakeRef<Bare>();
  try {
    // An object with no default member has no value to convert, so this fails as not supported.
    Variant::Object(obj.AsDispatch()).ToText();
    FAIL() << "converted";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), err::kNotSupported);
  }
  // A dispatch variant whose pointer is null fails as "object not set", not as a type mismatch.
  zep_variant nothing{};
  nothing.vt = ZEP_VT_DISPATCH;
  try {
    Variant::CopyOf(nothing).ToI4();
    FAIL() << "converted";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), err::kObjectNotSet);
  }
}

}  // namespace
}  // namespace zep
