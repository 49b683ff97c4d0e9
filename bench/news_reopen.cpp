// Reopening test.big (16,000 articles) with the header cache and nothing
// new, against the first scan that filled the cache: time and bytes.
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
#include "benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main() {
  std::string host = bench::Env("KESTREL_NNTP_HOST");
  std::string port = bench::Env("KESTREL_NNTP_PORT");
  Settings.timeout = 60;
  DelayProxy proxy(host, static_cast<std::uint16_t>(std::stoi(port)), 0);
  const std::string path = "/tmp/kestrel-bench-cache-" + std::to_string(getpid()) + ".db";
  double first = 1e9, reopen = 1e9;
  long long firstBytes = 0, reopenBytes = 0;
  std::size_t count = 0, again = 0;
  for (int round = 0; round < 5; ++round) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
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
    long long before = proxy.BytesToClients();
    first = std::min(first, bench::TimedBigScan(session, count));
    firstBytes = proxy.BytesToClients() - before;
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
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  if (count != 16000 || again != 16000) std::fprintf(stderr, "warning: %zu then %zu summaries\n", count, again);
  std::printf("news.reopen_16k_first_s %.3f s\n", first);
  std::printf("news.reopen_16k_s %.3f s\n", reopen);
  std::printf("news.reopen_16k_vs_first %.3f ratio\n", reopen / first);
  std::printf("news.reopen_16k_bytes_share %.5f ratio\n", double(reopenBytes) / double(firstBytes));
  return 0;
}
