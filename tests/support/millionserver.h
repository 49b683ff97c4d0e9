// A news server for the benchmarks of very big groups: one group,
// "test.million", of 1,000,000 articles whose overview lines and articles
// are made on request (nothing is stored), served on 127.0.0.1 at an
// ephemeral port, one thread per connection.
//
// Article n: threads of five (n % 5 == 1 starts "Topic t ...", the next four
// answer it with "Re: " and a References header), 5,000 authors, a Date 30
// seconds after the one before from 1 Jan 2024 on.
//
// It speaks what a scan and an article load need: the greeting, MODE READER,
// GROUP, XOVER (a range or "0"), ARTICLE, QUIT; anything else gets 500.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Computes each reply from the article number alone, so a number gives the same overview line
// every time. The acceptor thread starts a Serve thread per client; Serve cuts the input into
// lines, has Answer append each reply to a buffer and sends the buffer in batches. The threads
// wait at most 100 ms at a time for input so that they see stop_, which the destructor sets before
// it joins them. mutex_ guards workers_, while sent_ is shared as an atomic.
class MillionServer {
 public:
  // The GROUP reply in Answer spells this number out, so the two must change together.
  static constexpr std::int32_t kArticles = 1000000;
  static constexpr const char* kGroup = "test.million";

  MillionServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0) {
      std::fprintf(stderr, "million server: cannot listen\n");
      std::exit(1);
    }
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~MillionServer() {
    stop_ = true;
    // The acceptor goes first, since it adds to workers_; the listening socket is closed last, as
    // the acceptor polls it.
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : workers_) t.join();
    close(listen_);
  }
  MillionServer(const MillionServer&) = delete;
  MillionServer& operator=(const MillionServer&) = delete;

  int Port() const { return port_; }
  std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }
  // Every byte written to the clients so far.
  long long BytesSent() const { return sent_.load(); }

  // The overview line of article n (without CR LF).
  static void AppendOverview(std::string& out, std::int32_t n) {
    // Rounds down to the article that starts the thread: for n = 8, 7 / 5 * 5 + 1 = 6, so 8
    // answers 6.
    const std::int32_t thread = (n - 1) / 5 * 5 + 1;
    AppendNumber(out, n);
    out += '\t';
    if (n != thread) out += "Re: ";
    out += "Topic ";
    AppendNumber(out, thread);
    out += " about the things a big group talks about\t";
    AppendAuthor(out, n);
    out += '\t';
    AppendDate(out, n);
    out += "\t<";
    AppendNumber(out, n);
    out += "@million.example>\t";
    // A thread's first article leaves the References field empty but keeps its tabs, so later
    // fields stay in place.
    if (n != thread) {
      out += '<';
      AppendNumber(out, thread);
      out += "@million.example>";
    }
    out += '\t';
    AppendNumber(out, 1200 + n % 3000);
    out += '\t';
    AppendNumber(out, 20 + n % 80);
    out += "\tXref: million.example test.million:";
    AppendNumber(out, n);
  }

 private:
  static void AppendNumber(std::string& out, std::int64_t v) {
    char digits[24];
    int i = 0;
    // Digits come out lowest first and are copied back in reverse; the do loop makes zero print as
    // "0". `v` must not be negative.
    do {
      digits[i++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (i > 0) out += digits[--i];
  }
  static void AppendTwo(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  }
  static void AppendAuthor(std::string& out, std::int32_t n) {
    // The product needs 64 bits: 1,000,000 * 7919 is about 7.9 billion. As 7919 and 5000 share no
    // factor, any 5,000 articles in a row have 5,000 different authors.
    const std::int32_t a = static_cast<std::int32_t>((std::int64_t{n} * 7919) % 5000);
    out += "poster";
    AppendNumber(out, a);
    out += "@example.net (Poster ";
    AppendNumber(out, a);
    out += ')';
  }
  // 2024 is a leap year and began on a Monday.
  static void AppendDate(std::string& out, std::int32_t n) {
    static const char* const kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int kLengths[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Article 1,000,000 falls 30,000,000 seconds in, which is day 347 and 19,200 seconds: Fri, 13
    // Dec 2024 05:20:00. So every article stays within the year written below.
    const std::int64_t seconds = std::int64_t{n} * 30;
    int day = static_cast<int>(seconds / 86400);
    const int inDay = static_cast<int>(seconds % 86400);
    out += kDays[day % 7];
    out += ", ";
    // Takes whole months off the day number: day 31 becomes month 1, day 0, which is 1 Feb. The
    // weekday above needs the full number, so it is written first.
    int month = 0;
    while (month < 11 && day >= kLengths[month]) day -= kLengths[month++];
    AppendTwo(out, day + 1);
    out += ' ';
    out += kMonths[month];
    out += " 2024 ";
    AppendTwo(out, inDay / 3600);
    out += ':';
    AppendTwo(out, inDay / 60 % 60);
    out += ':';
    AppendTwo(out, inDay % 60);
    out += " +0000";
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  bool SendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = write(fd, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      sent_ += n;
    }
    return true;
  }

  void Serve(int fd) {
    std::string in, out;
    char buffer[65536];
    bool open = SendAll(fd, "200 million.example ready\r\n");
    while (open && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      // A command may arrive in pieces; the part after the last line feed stays in `in` for the
      // next read.
      in.append(buffer, static_cast<std::size_t>(got));
      std::size_t from = 0, end;
      out.clear();
      while ((end = in.find('\n', from)) != std::string::npos) {
        std::string line = in.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!Answer(line, out)) open = false;
        // Checked between commands, so one XOVER reply is built whole however long it is.
        if (out.size() > (1 << 20)) {
          if (!SendAll(fd, out)) open = false;
          out.clear();
        }
        // Lines after QUIT are dropped; its goodbye, if not yet sent, goes out below.
        if (!open) break;
      }
      in.erase(0, from);
      if (!out.empty() && !SendAll(fd, out)) open = false;
    }
    close(fd);
  }

  // Appends the reply to `line`; false after QUIT.
  bool Answer(const std::string& line, std::string& out) {
    long lo = 0, hi = 0;
    if (line == "QUIT") {
      out += "205 bye\r\n";
      return false;
    }
    if (line == "MODE READER") {
      out += "200 reader\r\n";
    } else if (line == std::string("GROUP ") + kGroup) {
      out += "211 1000000 1 1000000 test.million\r\n";
    } else if (line.rfind("GROUP ", 0) == 0) {
      out += "411 no such group\r\n";
    } else if (line == "XOVER 0") {
      out += "224 none\r\n.\r\n";
    } else if (std::sscanf(line.c_str(), "XOVER %ld-%ld", &lo, &hi) == 2) {
      out += "224 overview follows\r\n";
      // The range is clipped to the group: 999999-2000000 gives two lines, and a range wholly
      // outside gives an empty list.
      for (long n = std::max(lo, 1L); n <= std::min<long>(hi, kArticles); ++n) {
        AppendOverview(out, static_cast<std::int32_t>(n));
        out += "\r\n";
      }
      out += ".\r\n";
    } else if (std::sscanf(line.c_str(), "ARTICLE %ld", &lo) == 1 && lo >= 1 && lo <= kArticles) {
      std::string over;
      AppendOverview(over, static_cast<std::int32_t>(lo));
      out += "220 " + std::to_string(lo) + " <" + std::to_string(lo) + "@million.example>\r\n";
      out += "Newsgroups: test.million\r\nSubject: article " + std::to_string(lo) + "\r\n\r\n";
      // No line begins with a dot, so none needs doubling before the dot that ends the article.
      for (int i = 0; i < 20; ++i) out += "Body line " + std::to_string(i) + " of a made-up article.\r\n";
      out += ".\r\n";
    } else {
      out += "500 what?\r\n";
    }
    return true;
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};
