// The search of cached news: 100,000 kept articles in ten groups of a
// private header cache file, searched for a word that 100 of their bodies
// hold (the cached subjects and authors are searched on the way too).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "news/headercache.h"

// Fills a private cache file with ten groups of 10,000 made-up articles, then times a search
// through all the groups for a word planted in 100 bodies. Filling is timed separately and goes to
// stderr; the reported figure is the fastest of nine searches. The files are removed at the end.
int main() {
  // A writable array, because mkdtemp replaces the X's in place.
  char dirTemplate[] = "/tmp/kestrel-bench-search.XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) return 1;
  const std::string path = std::string(dir) + "/HEADERS.DB";
  HeaderCache cache;
  std::string error;
  if (!cache.Open(path, error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // 4,294,967,296, which needs the 64-bit type: shifting a plain int 4 by 30 would overflow.
  cache.SetLimit(std::int64_t{4} << 30);
  // Pseudo-words of four to nine letters, the same every run.
  std::vector<std::string> words;
  // A linear congruential generator that relies on unsigned wrap-around. The low 8 bits are
  // dropped because they repeat after short periods, which leaves values from 0 to 16,777,215.
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const unsigned n = 4 + next() % 6;
    for (unsigned k = 0; k < n; ++k) w += static_cast<char>('a' + next() % 26);
    words.push_back(w);
  }
  const int kGroups = 10, kPerGroup = 10000;
  std::vector<std::string> groups;
  const auto fillStart = std::chrono::steady_clock::now();
  for (int g = 0; g < kGroups; ++g) {
    groups.push_back("bench.search." + std::to_string(g));
    std::vector<CachedHeader> headers;
    for (int n = 1; n <= kPerGroup; ++n)
      headers.push_back({n, "Re: " + words[next() % words.size()] + " " + words[next() % words.size()],
                         "Poster " + std::to_string(n % 300), "Mon, 1 Jan 2024 00:00:00 +0000", "12"});
    cache.Store("bench:119", groups.back(), headers, {1, kPerGroup});
    for (int n = 1; n <= kPerGroup; ++n) {
      // Article numbers start at 1 and the vector at 0, so headers[n - 1] is article n and the
      // body repeats the subject stored for it.
      std::string text = "From: poster@example.com\nSubject: " + headers[n - 1].subject +
                         "\nNewsgroups: " + groups.back() + "\nMessage-ID: <" + std::to_string(n) + "@bench>\n\n";
      for (int line = 0; line < 8; ++line) {
        for (int k = 0; k < 9; ++k) text += words[next() % words.size()] + " ";
        text += "\n";
      }
      // g * kPerGroup + n takes each value from 1 to 100,000 once, so 100 bodies get the word, ten
      // in each group; in group 2, article 3000 gives 23,000 and is one of them.
      if ((g * kPerGroup + n) % 1000 == 0) text += "a ptarmigan was seen\n";
      cache.PutArticle("bench:119", groups.back(), n, text);
    }
  }
  std::fprintf(stderr, "filled in %.1f s, %lld bytes\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count(),
               static_cast<long long>(cache.FileBytes()));
  double best = 1e18;
  std::size_t found = 0;
  for (int round = 0; round < 9; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // The capital is deliberate input: the bodies hold "ptarmigan", so 100 hits also need a search
    // that ignores case.
    found = cache.Search("bench:119", groups, "Ptarmigan").size();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::fprintf(stderr, "%zu found\n", found);
  if (found != 100) std::fprintf(stderr, "warning: expected 100\n");
  // The cache is closed before its files are unlinked, and they must be gone before rmdir, which
  // removes only an empty directory.
  cache.Close();
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
  ::rmdir(dir);
  std::printf("news.search_cached_100k_ms %.2f ms\n", best);
}
