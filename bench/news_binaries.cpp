// Grouping an article list into binaries as files: 100,000 and 1,000,000
// subjects, four in five of them parts of 50-part files by 200 posters in
// a shuffled order, the rest ordinary articles. The ratio of the two times
// shows the growth (n log n: about 11.5 for ten times the subjects).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "news/binaries.h"

namespace {

double GroupMs(std::size_t n, std::size_t& lineCount) {
  std::mt19937 rng(7);
  std::vector<std::string> subjects, authors;
  subjects.reserve(n);
  authors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 5 == 4) {
      subjects.push_back("Re: a question about topic " + std::to_string(i));
    } else {
      const std::size_t file = i / 50, part = i % 50 + 1;
      char counter[16];
      std::snprintf(counter, sizeof counter, "(%02zu/50)", part);
      subjects.push_back("[" + std::to_string(file % 7 + 1) + "/7] - \"file" + std::to_string(file) +
                         ".rar\" yEnc " + counter + " 52428800");
    }
    authors.push_back("poster" + std::to_string(i % 5 == 4 ? rng() % 200 : i / 50 % 200));
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::string_view> s, a;
  s.reserve(n);
  a.reserve(n);
  for (std::size_t i : order) {
    s.push_back(subjects[i]);
    a.push_back(authors[i]);
  }
  const auto start = std::chrono::steady_clock::now();
  lineCount = GroupBinaries(s, a).size();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::size_t small = 0, large = 0;
  const double smallMs = GroupMs(100000, small);
  const double largeMs = GroupMs(1000000, large);
  std::fprintf(stderr, "100,000: %zu lines; 1,000,000: %zu lines\n", small, large);
  std::printf("news.binaries_group_100k_ms %.1f ms\n", smallMs);
  std::printf("news.binaries_group_1m_ms %.1f ms\n", largeMs);
  std::printf("news.binaries_group_growth_10x %.1f x\n", largeMs / smallMs);
  return 0;
}
