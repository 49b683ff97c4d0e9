// The first scan of a group of 1,000,000 articles (a made-up group served by
// tests/support/millionserver.h, see the README's benchmark section):
//
//   news.scan_1m_vs_raw       ScanGroup of the whole group (thread order, as a
//                             first open shows it) against a raw client that
//                             sends the same XOVER commands at once and drops
//                             the replies, from the same server
//   news.summaries_1m_rss_mb  the resident memory the 1,000,000 summaries add
//                             (read from /proc/self/statm after the scan)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <string>

#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "support/millionserver.h"
#include "benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double RawOnce(int port) {
  int fd = bench::RawConnect("127.0.0.1", port);
  std::string buffer;
  char chunk[65536];
  std::size_t from = 0;
  auto readUntil = [&](const std::string& marker, long times) {
    long seen = 0;
    while (seen < times) {
      std::size_t at = buffer.find(marker, from);
      if (at != std::string::npos) {
        ++seen;
        from = at + marker.size();
        continue;
      }
      buffer.erase(0, from);
      from = 0;
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) std::exit(1);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  };
  readUntil("\r\n", 1);
  std::string group = "GROUP test.million\r\n";
  (void)!write(fd, group.data(), group.size());
  readUntil("\r\n", 1);
  auto start = Clock::now();
  std::string commands;
  long chunks = 0;
  for (int lo = 1; lo <= MillionServer::kArticles; lo += 50) {
    commands += "XOVER " + std::to_string(lo) + "-" + std::to_string(std::min(lo + 49, MillionServer::kArticles)) + "\r\n";
    ++chunks;
  }
  // Written by a second thread: the replies are read while the commands go.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < commands.size()) {
      ssize_t n = write(fd, commands.data() + done, commands.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  readUntil("\r\n.\r\n", chunks);
  double t = Seconds(start);
  writer.join();
  close(fd);
  return t;
}

}  // namespace

int main() {
  MillionServer server;
  Settings.timeout = 120;
  double scan = 1e9, raw = 1e9, added = 1e9;
  std::size_t count = 0;
  for (int round = 0; round < 3; ++round) {
    {
      LineConnection connection;
      NntpSession session(connection);
      bench::ConnectNews(session, server.HostText());
      auto* g = new NewsGroup{MillionServer::kGroup, true};
      session.allGroups.Insert(g);
      session.subscribedGroups.Insert(g);
      session.SelectGroup(session.FindSubscribed(MillionServer::kGroup));
      const double before = ResidentMb();
      auto start = Clock::now();
      session.ScanGroup();
      scan = std::min(scan, Seconds(start));
      if (round == 0) added = ResidentMb() - before;  // later rounds reuse the freed memory
      count = session.summaries.Count();
      session.Quit();
    }
    raw = std::min(raw, RawOnce(server.Port()));
  }
  if (count != std::size_t(MillionServer::kArticles)) std::fprintf(stderr, "warning: %zu summaries\n", count);
  std::printf("news.scan_1m_s %.3f s\n", scan);
  std::printf("news.scan_1m_raw_s %.3f s\n", raw);
  std::printf("news.scan_1m_vs_raw %.2f ratio\n", scan / raw);
  std::printf("news.summaries_1m_rss_mb %.1f MB\n", added);
  return 0;
}
