// Scanning test.big (16,000 unread articles) by XOVER: against a raw dump of
// the same replies, against Python's nntplib, and over a 50 ms round trip
// (against the raw dump over the same round trip).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "support/delayproxy.h"
#include "benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One scan of test.big from scratch through `hostText`; the time of
// ScanGroup alone (the probe is made beforehand, once per run).
double ScanOnce(const std::string& hostText, std::size_t& count) {
  LineConnection connection;
  NntpSession session(connection);
  bench::ConnectNews(session, hostText);
  const double t = bench::TimedBigScan(session, count);
  session.Quit();
  return t;
}

// The same XOVER commands over a plain socket, every reply read and dropped.
double RawOnce(const std::string& host, int port, int last) {
  int fd = bench::RawConnect(host, port);
  std::string buffer;
  char chunk[65536];
  auto readUntil = [&](const std::string& marker, int times) {
    int seen = 0;
    std::size_t from = 0;
    while (seen < times) {
      std::size_t at = buffer.find(marker, from);
      if (at != std::string::npos) {
        ++seen;
        from = at + marker.size();
        continue;
      }
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) std::exit(1);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, from);
  };
  readUntil("\r\n", 1);
  std::string group = "GROUP test.big\r\n";
  write(fd, group.data(), group.size());
  readUntil("\r\n", 1);
  auto start = Clock::now();
  std::string commands;
  int chunks = 0;
  for (int lo = 1; lo <= last; lo += 50) {
    commands += "XOVER " + std::to_string(lo) + "-" + std::to_string(std::min(lo + 49, last)) + "\r\n";
    ++chunks;
  }
  write(fd, commands.data(), commands.size());
  readUntil("\r\n.\r\n", chunks);
  double t = Seconds(start);
  close(fd);
  return t;
}

double NntplibOnce(const std::string& host, const std::string& port) {
  std::string script =
      "import nntplib,time,warnings\n"
      "warnings.simplefilter('ignore')\n"
      "s=nntplib.NNTP('" + host + "'," + port + ")\n"
      "r,c,f,l,n=s.group('test.big')\n"
      "t=time.perf_counter()\n"
      "r,o=s.over((f,l))\n"
      "print(time.perf_counter()-t,len(o))\n"
      "s.quit()\n";
  std::string path = "/tmp/kestrel-bench-nntplib-" + std::to_string(getpid()) + ".py";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  std::string cmd = "/usr/bin/python3 -W ignore " + path;
  FILE* p = popen(cmd.c_str(), "r");
  double t = -1;
  int n = 0;
  if (p) {
    if (std::fscanf(p, "%lf %d", &t, &n) != 2) t = -1;
    pclose(p);
  }
  std::remove(path.c_str());
  if (t < 0) {
    std::fprintf(stderr, "nntplib run failed\n");
    std::exit(1);
  }
  return t;
}

}  // namespace

int main() {
  std::string host = bench::Env("KESTREL_NNTP_HOST");
  std::string port = bench::Env("KESTREL_NNTP_PORT");
  std::string hostText = host + ":" + port;
  Settings.timeout = 60;

  double scan = 1e9, raw = 1e9, py = 1e9;
  std::size_t count = 0;
  for (int i = 0; i < 5; ++i) {
    scan = std::min(scan, ScanOnce(hostText, count));
    raw = std::min(raw, RawOnce(host, std::stoi(port), 16000));
    py = std::min(py, NntplibOnce(host, port));
  }
  if (count != 16000) std::fprintf(stderr, "warning: %zu summaries\n", count);
  std::printf("news.scan_s %.3f s\n", scan);
  std::printf("news.scan_raw_s %.3f s\n", raw);
  std::printf("news.scan_nntplib_s %.3f s\n", py);
  std::printf("news.scan_xover_vs_raw %.2f ratio\n", scan / raw);
  std::printf("news.scan_vs_nntplib %.2f ratio\n", scan / py);

  // Over a 50 ms round trip: the scan against the same 320 XOVER commands
  // sent at once by a raw client through the same proxy.
  DelayProxy proxy(host, static_cast<std::uint16_t>(std::stoi(port)), 25);
  double slow = 1e9, slowRaw = 1e9;
  for (int i = 0; i < 3; ++i) {
    slow = std::min(slow, ScanOnce("127.0.0.1:" + std::to_string(proxy.Port()), count));
    slowRaw = std::min(slowRaw, RawOnce("127.0.0.1", proxy.Port(), 16000));
  }
  if (count != 16000) std::fprintf(stderr, "warning: %zu summaries through the proxy\n", count);
  std::printf("news.scan_rtt50_s %.3f s\n", slow);
  std::printf("news.scan_rtt50_raw_s %.3f s\n", slowRaw);
  std::printf("news.scan_rtt50_vs_raw %.2f ratio\n", slow / slowRaw);
  return 0;
}
