// A full-size group list: LIST of 120,000 groups from the harness's INN
// merged into the list of all groups, against a raw dump of the same reply
// over a plain socket; then "NEWS.GRP" of those groups saved and loaded.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// LIST merged into an empty store; the time of FetchGroupList alone.
double MergeOnce(const std::string& hostText, std::size_t& count) {
  // A new session for each call is what keeps the list empty at the start; a second fetch on the
  // same session would meet the groups of the first.
  LineConnection connection;
  NntpSession session(connection);
  bench::ConnectNews(session, hostText);
  auto start = Clock::now();
  session.FetchGroupList();
  double t = Ms(start);
  count = session.allGroups.Count();
  session.Quit();
  return t;
}

// LIST over a plain socket, read up to the final "." and dropped.
double RawOnce(const std::string& host, int port) {
  int fd = bench::RawConnect(host, port);
  // Static, so the 64 KB stay off the stack; both the greeting and the reply go through it.
  static char buffer[65536];
  // The greeting.
  if (read(fd, buffer, sizeof buffer) <= 0) std::exit(1);
  auto start = Clock::now();
  const char list[] = "LIST\r\n";
  // sizeof counts the closing null, so 6 of the 7 bytes are sent.
  if (write(fd, list, sizeof list - 1) != static_cast<ssize_t>(sizeof list - 1)) std::exit(1);
  std::string tail;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) std::exit(1);
    tail.append(buffer, static_cast<std::size_t>(n));
    // Only the last five bytes are kept, so memory stays small however long the list is, and an
    // end mark split over two reads is still seen: "\r\n." from one and "\r\n" from the next join
    // up in tail.
    if (tail.size() > 5) tail.erase(0, tail.size() - 5);
    if (tail == "\r\n.\r\n") break;
  }
  double t = Ms(start);
  close(fd);
  return t;
}

}  // namespace

int main() {
  std::string host = bench::Env("KESTREL_NNTP_HOST");
  std::string port = bench::Env("KESTREL_NNTP_BIGLIST_PORT");
  std::size_t expected = std::stoul(bench::Env("KESTREL_NNTP_BIGLIST_COUNT"));
  Settings.timeout = 60;

  double merge = 1e9, raw = 1e9;
  std::size_t count = 0;
  // Merge and raw runs take turns, so a slow spell of the machine or server touches both, and the
  // lowest of five counts.
  for (int i = 0; i < 5; ++i) {
    merge = std::min(merge, MergeOnce(host + ":" + port, count));
    raw = std::min(raw, RawOnce(host, std::stoi(port)));
  }
  // The count is that of the last merge; a mismatch only warns, and the figures are still printed.
  if (count != expected) std::fprintf(stderr, "warning: %zu groups, %zu listed\n", count, expected);
  std::printf("news.list_120k_ms %.1f ms\n", merge);
  std::printf("news.list_120k_raw_ms %.1f ms\n", raw);
  std::printf("news.list_120k_vs_raw %.2f ratio\n", merge / raw);

  // The process id keeps runs at the same time out of each other's directory.
  std::string dir = "/tmp/kestrel-bench-grouplist-" + std::to_string(getpid()) + "/";
  std::string mk = "mkdir -p " + dir;
  if (std::system(mk.c_str()) != 0) return 1;
  double save = 1e9, load = 1e9;
  {
    // Connect is given no address, so the host must be in Settings before the call.
    Settings.nntpHost = host + ":" + port;
    LineConnection connection;
    NntpSession session(connection);
    std::string failure;
    if (!session.Connect(failure)) return 1;
    session.FetchGroupList();
    // Saving needs only the list in memory, so the connection is closed first. Each round writes
    // the same file, and the last one is what the loads below read.
    session.Quit();
    for (int i = 0; i < 5; ++i) {
      auto start = Clock::now();
      session.SaveGroupList(dir + "NEWS.GRP");
      save = std::min(save, Ms(start));
    }
  }
  for (int i = 0; i < 5; ++i) {
    // A new session, never connected, gives each load an empty list; making it is outside the
    // timing.
    LineConnection connection;
    NntpSession session(connection);
    auto start = Clock::now();
    session.LoadGroupList(dir + "NEWS.GRP");
    load = std::min(load, Ms(start));
    // Compared with the server's number, so groups lost in saving show here as well as groups lost
    // in loading.
    if (session.allGroups.Count() != expected)
      std::fprintf(stderr, "warning: %zu groups loaded\n", session.allGroups.Count());
  }
  std::printf("news.grp_save_120k_ms %.1f ms\n", save);
  std::printf("news.grp_load_120k_ms %.1f ms\n", load);
  std::string rm = "rm -rf " + dir;
  // A failed clean-up makes the exit status 1 although the figures are already printed.
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
