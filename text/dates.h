// Dates read from and written to Date headers (the clock of an outgoing
// one may come from the time service, net/timeserver.h) and today's date
// for NEWGROUPS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Seconds from 1970-01-01 00:00:00 GMT to the moment a Date header names:
// its clock reading less the offset of the zone after it, so dates from
// different zones sort by the moment they were written. 64 bits, so dates
// after 2038 still sort after earlier ones.
using DateValue = std::int64_t;

extern const char* const MonthNames[13];  // 1..12: "Jan".."Dec"
extern const char* const DayNames[7];     // 0..6: "Sun".."Sat"

constexpr std::int32_t kJulianDay1970 = 2440588;

// The value of a Date header (without "Date:"). Reads the day-first form
// ("Wed, 12 Jan 94 10:20:30 GMT"), RFC 850's "Wednesday, 12-Jan-94
// 10:20:30 GMT", the month-first asctime form ("Wed Jan 12 10:20:30 1994",
// with or without the day name, a zone before or after the year) and ISO
// 8601 ("1994-01-12T10:20:30Z"); leading blanks are skipped. Zones:
// numeric offsets ("+1000", "-05:00") and the names of RFC 5322 and a few
// common others; an unknown name counts as GMT. Nothing in the text is an
// error. Empty gives 0.
DateValue DateToSeconds(std::string_view text);

// -1, 0 or +1 by DateToSeconds of both texts (the sort order of article
// lists and folders by date). Parses both on every call: a sort of many
// items that wants to avoid that keeps DateToSeconds with each item and
// compares those with CompareDateValues.
int CompareDates(std::string_view a, std::string_view b);
inline int CompareDateValues(DateValue a, DateValue b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Julian up to 4 October 1582, Gregorian from 15 October 1582; negative
// years are BC and there is no year zero (a zero year writes "there is no
// year zero." to standard error). 1 Jan 1970 is 2440588.
std::int32_t JulianDayNumber(int month, int day, int year);
void CalendarFromJulianDay(std::int32_t number, int& month, int& day, int& year);

// The Date header text for an outgoing article or message: from the time
// server with " GMT"; else the local clock and " " + the zone text. While
// the zone text is "LOCAL" the computer's real numeric offset ("+0100") is
// written in its place.
std::string HeaderDateNow();
// The same, from given values (for the tests and for callers that already
// asked the time server). serverSeconds 0 means "no time server".
std::string HeaderDateFrom(std::uint32_t serverSeconds, std::int64_t localUnixTime);

// The local zone's offset as written in a header, e.g. "+0100", "-0530",
// for the given moment.
std::string NumericZoneOffset(std::int64_t unixTime);


// (year mod 100) x 10000 + month x 100 + day of the local calendar.
std::int32_t TodayYymmdd();
std::int32_t YymmddOf(std::int64_t localUnixTime);  // the same for a given moment
// The same in GMT: the date NEWGROUPS is asked from, with "GMT", so the
// answer does not depend on the zones of the client and the server.
std::int32_t TodayYymmddGmt();
std::int32_t YymmddGmtOf(std::int64_t unixTime);

// The "time-zone" setting (Settings.timeZone), at most 80 characters.
const std::string& TimeZoneText();
void SetTimeZoneText(std::string_view text);
