#include "text/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/settings.h"
#include "app/shortstring.h"
#include "net/socket.h"

const char* const MonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

constexpr std::int64_t kSecondsFrom1900To1970 = 2208988800LL;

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

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

std::uint16_t& SlotPort() {
  static std::uint16_t port = 37;
  return port;
}
int& Slot() {
  static int slot = 1;
  return slot;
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

DateValue DateToSeconds(std::string_view header) {
  // A header value is a short string: at most 255 bytes are read.
  char text[kShortMax];
  std::size_t n = std::min(header.size(), kShortMax);
  for (std::size_t i = 0; i < n; ++i) {
    char c = LowerAscii(header[i]);
    text[i] = (c == ',' || c == '\t') ? ' ' : c;
  }
  if (n == 0) return 0;
  std::string_view t(text, n);
  if (IsLowerLetter(t[0])) TakeWord(t);  // the day name
  std::string_view monthText, timeText;
  long long day = 0, year = 0;
  if (!t.empty() && IsLowerLetter(t[0])) {
    monthText = TakeWord(t);
    day = TakeLenientNumber(t);
    timeText = TakeWord(t);
    year = TakeLenientNumber(t);
  } else {
    day = TakeLenientNumber(t);
    monthText = TakeWord(t);
    year = TakeLenientNumber(t);
    timeText = TakeWord(t);
  }
  int month = MonthIndex(monthText);
  if (year >= 0 && year < 100) year += year < 90 ? 2000 : 1900;
  long long hour = TakeLenientNumber(timeText), minute = 0, second = 0;
  if (!timeText.empty() && timeText[0] == ':') {
    timeText.remove_prefix(1);
    minute = TakeLenientNumber(timeText);
    if (!timeText.empty() && timeText[0] == ':') {
      timeText.remove_prefix(1);
      second = TakeLenientNumber(timeText);
    }
  }
  constexpr long long kLimit = 10'000'000;
  std::int64_t days = JulianDay64(month, Clamp(day, kLimit), Clamp(year, kLimit)) - kJulianDay1970;
  return ((days * 24 + Clamp(hour, kLimit)) * 60 + Clamp(minute, kLimit)) * 60 + Clamp(second, kLimit);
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

std::uint32_t TimeServerSeconds() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int& slot = Slot();
    const IPv4& address = NetworkConfig.timeServers[static_cast<std::size_t>(slot - 1)];
    if (!IsZero(address)) {
      NetSocket socket;
      unsigned char reply[4] = {0, 0, 0, 0};
      const char request[4] = {0, 0, 0, 0};
      std::size_t count = 0;
      bool ok = OpenDatagram(socket, address, SlotPort()) && SendDatagram(socket, request, sizeof request) &&
                ReceiveDatagram(socket, reinterpret_cast<char*>(reply), sizeof reply, 5, count) && count == 4;
      CloseSocket(socket);
      if (ok) {
        std::uint32_t since1900 = (std::uint32_t(reply[0]) << 24) | (std::uint32_t(reply[1]) << 16) |
                                  (std::uint32_t(reply[2]) << 8) | std::uint32_t(reply[3]);
        return static_cast<std::uint32_t>(since1900 - static_cast<std::uint32_t>(kSecondsFrom1900To1970));
      }
    }
    slot = slot % 4 + 1;
  }
  return 0;
}

int CurrentTimeServerSlot() { return Slot(); }
void SetCurrentTimeServerSlot(int slot) { Slot() = ((slot - 1) % 4 + 4) % 4 + 1; }
void SetTimeServerPort(std::uint16_t port) { SlotPort() = port; }
std::uint16_t TimeServerPort() { return SlotPort(); }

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
