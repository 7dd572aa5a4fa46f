// Date and time functions. Dates are automation dates (days since
// 30 December 1899, the fraction the time of day); the text of a date
// follows the user's locale as date::ToText writes it.
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"
#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
// Indexed from 0 at Sunday, one below the Weekday numbering.
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

// Dates and times are read to the second, as the language keeps them.
date::Civil CivilOf(double d) {
  // Splits off the whole day and rounds the fraction to the nearest second. A fraction that rounds
  // up to 86400 seconds, such as 0.9999999, rolls over to 00:00:00 on the next day.
  double whole = std::floor(d);
  double secs = std::round((d - whole) * 86400.0);
  date::Civil c = date::ToCivil(whole);
  int s = static_cast<int>(secs);
  if (s >= 86400) {
    c = date::ToCivil(whole + 1);
    s = 0;
  }
  c.hour = s / 3600;
  c.minute = s / 60 % 60;
  c.second = s % 60;
  return c;
}

// The negated range test also rejects NaN; the bounds are the ones the raise message calls years
// 100 to 9999.
double Checked(double d) {
  if (!(d >= -657434.0 && d < 2958466.0))
    Raise(rt::kOverflow, "the date is outside the years 100 to 9999");
  return d;
}

// A date from a year, month and day that may be out of their ranges.
double Serial(int64_t y, int64_t m, int64_t d) {
  // Folds an out-of-range month into the year by counting months from year 0, then adds the day
  // offset to the first of that month, so days may overflow too. For y 2023 and m 14, months is
  // 24289, giving yy 2024 and mm 2. m 0 gives December of the year before, and d 0 the last day of
  // the previous month.
  int64_t months = y * 12 + (m - 1);
  // (months - 11) / 12 is floor division for negative counts, because C++ division truncates
  // toward zero: -1 gives -1, not 0.
  int64_t yy = months >= 0 ? months / 12 : (months - 11) / 12;
  int64_t mm = months - yy * 12 + 1;
  if (yy < 100 || yy > 9999) Raise(rt::kOverflow, "the date is outside the years 100 to 9999");
  return Checked(date::FromCivil(static_cast<int>(yy), static_cast<int>(mm), 1) +
                 static_cast<double>(d - 1));
}

// By this formula day 0 gets 7 (Saturday), and the double modulo keeps negative days in 0..6.
// `first` shifts the numbering so that day `first` becomes 1; values below 1 mean Sunday.
int Weekday(double d, int first) {
  int64_t day = static_cast<int64_t>(std::floor(d));
  int w = static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;  // 1 = Sunday
  if (first < 1) first = 1;
  return (w - first + 7) % 7 + 1;
}

Value DateArg(const Value& v) {
  if (v.t == VT::kNull) return Value::Null();
  return Value::Date(ToDate(v));
}

// `which` picks year, month, day, hour, minute or second, 0 to 5 in that order; Null passes
// through.
Value Part(std::vector<Value>& a, int which) {
  Value d = DateArg(a[0]);
  if (d.t == VT::kNull) return d;
  date::Civil c = CivilOf(d.d);
  int r = which == 0   ? c.year
          : which == 1 ? c.month
          : which == 2 ? c.day
          : which == 3 ? c.hour
          : which == 4 ? c.minute
                       : c.second;
  return Value::Int(r);
}

Value Now(Frame&, std::vector<Value>&) { return Value::Date(date::Now()); }
Value DateFn(Frame&, std::vector<Value>&) { return Value::Date(std::floor(date::Now())); }
Value Time(Frame&, std::vector<Value>&) {
  double n = date::Now();
  return Value::Date(n - std::floor(n));
}
// Seconds since midnight as a Single, taken from the same fraction Time returns: 0.5 gives 43200.
Value Timer(Frame&, std::vector<Value>&) {
  double n = date::Now();
  Value v;
  v.t = VT::kSingle;
  v.d = static_cast<float>((n - std::floor(n)) * 86400.0);
  return v;
}
Value Year(Frame&, std::vector<Value>& a) { return Part(a, 0); }
Value Month(Frame&, std::vector<Value>& a) { return Part(a, 1); }
Value Day(Frame&, std::vector<Value>& a) { return Part(a, 2); }
Value Hour(Frame&, std::vector<Value>& a) { return Part(a, 3); }
Value Minute(Frame&, std::vector<Value>& a) { return Part(a, 4); }
Value Second(Frame&, std::vector<Value>& a) { return Part(a, 5); }

Value WeekdayFn(Frame&, std::vector<Value>& a) {
  Value d = DateArg(a[0]);
  if (d.t == VT::kNull) return d;
  return Value::Int(Weekday(d.d, ArgLong(a, 1, 1)));
}

// n counts from the `first` day: with first 2 (Monday), n 1 is Monday and n 7 is Sunday. first 0
// is taken as Sunday. A true second argument abbreviates the name to three letters.
Value WeekdayName(Frame&, std::vector<Value>& a) {
  int32_t n = ToLong(a[0]);
  int first = ArgLong(a, 2, 1);
  if (n < 1 || n > 7 || first < 0 || first > 7) Raise(rt::kInvalidCall, "WeekdayName takes 1 to 7");
  if (first == 0) first = 1;
  std::string name = kDays[(n - 1 + first - 1) % 7];
  if (Has(a, 1) && ToBool(a[1])) name = name.substr(0, 3);
  return Value::Str(name);
}

Value MonthName(Frame&, std::vector<Value>& a) {
  int32_t n = ToLong(a[0]);
  if (n < 1 || n > 12) Raise(rt::kInvalidCall, "MonthName takes 1 to 12");
  std::string name = kMonths[n - 1];
  if (Has(a, 1) && ToBool(a[1])) name = name.substr(0, 3);
  return Value::Str(name);
}

// Years 0 to 29 map into the 2000s and 30 to 99 into the 1900s, so DateSerial(24, 1, 1) is in 2024
// and DateSerial(95, 1, 1) in 1995. Month and day may be out of range, as Serial allows.
Value DateSerial(Frame&, std::vector<Value>& a) {
  int64_t y = ToLong(a[0]);
  if (y >= 0 && y < 30)
    y += 2000;
  else if (y >= 30 && y < 100)
    y += 1900;
  return Value::Date(Serial(y, ToLong(a[1]), ToLong(a[2])));
}

// Hours, minutes and seconds are summed as seconds and may be out of range or negative.
// TimeSerial(25, 0, 0) is about 1.0417, one day and one hour, and still passes Checked.
Value TimeSerial(Frame&, std::vector<Value>& a) {
  double secs = ToLong(a[0]) * 3600.0 + ToLong(a[1]) * 60.0 + ToLong(a[2]);
  return Value::Date(Checked(secs / 86400.0));
}

Value DateValue(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Value::Date(std::floor(ToDate(a[0])));
}

Value TimeValue(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  double d = ToDate(a[0]);
  return Value::Date(d - std::floor(d));
}

enum class Unit {
  kYear,
  kQuarter,
  kMonth,
  kDayOfYear,
  kDay,
  kWeekday,
  kWeek,
  kHour,
  kMinute,
  kSecond
};

// Interval codes match in any letter case; m is month and n is minute.
Unit UnitOf(const Value& v) {
  std::string s = AsciiLower(ToStr(v));
  if (s == "yyyy") return Unit::kYear;
  if (s == "q") return Unit::kQuarter;
  if (s == "m") return Unit::kMonth;
  if (s == "y") return Unit::kDayOfYear;
  if (s == "d") return Unit::kDay;
  if (s == "w") return Unit::kWeekday;
  if (s == "ww") return Unit::kWeek;
  if (s == "h") return Unit::kHour;
  if (s == "n") return Unit::kMinute;
  if (s == "s") return Unit::kSecond;
  Raise(rt::kInvalidCall, "'" + s + "' is not an interval (yyyy, q, m, y, d, w, ww, h, n, s)");
}

// The count is truncated toward zero. Unlike DateDiff and DatePart, a Null count or date raises an
// error instead of returning Null.
Value DateAdd(Frame&, std::vector<Value>& a) {
  Unit u = UnitOf(a[0]);
  if (a[1].t == VT::kNull || a[2].t == VT::kNull) Raise(rt::kInvalidNull);
  double n = std::trunc(ToDouble(a[1]));
  double d = ToDate(a[2]);
  switch (u) {
    case Unit::kYear:
    case Unit::kQuarter:
    case Unit::kMonth: {
      // Month units move to the first of the target month and clamp the day to that month's
      // length, so adding 1 month to 31 January gives the last day of February. The length is the
      // distance between two first-of-month serials. The time fraction is added back, negated for
      // dates below 0.
      int64_t months = static_cast<int64_t>(n) * (u == Unit::kYear      ? 12
                                                  : u == Unit::kQuarter ? 3
                                                                        : 1);
      date::Civil c = CivilOf(d);
      double first = Serial(c.year, c.month + months, 1);
      date::Civil f = CivilOf(first);
      int days_in_month = static_cast<int>(Serial(f.year, f.month + 1, 1) - first);
      int day = std::min(c.day, days_in_month);
      double frac = d - std::floor(d);
      return Value::Date(Checked(first + day - 1 + (d < 0 ? -frac : frac)));
    }
    // Day of year, day and weekday all add plain days.
    case Unit::kDayOfYear:
    case Unit::kDay:
    case Unit::kWeekday:
      return Value::Date(Checked(d + n));
    case Unit::kWeek:
      return Value::Date(Checked(d + 7 * n));
    case Unit::kHour:
      return Value::Date(Checked(d + n / 24.0));
    case Unit::kMinute:
      return Value::Date(Checked(d + n / 1440.0));
    case Unit::kSecond:
      return Value::Date(Checked(d + n / 86400.0));
  }
  return Value();
}

// Rounds toward minus infinity for positive b: FloorDiv(-1, 3600) is -1 where plain division gives
// 0. This keeps hour and minute boundaries evenly spaced on both sides of zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Counts the boundaries of the unit crossed from d1 to d2, not whole units elapsed: from 31
// December to 1 January, yyyy gives 1. The result is positive when d2 is later.
Value DateDiff(Frame&, std::vector<Value>& a) {
  Unit u = UnitOf(a[0]);
  if (a[1].t == VT::kNull || a[2].t == VT::kNull) return Value::Null();
  double d1 = ToDate(a[1]), d2 = ToDate(a[2]);
  date::Civil c1 = CivilOf(d1), c2 = CivilOf(d2);
  // Whole seconds, rounded to the nearest, so tiny fractions of a second in the double do not
  // shift a count.
  auto secs = [](double d) { return static_cast<int64_t>(std::llround(d * 86400.0)); };
  int64_t r = 0;
  switch (u) {
    case Unit::kYear:
      r = c2.year - c1.year;
      break;
    case Unit::kQuarter:
      r = (c2.year * 4 + (c2.month - 1) / 3) - (c1.year * 4 + (c1.month - 1) / 3);
      break;
    case Unit::kMonth:
      r = (c2.year * 12 + c2.month) - (c1.year * 12 + c1.month);
      break;
    case Unit::kDayOfYear:
    case Unit::kDay:
      r = static_cast<int64_t>(std::floor(d2)) - static_cast<int64_t>(std::floor(d1));
      break;
    case Unit::kWeekday:
      r = (static_cast<int64_t>(std::floor(d2)) - static_cast<int64_t>(std::floor(d1))) / 7;
      break;
    // Each date moves back to the start of its week (the day numbered 1 under `first`), so the
    // difference counts week starts crossed.
    case Unit::kWeek: {
      int first = ArgLong(a, 3, 1);
      int64_t s1 = static_cast<int64_t>(std::floor(d1)) - (Weekday(d1, first) - 1);
      int64_t s2 = static_cast<int64_t>(std::floor(d2)) - (Weekday(d2, first) - 1);
      r = (s2 - s1) / 7;
      break;
    }
    case Unit::kHour:
      r = FloorDiv(secs(d2), 3600) - FloorDiv(secs(d1), 3600);
      break;
    case Unit::kMinute:
      r = FloorDiv(secs(d2), 60) - FloorDiv(secs(d1), 60);
      break;
    case Unit::kSecond:
      r = secs(d2) - secs(d1);
      break;
  }
  return Value::Int(r);
}

Value DatePart(Frame&, std::vector<Value>& a) {
  Unit u = UnitOf(a[0]);
  if (a[1].t == VT::kNull) return Value::Null();
  double d = ToDate(a[1]);
  date::Civil c = CivilOf(d);
  int first = ArgLong(a, 2, 1);
  switch (u) {
    case Unit::kYear:
      return Value::Int(c.year);
    case Unit::kQuarter:
      return Value::Int((c.month - 1) / 3 + 1);
    case Unit::kMonth:
      return Value::Int(c.month);
    case Unit::kDayOfYear:
      // Days since 1 January of the date's own year, plus one.
      return Value::Int(static_cast<int64_t>(std::floor(d) - Serial(c.year, 1, 1)) + 1);
    case Unit::kDay:
      return Value::Int(c.day);
    case Unit::kWeekday:
      return Value::Int(Weekday(d, first));
    // The day's index in the year is offset by the weekday of 1 January, so week 1 is the week
    // that holds 1 January.
    case Unit::kWeek: {
      double jan1 = Serial(c.year, 1, 1);
      int64_t doy = static_cast<int64_t>(std::floor(d) - jan1);
      return Value::Int((doy + Weekday(jan1, first) - 1) / 7 + 1);
    }
    case Unit::kHour:
      return Value::Int(c.hour);
    case Unit::kMinute:
      return Value::Int(c.minute);
    case Unit::kSecond:
      return Value::Int(c.second);
  }
  return Value();
}

// Styles 0 and 2 use the locale text of date::ToText. Style 1 builds an English long date, and
// styles 3 and 4 build 24-hour times with two-digit fields; any other style raises invalid call.
Value FormatDateTime(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  double d = ToDate(a[0]);
  int style = ArgLong(a, 1, 0);
  date::Civil c = CivilOf(d);
  switch (style) {
    case 0:
      return Value::Str(date::ToText(d));
    case 1: {
      int w = Weekday(d, 1) - 1;
      return Value::Str(
          fmt::format("{}, {} {:02}, {}", kDays[w], kMonths[c.month - 1], c.day, c.year));
    }
    case 2:
      return Value::Str(date::ToText(std::floor(d)));
    case 3:
      return Value::Str(fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second));
    case 4:
      return Value::Str(fmt::format("{:02}:{:02}", c.hour, c.minute));
    default:
      Raise(rt::kInvalidCall, "FormatDateTime takes a format of 0 to 4");
  }
}

}  // namespace

// These counts bound what CallBuiltin lets through; optional trailing arguments are read with
// ArgLong or Has, which treat a Missing one as not given.
void AddDateBuiltins(std::vector<BuiltinDef>& t) {
  t.insert(t.end(), {
                        {"Now", Now, 0, 0},
                        {"Date", DateFn, 0, 0},
                        {"Time", Time, 0, 0},
                        {"Timer", Timer, 0, 0},
                        {"Year", Year, 1, 1},
                        {"Month", Month, 1, 1},
                        {"Day", Day, 1, 1},
                        {"Hour", Hour, 1, 1},
                        {"Minute", Minute, 1, 1},
                        {"Second", Second, 1, 1},
                        {"Weekday", WeekdayFn, 1, 2},
                        {"WeekdayName", WeekdayName, 1, 3},
                        {"MonthName", MonthName, 1, 2},
                        {"DateSerial", DateSerial, 3, 3},
                        {"TimeSerial", TimeSerial, 3, 3},
                        {"DateValue", DateValue, 1, 1},
                        {"TimeValue", TimeValue, 1, 1},
                        {"DateAdd", DateAdd, 3, 3},
                        {"DateDiff", DateDiff, 3, 5},
                        {"DatePart", DatePart, 2, 4},
                        {"FormatDateTime", FormatDateTime, 1, 2},
                    });
}

}  // namespace zep::vbs
