// Sorting 16,380 summaries by their Date header with CompareDates, which
// parses both texts on every comparison.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "text/dates.h"

int main() {
  // The fixed seed gives repeated runs of one build the same texts, so their figures can be
  // compared.
  std::mt19937 rng(3);
  const char* zones[] = {"GMT", "+0100", "-0500 (EST)", "PST", ""};
  std::vector<std::string> dates;
  for (int i = 0; i < 16380; ++i) {
    // month is 0 to 11, and month + 1 indexes MonthNames at 1 to 12.
    int day = 1 + int(rng() % 28), month = int(rng() % 12), year = 1990 + int(rng() % 40);
    char buf[96];
    // Every third text has no comma and no zone, with the year last. Of the others, odd i prints
    // year % 100 (1995 becomes 95) and even i the full year. The weekday is drawn apart from the
    // date and need not match it.
    if (i % 3 == 0)
      std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", DayNames[rng() % 7], MonthNames[month + 1], day,
                    int(rng() % 24), int(rng() % 60), int(rng() % 60), year);
    else
      std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %s", DayNames[rng() % 7], day,
                    MonthNames[month + 1], i % 2 ? year % 100 : year, int(rng() % 24), int(rng() % 60),
                    int(rng() % 60), zones[rng() % 5]);
    dates.emplace_back(buf);
  }
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    // Sorting works in place, so each round takes a fresh unsorted copy before the clock starts.
    std::vector<std::string> copy = dates;
    auto start = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end(),
              [](const std::string& a, const std::string& b) { return CompareDates(a, b) < 0; });
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ms);
  }
  std::printf("text.date_sort_ms %.2f ms\n", best);
  // The same order with the value parsed once per summary and kept beside
  // it (the parse is included in the time).
  double cached = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    // The pointers refer into dates, which must not change while keyed is in use; the sort then
    // moves small pairs, not strings.
    std::vector<std::pair<DateValue, const std::string*>> keyed;
    keyed.reserve(dates.size());
    for (const auto& d : dates) keyed.emplace_back(DateToSeconds(d), &d);
    // Texts of equal value stay in generated order here, which std::sort above does not promise.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return CompareDateValues(a.first, b.first) < 0; });
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cached = std::min(cached, ms);
  }
  std::printf("text.date_sort_cached_ms %.2f ms\n", cached);
  return 0;
}
