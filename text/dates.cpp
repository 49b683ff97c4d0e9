#include "text/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/settings.h"
#include "base/shortstring.h"
#include "net/timeserver.h"

const char* const MonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

std::int64_t Trunc(double v) { return static_cast<std::int64_t>(std::trunc(v)); }

// The Julian Day Number in 64 bits, for any year the reader may meet.
std::int64_t JulianDay64(std::int64_t month, std::int64_t day, std::int64_t year) {
  if (year == 0) std::fputs("there is no year zero.\n", stderr);
  std::int64_t jy = year < 0 ? year + 1 : year;
  std::int64_t jm;
  if (month > 2) {
    jm = month + 1;
  } else {
    jy -= 1;
    jm = month + 13;
  }
  std::int64_t number = Trunc(365.25 * double(jy)) + Trunc(30.6001 * double(jm)) + day + 1720995;
  if (day + 31 * (month + 12 * year) >= 588829) {
    std::int64_t a = Trunc(0.01 * double(jy));
    number += 2 - a + Trunc(0.25 * double(a));
  }
  return number;
}

// Reads garbage as harmless: every field is kept within a range where the
// arithmetic below cannot overflow.
std::int64_t Clamp(long long v, long long limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

int MonthIndex(std::string_view word) {
  static const char* const kLower[13] = {"",    "jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  word = word.substr(0, 3);
  for (int m = 1; m <= 12; ++m)
    if (word == kLower[m]) return m;
  return 1;
}

std::string Two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string FormatHeaderDate(int weekday, int day, int month, int year, int hour, int minute, int second,
                             std::string_view zone) {
  char year4[16];
  std::snprintf(year4, sizeof year4, "%04d", year);
  std::string out = DayNames[((weekday % 7) + 7) % 7];
  out += ", " + std::to_string(day) + " " + MonthNames[(month >= 1 && month <= 12) ? month : 1] + " " + year4 +
         " " + Two(hour) + ":" + Two(minute) + ":" + Two(second) + " ";
  out += zone;
  return Cut(out);
}

}  // namespace

namespace {

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

bool IsMonthWord(std::string_view word) {
  static const char* const kLower[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return false;
  for (const char* m : kLower)
    if (word.substr(0, 3) == m) return true;
  return false;
}

// Digits at the front of `text`, taken off it; -1 when there are none.
long long TakeDigits(std::string_view& text, std::size_t maxDigits = 12) {
  std::size_t i = 0;
  long long value = 0;
  while (i < text.size() && i < maxDigits && IsDigit(text[i])) value = value * 10 + (text[i++] - '0');
  if (i == 0) return -1;
  text.remove_prefix(i);
  return value;
}

// The offset from GMT in seconds of a zone written after the time: a
// numeric offset ("+1000", "-0500", "+01:00", "+01") or a zone name of
// RFC 5322 or one of the common ones. An unknown name counts as GMT.
// `text` is lower case.
std::int64_t ZoneOffset(std::string_view zone) {
  if (zone.empty()) return 0;
  if (zone[0] == '+' || zone[0] == '-') {
    std::int64_t sign = zone[0] == '-' ? -1 : 1;
    std::string_view rest = zone.substr(1);
    std::string_view digits = rest;
    long long first = TakeDigits(digits, 4);
    std::size_t count = rest.size() - digits.size();
    long long hours = 0, minutes = 0;
    if (count == 4 && digits.empty()) {
      hours = first / 100;
      minutes = first % 100;
    } else if (count == 2 || count == 1) {
      hours = first;
      if (!digits.empty() && digits[0] == ':') {
        digits.remove_prefix(1);
        long long m = TakeDigits(digits, 2);
        if (m > 0) minutes = m;
      }
      if (!digits.empty()) return 0;
    } else {
      return 0;
    }
    if (hours > 23 || minutes > 59) return 0;
    return sign * (hours * 3600 + minutes * 60);
  }
  struct Named {
    const char* name;
    int hours;
  };
  static const Named kZones[] = {
      {"gmt", 0},   {"ut", 0},     {"utc", 0},    {"z", 0},      {"wet", 0},    {"est", -5},
      {"edt", -4},  {"cst", -6},   {"cdt", -5},   {"mst", -7},   {"mdt", -6},   {"pst", -8},
      {"pdt", -7},  {"akst", -9},  {"akdt", -8},  {"hst", -10},  {"bst", 1},    {"west", 1},
      {"cet", 1},   {"met", 1},    {"cest", 2},   {"mest", 2},   {"eet", 2},    {"eest", 3},
      {"msk", 3},   {"jst", 9},    {"kst", 9},    {"aest", 10},  {"aedt", 11},  {"nzst", 12},
      {"nzdt", 13},
  };
  // "(utc)" and the like: the name inside parentheses.
  if (zone.size() > 2 && zone.front() == '(' && zone.back() == ')') zone = zone.substr(1, zone.size() - 2);
  for (const Named& z : kZones)
    if (zone == z.name) return std::int64_t(z.hours) * 3600;
  return 0;
}

struct ClockReading {
  long long year = 0, month = 1, day = 0, hour = 0, minute = 0, second = 0;
  std::string_view zone;
};

// "hh:mm:ss" (parts missing are 0; fractions of a second dropped). What
// follows the time in the same word (an ISO zone such as "z" or "+01:00")
// becomes the zone.
void ReadTime(std::string_view word, ClockReading& r) {
  r.hour = TakeLenientNumber(word);
  if (!word.empty() && word[0] == ':') {
    word.remove_prefix(1);
    r.minute = TakeLenientNumber(word);
    if (!word.empty() && word[0] == ':') {
      word.remove_prefix(1);
      r.second = TakeLenientNumber(word);
    }
  }
  if (!word.empty() && word[0] == '.') {
    word.remove_prefix(1);
    TakeDigits(word);
  }
  if (!word.empty()) r.zone = word;
}

// ISO 8601: "2024-03-05t10:20:30z", "2024-03-05 10:20:30 +0100".
bool ReadIso(std::string_view t, ClockReading& r) {
  std::string_view p = t;
  long long y = TakeDigits(p, 4);
  if (y < 0 || t.size() - p.size() != 4 || p.empty() || p[0] != '-') return false;
  p.remove_prefix(1);
  long long m = TakeDigits(p, 2);
  if (m < 0 || p.empty() || p[0] != '-') return false;
  p.remove_prefix(1);
  long long d = TakeDigits(p, 2);
  if (d < 0) return false;
  r.year = y;
  r.month = (m >= 1 && m <= 12) ? m : 1;
  r.day = d;
  if (!p.empty() && p[0] == 't') p.remove_prefix(1);
  std::string_view timeWord = TakeWord(p);
  ReadTime(timeWord, r);
  if (r.zone.empty()) r.zone = TakeWord(p);
  return true;
}

// "05-mar-24": RFC 850's day, month and year joined by hyphens.
bool ReadHyphenated(std::string_view word, ClockReading& r) {
  std::size_t a = word.find('-');
  if (a == std::string_view::npos || a == 0) return false;
  std::size_t b = word.find('-', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view dayText = word.substr(0, a), monthText = word.substr(a + 1, b - a - 1),
                   yearText = word.substr(b + 1);
  long long day = TakeDigits(dayText, 4);
  if (day < 0 || !dayText.empty() || !IsMonthWord(monthText)) return false;
  r.day = day;
  r.month = MonthIndex(monthText);
  r.year = TakeLenientNumber(yearText);
  return true;
}

}  // namespace

DateValue DateToSeconds(std::string_view header) {
  // A header value is a short string: at most 255 bytes are read.
  char text[kShortMax];
  std::size_t n = std::min(header.size(), kShortMax);
  for (std::size_t i = 0; i < n; ++i) {
    char c = LowerAscii(header[i]);
    text[i] = (c == ',' || c == '\t') ? ' ' : c;
  }
  std::string_view t(text, n);
  t = TrimLeadingBlanks(t);
  if (t.empty()) return 0;
  ClockReading r;
  if (!ReadIso(t, r)) {
    // A day name ("wed", "tuesday") goes; a month name stays, so the
    // month-first form reads with or without a day name before it.
    if (IsLetter(t[0]) && !IsMonthWord(t.substr(0, t.find(' ')))) TakeWord(t);
    if (!t.empty() && IsLetter(t[0])) {
      // Month first (asctime): month, day, time, then the year, with a
      // zone name before or after it ("tue mar 5 10:20:30 est 2024").
      r.month = MonthIndex(TakeWord(t));
      r.day = TakeLenientNumber(t);
      ReadTime(TakeWord(t), r);
      if (!t.empty() && IsLetter(t[0])) {
        r.zone = TakeWord(t);
        r.year = TakeLenientNumber(t);
      } else {
        r.year = TakeLenientNumber(t);
        if (r.zone.empty()) r.zone = TakeWord(t);
      }
    } else {
      // Day first: day, month, year, time, zone; or RFC 850's
      // "05-mar-24 10:20:30 gmt".
      std::string_view probe = t;
      if (ReadHyphenated(TakeWord(probe), r)) {
        t = probe;
      } else {
        r.day = TakeLenientNumber(t);
        r.month = MonthIndex(TakeWord(t));
        r.year = TakeLenientNumber(t);
      }
      ReadTime(TakeWord(t), r);
      if (r.zone.empty()) r.zone = TakeWord(t);
    }
  }
  long long year = r.year;
  if (year >= 0 && year < 100) year += year < 90 ? 2000 : 1900;
  constexpr long long kLimit = 10'000'000;
  std::int64_t days = JulianDay64(r.month, Clamp(r.day, kLimit), Clamp(year, kLimit)) - kJulianDay1970;
  std::int64_t clock =
      ((days * 24 + Clamp(r.hour, kLimit)) * 60 + Clamp(r.minute, kLimit)) * 60 + Clamp(r.second, kLimit);
  // The point in time: the clock reading less the zone's offset from GMT.
  return clock - ZoneOffset(r.zone);
}

int CompareDates(std::string_view a, std::string_view b) {
  return CompareDateValues(DateToSeconds(a), DateToSeconds(b));
}

std::int32_t JulianDayNumber(int month, int day, int year) {
  return static_cast<std::int32_t>(JulianDay64(month, day, year));
}

void CalendarFromJulianDay(std::int32_t number, int& month, int& day, int& year) {
  std::int64_t a = number;
  if (number >= 2299161) {
    std::int64_t alpha = Trunc((double(number - 1867216) - 0.25) / 36524.25);
    a = number + 1 + alpha - Trunc(0.25 * double(alpha));
  }
  std::int64_t b = a + 1524;
  std::int64_t c = Trunc(6680.0 + (double(b - 2439870) - 122.1) / 365.25);
  std::int64_t d = 365 * c + Trunc(0.25 * double(c));
  std::int64_t e = Trunc(double(b - d) / 30.6001);
  day = static_cast<int>(b - d - Trunc(30.6001 * double(e)));
  month = static_cast<int>(e - 1);
  if (month > 12) month -= 12;
  year = static_cast<int>(c - 4715);
  if (month > 2) --year;
  // Years before the common era have no year zero (the inverse of the +1
  // that JulianDayNumber makes for them).
  if (year <= 0) --year;
}

std::string NumericZoneOffset(std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  localtime_r(&t, &local);
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, (offset / 60) % 100, offset % 60);
  return buf;
}

std::string HeaderDateFrom(std::uint32_t s, std::int64_t localUnixTime) {
  if (s != 0) {
    int month = 1, day = 1, year = 1970;
    std::int32_t days = static_cast<std::int32_t>(s / 86400);
    CalendarFromJulianDay(days + kJulianDay1970, month, day, year);
    return FormatHeaderDate((days + 4) % 7, day, month, year, int(s / 3600 % 24), int(s / 60 % 60), int(s % 60),
                            "GMT");
  }
  std::time_t t = static_cast<std::time_t>(localUnixTime);
  std::tm local{};
  localtime_r(&t, &local);
  // "LOCAL" names no zone; other readers would take the time as UTC, so the
  // real offset goes in its place. Any other text the user set stands.
  std::string zone = TimeZoneText() == "LOCAL" ? NumericZoneOffset(localUnixTime) : TimeZoneText();
  return FormatHeaderDate(local.tm_wday, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                          local.tm_min, local.tm_sec, zone);
}

std::string HeaderDateNow() {
  std::uint32_t s = TimeServerSeconds();
  return HeaderDateFrom(s, static_cast<std::int64_t>(std::time(nullptr)));
}


std::int32_t TodayYymmdd() { return YymmddOf(static_cast<std::int64_t>(std::time(nullptr))); }

std::int32_t YymmddOf(std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  localtime_r(&t, &local);
  return ((local.tm_year + 1900) % 100) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::int32_t TodayYymmddGmt() { return YymmddGmtOf(static_cast<std::int64_t>(std::time(nullptr))); }

std::int32_t YymmddGmtOf(std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm gmt{};
  gmtime_r(&t, &gmt);
  return ((gmt.tm_year + 1900) % 100) * 10000 + (gmt.tm_mon + 1) * 100 + gmt.tm_mday;
}

const std::string& TimeZoneText() { return Settings.timeZone; }
void SetTimeZoneText(std::string_view text) { Settings.timeZone = Cut(text, 80); }
