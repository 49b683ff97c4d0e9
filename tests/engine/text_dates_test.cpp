#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/settings.h"
#include "net/socket.h"
#include "tests/support/testsupport.h"
#include "text/dates.h"
#include "net/timeserver.h"

namespace {

TEST(DateReading, TheFormsGiveTheSamePointInTime) {
  // 12 Jan 1994 10:20:30 GMT, written in each form a Date header takes.
  const DateValue t = 758370030;
  const char* const forms[] = {
      "Wed, 12 Jan 94 10:20:30 GMT",
      "12 Jan 1994 20:20:30 +1000",
      "Wed, 12 Jan 1994 05:20:30 -0500 (EST)",
      "WED, 12 JAN 1994 05:20:30 EST",
      "Wed, 12 Jan 1994 02:20:30 PST",
      "Wednesday, 12 January 1994 10:20:30",  // no zone: GMT
      "wed,\t12 jan 1994\t10:20:30 UT",
      "Wed Jan 12 10:20:30 1994",              // asctime
      "Wed Jan 12 05:20:30 EST 1994",          // asctime with a zone before the year
      "Wed Jan 12 05:20:30 1994 EST",
      "Jan 12 10:20:30 1994",                  // month first without a day name
      "Wednesday, 12-Jan-94 10:20:30 GMT",     // RFC 850
      "12-Jan-1994 11:20:30 +0100",
      "1994-01-12T10:20:30Z",                  // ISO 8601
      "1994-01-12T11:50:30+01:30",
      "1994-01-12 10:20:30.25 -00:00",
      "1994-01-12 05:20:30 -0500",
      "  Wed, 12 Jan 1994 10:20:30 GMT",       // leading blanks
      "\tWed Jan 12 10:20:30 1994",
  };
  for (const char* form : forms) EXPECT_EQ(DateToSeconds(form), t) << form;
  // The forms of the review: RFC 850, asctime with a zone, ISO, a blank first.
  const DateValue mar5 = 1709634030;  // 5 Mar 2024 10:20:30 GMT
  EXPECT_EQ(DateToSeconds("Tuesday, 05-Mar-24 10:20:30 GMT"), mar5);
  EXPECT_EQ(DateToSeconds("Tue Mar  5 05:20:30 EST 2024"), mar5);
  EXPECT_EQ(DateToSeconds("2024-03-05T10:20:30Z"), mar5);
  EXPECT_EQ(DateToSeconds(" Tue, 5 Mar 2024 10:20:30 +0000"), mar5);
}

TEST(DateReading, ZonesOrderPointsInTime) {
  // An answer from California 90 minutes after its question from London.
  const char* question = "Tue, 5 Mar 2024 18:00:00 +0000";
  const char* answer = "Tue, 5 Mar 2024 11:30:00 -0800";
  EXPECT_EQ(CompareDates(question, answer), -1);
  EXPECT_EQ(DateToSeconds(answer) - DateToSeconds(question), 90 * 60);
  EXPECT_EQ(CompareDates("12 Jan 1994 10:20:30 GMT", "12 Jan 1994 10:20:30 EST"), -1);
  // Offsets that cannot be a zone, and unknown names, count as GMT.
  for (const char* z : {"+9999", "+12345", "-2460", "XYZ", "+", "A"})
    EXPECT_EQ(DateToSeconds(std::string("12 Jan 1994 10:20:30 ") + z), 758370030) << z;
}

TEST(DateReading, FieldRules) {
  const DateValue jan12_1994 = 758332800;  // 00:00:00
  struct Case {
    const char* text;
    DateValue value;
  } cases[] = {
      {"", 0},
      {"12 Jan 1994 10:20", jan12_1994 + 10 * 3600 + 20 * 60},  // no seconds
      {"12 Jan 1994 10", jan12_1994 + 10 * 3600},            // no colons: hours
      {"12 Xyz 1994 00:00:00", jan12_1994},                  // unknown month: January
      {"1 Jan 89 00:00:00", 3755376000},                     // 2089
      {"1 Jan 90 00:00:00", 631152000},                      // 1990
      {"1 Jan 00 00:00:00", 946684800},                      // 2000
      {"31 Dec 1969 23:59:59", -1},
      {"1 Jan 2100 00:00:00", 4102444800},                   // past 2038, still ordered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DateToSeconds(c.text), c.value);
  }
}

TEST(DateReading, GarbageNeverCrashesAndSortsConsistently) {
  std::vector<std::string> headers = {
      "Tue, 1 Jul 2003 10:52:37 +0200",
      "Thu, 13 Feb 1969 23:32:54 -0330",
      "Mon, 21 Nov 94 12:00 PST",
      "Fri, 21 Nov 1997 09:55:06 -0600 (MDT)",
      "21 Nov 97 09:55:06 GMT",
      "Sun Nov  6 08:49:37 1994",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "1 Jan 2040 00:00:00",
      "",
      "garbage",
      "-",
      "- - - -",
      "99999999999999999999 Jan 99999999999999 99999999:9999999:999999",
      "-99999 Feb -99999 -1:-1:-1",
      std::string(1000, '9'),
      std::string("\x00\xff\x80 Jan", 8),
      ",,,,,,",
      "Jan",
      "12",
  };
  std::vector<DateValue> values;
  for (const auto& h : headers) values.push_back(DateToSeconds(h));
  // The comparison is a strict weak order: sorting by it agrees with
  // sorting by the values.
  std::vector<std::string> sorted = headers;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return CompareDates(a, b) < 0; });
  for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(DateToSeconds(sorted[i - 1]), DateToSeconds(sorted[i]));
  EXPECT_EQ(CompareDates("", "1 Jan 1970 00:00:01"), -1);
  EXPECT_EQ(CompareDates("31 Dec 1969 00:00:00", ""), -1);
  EXPECT_EQ(CompareDates("1 Jan 2040 00:00:00", "1 Jan 2037 00:00:00"), 1);
}

TEST(JulianDays, KnownDaysAndTheGregorianSwitch) {
  EXPECT_EQ(JulianDayNumber(1, 1, 1970), 2440588);
  int m, d, y;
  CalendarFromJulianDay(2440588, m, d, y);
  EXPECT_EQ((std::vector<int>{m, d, y}), (std::vector<int>{1, 1, 1970}));
  EXPECT_EQ((0 + 4) % 7, 4);  // day 0 was a Thursday
  // 4 October 1582 (Julian) is followed by 15 October 1582 (Gregorian).
  EXPECT_EQ(JulianDayNumber(10, 15, 1582) - JulianDayNumber(10, 4, 1582), 1);
  EXPECT_EQ(JulianDayNumber(10, 15, 1582), 2299161);
  EXPECT_EQ(JulianDayNumber(1, 1, 2000), 2451545);
  CalendarFromJulianDay(2299160, m, d, y);
  EXPECT_EQ((std::vector<int>{m, d, y}), (std::vector<int>{10, 4, 1582}));
  // Round trip over every day from 100 AD to 2400 AD.
  for (std::int32_t n = JulianDayNumber(1, 1, 100); n <= JulianDayNumber(12, 31, 2400); ++n) {
    CalendarFromJulianDay(n, m, d, y);
    ASSERT_EQ(JulianDayNumber(m, d, y), n) << m << "/" << d << "/" << y;
  }
  // 1 BC is year -1, and there is no year zero either way.
  CalendarFromJulianDay(JulianDayNumber(7, 1, -1), m, d, y);
  EXPECT_EQ((std::vector<int>{m, d, y}), (std::vector<int>{7, 1, -1}));
  EXPECT_EQ(JulianDayNumber(1, 1, 1) - JulianDayNumber(12, 31, -1), 1);
}

class LocalZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "XYZ-10", 1);  // ten hours east of Greenwich, no summer time
    tzset();
    savedZone_ = Settings.timeZone;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    Settings.timeZone = savedZone_;
  }
  std::string savedTz_, savedZone_;
  bool hadTz_ = false;
};

TEST_F(LocalZone, HeaderDateFromServerAndLocalClock) {
  DateValue s = DateToSeconds("Sat, 5 Mar 1994 09:07:03 GMT");
  EXPECT_EQ(HeaderDateFrom(static_cast<std::uint32_t>(s), 0), "Sat, 5 Mar 1994 09:07:03 GMT");
  // Without a time server: the local clock and the zone text; "LOCAL"
  // names no zone, so the real offset is written in its place.
  SetTimeZoneText("LOCAL");
  EXPECT_EQ(HeaderDateFrom(0, s), "Sat, 5 Mar 1994 19:07:03 +1000");
  SetTimeZoneText("AEST");
  EXPECT_EQ(TimeZoneText(), "AEST");
  EXPECT_EQ(HeaderDateFrom(0, s), "Sat, 5 Mar 1994 19:07:03 AEST");
  SetTimeZoneText(std::string(100, 'z'));
  EXPECT_EQ(TimeZoneText().size(), 80u);
  // A date written by us reads back to the same clock reading.
  EXPECT_EQ(DateToSeconds(HeaderDateFrom(static_cast<std::uint32_t>(s), 0)), s);
  EXPECT_EQ(YymmddOf(DateToSeconds("1 Jan 2000 00:00:00") - 10 * 3600), 101);
  EXPECT_EQ(YymmddOf(s), 940305);
}

TEST_F(LocalZone, WestAndHalfHourOffsets) {
  setenv("TZ", "ABC+5:30", 1);
  tzset();
  EXPECT_EQ(NumericZoneOffset(0), "-0530");
}

// A time service on a loopback address of the test's own choosing.
class TimeResponder {
 public:
  TimeResponder(const char* address, std::uint32_t answer) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      while (!stop_) {
        char buf[16];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) continue;
        ++requests_;
        std::uint32_t be = htonl(answer_);
        sendto(fd_, &be, 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~TimeResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint32_t answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class TimeServer : public testing::Test {
 protected:
  void SetUp() override {
    NetworkStart();
    saved_ = NetworkConfig.timeServers;
  }
  void TearDown() override {
    NetworkConfig.timeServers = saved_;
    SetTimeServerPort(37);
    SetCurrentTimeServerSlot(1);
    NetworkStop();
  }
  std::array<IPv4, 4> saved_{};
};

TEST_F(TimeServer, SlotRotationToTheServerThatAnswers) {
  const std::uint32_t since1900 = 3600000000u;
  TimeResponder responder("127.0.0.3", since1900);
  SetTimeServerPort(responder.port());
  // Slot 1: nothing listens there (refused at once); slot 2 empty; slot 3 answers.
  NetworkConfig.timeServers = {IPv4{127, 0, 0, 2}, IPv4{0, 0, 0, 0}, IPv4{127, 0, 0, 3}, IPv4{0, 0, 0, 0}};
  SetCurrentTimeServerSlot(1);
  EXPECT_EQ(TimeServerSeconds(), since1900 - 2208988800u);
  EXPECT_EQ(CurrentTimeServerSlot(), 3);  // stays on the server that answered
  EXPECT_EQ(TimeServerSeconds(), since1900 - 2208988800u);
  EXPECT_EQ(responder.requests(), 2);
}

TEST_F(TimeServer, NoServerGivesZeroAndLocalHeader) {
  NetworkConfig.timeServers = {};
  SetCurrentTimeServerSlot(2);
  EXPECT_EQ(TimeServerSeconds(), 0u);
  EXPECT_EQ(CurrentTimeServerSlot(), 2);  // four moves bring it round again
  std::string saved = Settings.timeZone;
  SetTimeZoneText("LOCAL");
  std::string header = HeaderDateNow();
  Settings.timeZone = saved;
  EXPECT_EQ(header.find("LOCAL"), std::string::npos) << header;
  EXPECT_EQ(header.find(" GMT"), std::string::npos) << header;
  EXPECT_NEAR(static_cast<double>(DateToSeconds(header)),
              static_cast<double>(std::time(nullptr) + []{ std::time_t t = std::time(nullptr); std::tm l{}; localtime_r(&t, &l); return l.tm_gmtoff; }()),
              5.0);
}

TEST_F(TimeServer, RealTimeService) {
  std::string host = RequireEnv("KESTREL_TIME_HOST");
  ASSERT_FALSE(host.empty());
  std::uint16_t port = 0;
  NetworkConfig.timeServers = {ResolveHost(host, port), IPv4{}, IPv4{}, IPv4{}};
  SetCurrentTimeServerSlot(1);
  // The service answers over UDP, which may lose a datagram now and then:
  // a lost one costs its 5 seconds and gives 0, so ask up to three times.
  std::uint32_t s = 0;
  for (int i = 0; i < 3 && s == 0; ++i) s = TimeServerSeconds();
  EXPECT_NEAR(static_cast<double>(s), static_cast<double>(std::time(nullptr)), 5.0);
  std::string header = HeaderDateFrom(s, 0);
  EXPECT_NE(header.find(" GMT"), std::string::npos) << header;
  EXPECT_NEAR(static_cast<double>(DateToSeconds(header)), static_cast<double>(s), 0.5);
}

}  // namespace
