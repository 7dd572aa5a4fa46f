#include "platform/automation/dates.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "zepproc/error.hpp"

namespace zep::date {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int* y, int* m, int* d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long yy = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*m <= 2));
}

Error OverflowOf(double days) {
  return Error(err::kOverflow, "ZEPPROC",
               "Overflow: " + fmt::format("{}", days) +
                   " is outside the range of dates (1 January 100 to 31 December 9999)");
}

// 1899-12-30 counted from 1970-01-01.
constexpr long kEpochOffset = -25569;

// The user's time locale, made once for every locale name the environment
// names (locales are kept: a thread may still format with an earlier one).
class UserTimeLocale {
 public:
  // The locale, and a number that differs for every locale name.
  locale_t Get(uint64_t* generation = nullptr) {
    // The environment's strings stay put while the variables keep their
    // values, so unchanged pointers mean an unchanged locale.
    const char* all = std::getenv("LC_ALL");
    const char* time = std::getenv("LC_TIME");
    const char* lang = std::getenv("LANG");
    thread_local const char* seen[3] = {nullptr, nullptr, nullptr};
    thread_local Entry* last = nullptr;
    if (last == nullptr || seen[0] != all || seen[1] != time || seen[2] != lang) {
      last = Lookup(Name(all, time, lang));
      seen[0] = all;
      seen[1] = time;
      seen[2] = lang;
    }
    if (generation) *generation = last->generation;
    return last->loc;
  }

 private:
  struct Entry {
    locale_t loc;
    uint64_t generation;
  };
  static std::string Name(const char* all, const char* time, const char* lang) {
    for (const char* v : {all, time, lang}) {
      if (v != nullptr && *v != '\0') return v;
    }
    return "C";
  }
  Entry* Lookup(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(name);
    if (it != entries_.end()) return it->second.get();
    locale_t fresh = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
    if (fresh == nullptr) fresh = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    auto entry = std::make_unique<Entry>(Entry{fresh, entries_.size() + 1});
    Entry* e = entry.get();
    entries_.emplace(name, std::move(entry));
    return e;
  }
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

UserTimeLocale& TimeLocale() {
  static auto* l = new UserTimeLocale();  // lives to the end of the process
  return *l;
}

// The locale's date pattern with the year always in four digits: a log read
// years later must not leave the century to guessing.
std::string FourDigitYears(const char* pattern) {
  std::string p = pattern ? pattern : "%m/%d/%Y";
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == '%') {
      if (p[i + 1] == 'y') p[i + 1] = 'Y';
      ++i;
    }
  }
  return p;
}

}  // namespace

double FromCivil(int year, int month, int day, int hour, int minute, int second) {
  long days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset;
  return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

Civil ToCivil(double days) {
  // Far beyond any date the day count no longer fits the arithmetic below.
  if (!(std::fabs(days) < 1e9)) throw OverflowOf(days);
  // Round to the second first so that 0.99999999 of a day is midnight of the next.
  double whole_seconds = std::nearbyint(days * 86400.0);
  long day = static_cast<long>(std::floor(whole_seconds / 86400.0));
  long secs = static_cast<long>(whole_seconds - static_cast<double>(day) * 86400.0);
  Civil c{};
  CivilFromDays(day + kEpochOffset, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

namespace {
std::atomic<ClockFn> g_clock{nullptr};
}  // namespace

void SetClockForTesting(ClockFn clock) { g_clock = clock; }

double Now() {
  if (ClockFn c = g_clock.load()) return c();
  std::time_t t = std::time(nullptr);
  // Converting to local time takes a lock and reads the zone rules: do it
  // once a second.
  thread_local std::time_t last_t = -1;
  thread_local double last_days = 0;
  if (t == last_t) return last_days;
  std::tm tm{};
  localtime_r(&t, &tm);
  last_days =
      FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  last_t = t;
  return last_days;
}

std::tm LocalTm(double days) {
  Civil c = ToCivil(days);
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  // Day of the week, for locales whose date shows it.
  long z = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  tm.tm_wday = static_cast<int>(((z % 7) + 11) % 7);
  return tm;
}

namespace {
std::string Format(double days, locale_t loc);
}  // namespace

std::string ToText(double days) { return ToTextShared(days); }

namespace {

// The text of the last second NowText formatted on this thread, through a
// function of its own for one lookup of it per call (see LineBuffer in
// log_line.cc).
struct Stamp {
  std::time_t second = -1;
  std::string text;
};
[[gnu::noinline]] Stamp& LastStamp() {
  thread_local Stamp stamp;
  return stamp;
}

}  // namespace

const std::string& NowText() {
  if (g_clock.load()) return ToTextShared(Now());
  std::time_t t = std::time(nullptr);
  Stamp& last = LastStamp();
  if (t != last.second) {
    last.text = ToTextShared(Now());
    last.second = t;
  }
  return last.text;
}

const std::string& ToTextShared(double days) {
  CheckRange(days);
  uint64_t generation = 0;
  locale_t loc = TimeLocale().Get(&generation);
  // A run writes many lines within one second: format each second once.
  thread_local double last_days = -1e300;
  thread_local uint64_t last_generation = 0;
  thread_local std::string last_text;
  if (days == last_days && generation == last_generation) return last_text;
  last_text = Format(days, loc);
  last_days = days;
  last_generation = generation;
  return last_text;
}

namespace {

std::string Format(double days, locale_t loc) {
  Civil c = ToCivil(days);
  std::tm tm = LocalTm(days);

  bool has_time = c.hour != 0 || c.minute != 0 || c.second != 0;
  bool has_date = !(c.year == 1899 && c.month == 12 && c.day == 30) || !has_time;
  std::string out;
  char buf[256];
  if (has_date) {
    size_t n =
        strftime_l(buf, sizeof buf, FourDigitYears(nl_langinfo_l(D_FMT, loc)).c_str(), &tm, loc);
    out.append(buf, n);
  }
  if (has_time) {
    size_t n = strftime_l(buf, sizeof buf, nl_langinfo_l(T_FMT, loc), &tm, loc);
    if (!out.empty()) out += ' ';
    out.append(buf, n);
  }
  return out;
}

}  // namespace

namespace {

// Reads 1 to `max` decimal digits at `*i`; false when there is none.
bool Digits(std::string_view s, size_t* i, int max, int* out) {
  int n = 0, value = 0;
  while (*i < s.size() && n < max && s[*i] >= '0' && s[*i] <= '9') {
    value = value * 10 + (s[*i] - '0');
    ++*i;
    ++n;
  }
  *out = value;
  return n > 0;
}

// "hh:mm[:ss]" at `*i`; `shaped` is set once "hh:" has been read.
bool TimeAt(std::string_view s, size_t* i, int* h, int* mi, int* sec, bool* shaped) {
  if (!Digits(s, i, 2, h) || *i >= s.size() || s[*i] != ':') return false;
  ++*i;
  *shaped = true;
  if (!Digits(s, i, 2, mi)) return false;
  if (*i < s.size() && s[*i] == ':') {
    ++*i;
    if (!Digits(s, i, 2, sec)) return false;
  }
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

double CheckRange(double days) {
  // The last second of 9999-12-31 is 2958465 + 86399/86400; anything that
  // rounds to the second beyond it is the year 10000.
  if (!(days > -657435.0) || !(std::nearbyint(days * 86400.0) < 2958466.0 * 86400.0)) {
    throw OverflowOf(days);
  }
  return days;
}

Parsed ParseText(std::string_view text, double* days) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  std::string_view s = text.substr(b, e - b);
  size_t i = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  bool shaped = false;
  bool has_date = false;
  if (Digits(s, &i, 4, &y) && i < s.size() && s[i] == '-') {
    has_date = true;
    ++i;
    if (!Digits(s, &i, 2, &mo) || i >= s.size() || s[i] != '-') return Parsed::kImpossible;
    ++i;
    if (!Digits(s, &i, 2, &d)) return Parsed::kImpossible;
    if (i < s.size()) {
      if (s[i] != ' ' && s[i] != 'T') return Parsed::kImpossible;
      while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
      if (!TimeAt(s, &i, &h, &mi, &sec, &shaped)) return Parsed::kImpossible;
    }
  } else {
    i = 0;
    if (!TimeAt(s, &i, &h, &mi, &sec, &shaped)) {
      return shaped ? Parsed::kImpossible : Parsed::kNotADate;
    }
  }
  if (i != s.size()) return Parsed::kImpossible;
  if (h > 23 || mi > 59 || sec > 59) return Parsed::kImpossible;
  if (!has_date) {
    *days = (h * 3600 + mi * 60 + sec) / 86400.0;
    return Parsed::kDate;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) return Parsed::kImpossible;
  if (y < 100) return Parsed::kOutOfRange;
  *days = FromCivil(y, mo, d, h, mi, sec);
  return Parsed::kDate;
}

double DateFromText(std::string_view text) {
  double days = 0;
  switch (ParseText(text, &days)) {
    case Parsed::kDate:
      return days;
    case Parsed::kNotADate:
      return CheckRange(convert::ParseNumber(text));
    case Parsed::kOutOfRange:
      throw Error(err::kOverflow, "ZEPPROC",
                  "Overflow: '" + std::string(text) +
                      "' is outside the range of dates (1 January 100 to 31 December 9999)");
    case Parsed::kImpossible:
    default:
      throw Error(err::kTypeMismatch, "ZEPPROC",
                  "Type mismatch: '" + std::string(text) + "' is not a possible date or time");
  }
}

}  // namespace zep::date
