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
#include <string_view>
#include <vector>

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

// XOVER 1-16000 of test.big over a plain socket, split into its fields.
// The fields of an overview line (views into Overview::lines).
struct OverviewFields {
  std::string_view number, subject, from, date, messageId, references, bytes, lines, xref;
};
struct Overview {
  std::vector<std::string> lines;
  std::vector<OverviewFields> fields;
};

inline Overview BigGroupOverview(const std::string& host, int port) {
  int fd = bench::RawConnect(host, port);
  std::string buffer;
  char chunk[65536];
  auto readUntil = [&](const char* marker) {
    std::size_t at;
    while ((at = buffer.find(marker)) == std::string::npos) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) std::exit(1);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string got = buffer.substr(0, at + std::char_traits<char>::length(marker));
    buffer.erase(0, got.size());
    return got;
  };
  readUntil("\r\n");
  const std::string commands = "GROUP test.big\r\nXOVER 1-16000\r\n";
  if (write(fd, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) std::exit(1);
  readUntil("\r\n");
  readUntil("\r\n");
  const std::string data = readUntil("\r\n.\r\n");
  close(fd);
  Overview o;
  std::size_t from = 0, end;
  while ((end = data.find("\r\n", from)) != std::string::npos) {
    if (end > from) o.lines.push_back(data.substr(from, end - from));
    from = end + 2;
  }
  if (!o.lines.empty() && o.lines.back() == ".") o.lines.pop_back();
  for (const std::string& line : o.lines) {
    std::vector<std::string_view> f;
    std::string_view rest(line);
    for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1))
      f.push_back(rest.substr(0, tab));
    f.push_back(rest);
    if (f.size() < 8) continue;
    std::string_view xref = f.size() > 8 ? f[8] : std::string_view{};
    if (xref.rfind("Xref: ", 0) == 0) xref.remove_prefix(6);
    o.fields.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], xref});
  }
  return o;
}

}  // namespace bench
