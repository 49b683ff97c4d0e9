// Reopening a group with the header cache and nothing new, against the
// first scan that filled the cache: time and bytes received.
//
//   news.reopen_16k_*          test.big (16,000 articles) from INN
//   news.reopen_1m_vs_first    test.million (1,000,000 articles, the scripted
//                              server of tests/support/millionserver.h)
//   news.reopen_bytes_share    the bytes that reopen receives against the
//                              first scan's
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/headercache.h"
#include "news/session.h"
#include "support/delayproxy.h"
#include "support/millionserver.h"
#include "benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures a scan that fills an empty header cache against a second scan of the same group, in
// seconds and in bytes received. The program runs the million-article case first against its own
// scripted server, then does the same with test.big through a proxy that counts the bytes. A round
// deletes the cache files, opens a new cache, connects, scans, moves to another group and comes
// back to scan again. Times are the minimum over the rounds, while byte counts and summary counts
// are those of the last round.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Clears the database and the two side files that may lie next to it, so a round can't start with
// rows of an earlier one. For "x.db" that is "x.db", "x.db-wal" and "x.db-shm"; the result of
// remove is ignored because a file that isn't there is no problem.
void RemoveCache(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// The first scan of test.million into an empty cache, then a reopen with
// nothing new (after another group was open), best of `rounds`.
bool MillionReopen(int rounds) {
  MillionServer server;
  const std::string path = "/tmp/kestrel-bench-cache-1m-" + std::to_string(getpid()) + ".db";
  // Larger than any real run, so the first round's times replace these through std::min.
  double first = 1e9, reopen = 1e9;
  long long firstBytes = 0, reopenBytes = 0;
  std::size_t count = 0, again = 0;
  for (int round = 0; round < rounds; ++round) {
    RemoveCache(path);
    HeaderCache cache;
    std::string error;
    if (!cache.Open(path, error)) {
      std::fprintf(stderr, "cache: %s\n", error.c_str());
      return false;
    }
    cache.SetLimit(0x7fffffffffffffffLL);  // the whole group stays cached
    LineConnection connection;
    NntpSession session(connection);
    // The session gets a plain pointer. The cache is declared before it, and locals are destroyed
    // in reverse order, so the cache outlives the session.
    session.headerCache = &cache;
    bench::ConnectNews(session, server.HostText());
    for (const char* name : {"test.other", MillionServer::kGroup}) {
      // One object goes into both lists, so the group that FindSubscribed returns is the same one
      // that allGroups holds.
      auto* g = new NewsGroup{name, true};
      session.allGroups.Insert(g);
      session.subscribedGroups.Insert(g);
    }
    session.SelectGroup(session.FindSubscribed(MillionServer::kGroup));
    // Read after the group is selected, so firstBytes covers ScanGroup alone.
    long long before = server.BytesSent();
    auto start = Clock::now();
    session.ScanGroup();
    first = std::min(first, Seconds(start));
    firstBytes = server.BytesSent() - before;
    count = session.summaries.Count();
    session.SelectGroup(session.FindSubscribed("test.other"));  // leaves the list
    // Read before the group is selected again, so reopenBytes also holds what SelectGroup
    // receives; the clock starts only after that call and times ScanGroup alone.
    before = server.BytesSent();
    session.SelectGroup(session.FindSubscribed(MillionServer::kGroup));
    start = Clock::now();
    session.ScanGroup();
    reopen = std::min(reopen, Seconds(start));
    reopenBytes = server.BytesSent() - before;
    again = session.summaries.Count();
    session.Quit();
  }
  RemoveCache(path);
  // A mismatch only warns and the figures are still printed, so look at stderr before relying on
  // them.
  if (count != std::size_t(MillionServer::kArticles) || again != count)
    std::fprintf(stderr, "warning: %zu then %zu summaries\n", count, again);
  std::printf("news.reopen_1m_first_s %.3f s\n", first);
  std::printf("news.reopen_1m_s %.3f s\n", reopen);
  std::printf("news.reopen_1m_vs_first %.3f ratio\n", reopen / first);
  // Seven decimals because the share can be tiny: 500 bytes against 100,000,000 would print as
  // 0.0000050.
  std::printf("news.reopen_bytes_share %.7f ratio\n", double(reopenBytes) / double(firstBytes));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  if (!MillionReopen(3)) return 1;
  std::string host = bench::Env("KESTREL_NNTP_HOST");
  std::string port = bench::Env("KESTREL_NNTP_PORT");
  Settings.timeout = 60;
  // With a delay of 0 the proxy is used for its byte counter. The port text must be a number,
  // since std::stoi throws on an empty string.
  DelayProxy proxy(host, static_cast<std::uint16_t>(std::stoi(port)), 0);
  const std::string path = "/tmp/kestrel-bench-cache-" + std::to_string(getpid()) + ".db";
  double first = 1e9, reopen = 1e9;
  long long firstBytes = 0, reopenBytes = 0;
  std::size_t count = 0, again = 0;
  for (int round = 0; round < 5; ++round) {
    RemoveCache(path);
    HeaderCache cache;
    std::string error;
    if (!cache.Open(path, error)) {
      std::fprintf(stderr, "cache: %s\n", error.c_str());
      return 1;
    }
    LineConnection connection;
    NntpSession session(connection);
    session.headerCache = &cache;
    bench::ConnectNews(session, "127.0.0.1:" + std::to_string(proxy.Port()));
    // Unlike in the million case, the count starts before the helper runs, so it includes
    // everything received inside TimedBigScan.
    long long before = proxy.BytesToClients();
    first = std::min(first, bench::TimedBigScan(session, count));
    firstBytes = proxy.BytesToClients() - before;
    // Another group has to be open in between, so that selecting test.big below is a real reopen.
    session.SelectGroup(session.FindSubscribed("test.empty"));
    before = proxy.BytesToClients();
    session.SelectGroup(session.FindSubscribed("test.big"));
    auto start = Clock::now();
    session.ScanGroup();
    reopen = std::min(reopen, Seconds(start));
    reopenBytes = proxy.BytesToClients() - before;
    again = session.summaries.Count();
    session.Quit();
  }
  RemoveCache(path);
  if (count != 16000 || again != 16000) std::fprintf(stderr, "warning: %zu then %zu summaries\n", count, again);
  std::printf("news.reopen_16k_first_s %.3f s\n", first);
  std::printf("news.reopen_16k_s %.3f s\n", reopen);
  std::printf("news.reopen_16k_vs_first %.3f ratio\n", reopen / first);
  std::printf("news.reopen_16k_bytes_share %.5f ratio\n", double(reopenBytes) / double(firstBytes));
  return 0;
}
