// Automation dates as text: the user's locale decides the shape, as the
// standard date-to-text conversion does (the locale's date, a blank, its time;
// the time is left out at exactly midnight and the date when only a time of
// day is held).
#ifndef ZEPPROC_PLATFORM_AUTOMATION_DATES_H_
#define ZEPPROC_PLATFORM_AUTOMATION_DATES_H_

#include <ctime>
#include <string>
#include <string_view>

#include "zepproc/variant.hpp"

namespace zep::date {

// The date as text in the time locale of the user (LC_ALL, else LC_TIME,
// else LANG; "C" when none is set or the named locale is not installed).
std::string ToText(double days);
// The same text, held by this thread until its next call.
const std::string& ToTextShared(double days);

// ToText(Now()), for stamping log lines: the run log stamps thousands of
// lines a second, so the text (the locale lookup in the environment
// included) is made again only when the second changes. With a clock set for
// testing it is made at every call, so tests see a changed locale at once.
const std::string& NowText();

// Replaces the clock behind date::Now() (null restores the system clock), so
// that tests can fix the time stamps they compare.
using ClockFn = double (*)();
void SetClockForTesting(ClockFn clock);

// The date as the fields of a local std::tm (tm_isdst -1: the zone rules
// decide), day of the week included.
std::tm LocalTm(double days);

// Automation dates run from 1 January 100 to 31 December 9999, 23:59:59.
// `days` itself when it lies in that range (after rounding to the second);
// raises overflow (6) otherwise, NaN and infinities included.
double CheckRange(double days);

enum class Parsed {
  kNotADate,    // the text has neither shape: it may still be a number
  kDate,        // *days is set
  kImpossible,  // the shape of a date or time, with a field out of its range ("2021-02-31")
  kOutOfRange,  // a possible date outside the range of automation dates ("0099-12-31")
};

// Parses "yyyy-mm-dd[ hh:mm[:ss]]" (or a 'T' between date and time) and the
// locale-free "hh:mm[:ss]", fields in decimal digits only, blanks around the
// whole. The day must exist in its month, the hour be 0-23 and minutes and
// seconds 0-59.
Parsed ParseText(std::string_view text, double* days);

// The date in `text` as Variant::ToDate reads text: a date or time by
// ParseText, else a number (type mismatch, 13, naming the text, when it is
// neither or an impossible date; overflow, 6, outside the range).
double DateFromText(std::string_view text);

}  // namespace zep::date

#endif  // ZEPPROC_PLATFORM_AUTOMATION_DATES_H_
