// Loading and saving a NEWS.INI of 16,000 groups with scattered unread
// ranges, and the memory that 16,380 article summaries take.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <random>
#include <string>

#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/session.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

long RssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
  std::string dir = "/tmp/kestrel-bench-store-" + std::to_string(getpid()) + "/";
  std::string mk = "mkdir -p " + dir;
  if (std::system(mk.c_str()) != 0) return 1;
  std::mt19937 rng(42);
  {
    // Written in name order, as the program writes the file.
    std::vector<std::string> lines;
    for (int i = 0; i < 16000; ++i) {
      std::string line = "comp.group" + std::to_string(i) + ".sub" + std::to_string(rng() % 1000);
      line += (i % 3) ? " Y " : " N ";
      int readTo = 1000 + static_cast<int>(rng() % 50000);
      line += std::to_string(readTo);
      int ranges = static_cast<int>(rng() % 12);
      int at = readTo - 3000 > 1 ? readTo - 3000 : 1;
      for (int r = 0; r < ranges && at < readTo; ++r) {
        at += 1 + static_cast<int>(rng() % 200);
        int len = static_cast<int>(rng() % 20);
        if (at + len > readTo) break;
        line += " " + std::to_string(at);
        if (len) line += "-" + std::to_string(at + len);
        at += len + 1;
      }
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    FILE* f = std::fopen((dir + "NEWS.INI").c_str(), "w");
    for (const std::string& line : lines) std::fprintf(f, "%s\r\n", line.c_str());
    std::fclose(f);
  }
  LineConnection connection;
  // Summaries of the sizes a real group gives: a subject, an author name,
  // a line count and a Date header; one in fifty has a subject of 255.
  long before = RssKb();
  {
    SummaryList list;  // the default thread order, with its match filter
    for (int i = 0; i < 16380; ++i) {
      auto s = std::make_unique<ArticleSummary>();
      s->number = i + 1;
      s->SetSubject((i % 50 == 0) ? std::string(255, 'L') : "Re: Topic number " + std::to_string(i / 7));
      s->author = "Writer " + std::to_string(i % 300);
      s->lines = 5 + i % 90;
      s->SetDate("Sun, 01 Jan 2023 00:" + std::to_string(10 + i % 50) + ":00 +0000");
      list.Insert(std::move(s));
    }
    long after = RssKb();
    std::printf("news.summaries_rss_mb %.2f MB\n", (after - before) / 1024.0);
  }
  // Thread order when no reply finds its thread (the originals expired):
  // every insertion looks through the whole list.
  {
    SummaryList list;
    std::mt19937 words(7);
    auto start = Clock::now();
    for (int i = 0; i < 16000; ++i) {
      auto s = std::make_unique<ArticleSummary>();
      s->number = i + 1;
      std::string subject = "Re: ";
      for (int k = 0; k < 4; ++k) subject += std::to_string(words()) + " ";
      s->SetSubject(subject);
      list.Insert(std::move(s));
    }
    std::printf("news.thread_unmatched_16000_ms %.0f ms\n", Ms(start));
  }
  double load = 1e9, save = 1e9;
  for (int round = 0; round < 3; ++round) {
    NntpSession session(connection);
    auto start = Clock::now();
    session.LoadReadState(dir + "NEWS.INI");
    load = std::min(load, Ms(start));
    start = Clock::now();
    session.SaveReadState(dir + "OUT.INI");
    save = std::min(save, Ms(start));
    if (session.allGroups.Count() != 16000) std::fprintf(stderr, "warning: %zu groups\n", session.allGroups.Count());
  }
  std::printf("news.ini_load_ms %.1f ms\n", load);
  std::printf("news.ini_save_ms %.1f ms\n", save);

  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
