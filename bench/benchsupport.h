// What the benchmark programs share: the servers' variables, a plain
// socket to a server, a news session that must connect, the timed scan of
// the big group.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "news/session.h"

namespace bench {

// The value of a variable the test servers set; ends the program when unset.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: start the test servers and source their env file\n", name);
    std::exit(2);
  }
  return v;
}

// A connected plain TCP socket to host:port; ends the program on failure.
inline int RawConnect(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "cannot connect to %s:%d\n", host.c_str(), port);
    std::exit(1);
  }
  return fd;
}

// Connects the session to `hostText`; ends the program on failure.
inline void ConnectNews(NntpSession& session, const std::string& hostText) {
  Settings.nntpHost = hostText;
  std::string failure;
  if (!session.Connect(failure)) {
    std::fprintf(stderr, "connect failed: %s\n", failure.c_str());
    std::exit(1);
  }
}

// Scans test.big on a connected session and returns the seconds ScanGroup
// took; the probe of a first scan is made beforehand on the empty group, so
// it is not in the time. `count` gets the number of summaries listed.
inline double TimedBigScan(NntpSession& session, std::size_t& count) {
  for (const char* name : {"test.empty", "test.big"}) {
    auto* g = new NewsGroup{name, true};
    session.allGroups.Insert(g);
    session.subscribedGroups.Insert(g);
  }
  session.SelectGroup(session.FindSubscribed("test.empty"));
  session.ScanGroup();
  session.SelectGroup(session.FindSubscribed("test.big"));
  const auto start = std::chrono::steady_clock::now();
  session.ScanGroup();
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  count = session.summaries.Count();
  return t;
}

}  // namespace bench
