// A loopback TCP proxy that delays every byte by a fixed time in each
// direction, to measure and test the news client over a long round trip.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

// An acceptor thread opens one upstream connection per client and starts two pump threads for the
// pair, one for each direction. A pump gives each chunk it reads a due time and writes it out once
// that time has come, so the delay adds latency but does not hold back further reading. The
// threads share the atomic stop_; the destructor sets it, then joins the acceptor before the
// pumps, because the acceptor is what adds to pumps_.
class DelayProxy {
 public:
  // Forwards connections on a free loopback port to upstream host:port.
  DelayProxy(const std::string& upstreamHost, std::uint16_t upstreamPort, int delayMs)
      : host_(upstreamHost), port_(upstreamPort), delayMs_(delayMs) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `a` is zero, so the system picks a free one; getsockname below reads it back.
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    listenPort_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~DelayProxy() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    acceptor_.join();
    for (auto& t : pumps_) t.join();
  }
  std::uint16_t Port() const { return listenPort_; }
  // Bytes passed on from the upstream server to the clients so far.
  long long BytesToClients() const { return toClients_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void Accept() {
    for (;;) {
      pollfd p{listen_, POLLIN, 0};
      // The 100 ms limit lets the loop see stop_ even when no client comes.
      if (poll(&p, 1, 100) <= 0) {
        if (stop_) return;
        continue;
      }
      int client = accept(listen_, nullptr, nullptr);
      if (client < 0) return;
      int up = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
      if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(up);
        continue;
      }
      int one = 1;
      // Without this, small writes could be held back and add to the delay being measured.
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      pumps_.emplace_back([this, client, up] { Pump(client, up, false); });
      pumps_.emplace_back([this, client, up] { Pump(up, client, true); });
    }
  }

  // Moves bytes from `from` to `to`, each chunk held back by the delay.
  void Pump(int from, int to, bool toClient) {
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool open = true;
    char buffer[65536];
    while (open || !queue.empty()) {
      int timeout = 100;
      if (!queue.empty()) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().first - Clock::now()).count();
        // The cast cuts off fractions, so one is added: 3.7 ms left becomes 3, then 4, and the
        // wait does not end early and spin.
        timeout = wait < 0 ? 0 : static_cast<int>(wait) + 1;
      }
      if (open) {
        pollfd p{from, POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) {
          ssize_t n = read(from, buffer, sizeof buffer);
          if (n <= 0) {
            // End of input stops the reading; chunks already queued still go out at their times.
            open = false;
          } else {
            if (toClient) toClients_ += n;
            queue.emplace_back(Clock::now() + std::chrono::milliseconds(delayMs_), std::string(buffer, n));
          }
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      }
      // The delay is the same for every chunk, so due times rise along the queue and checking the
      // front is enough.
      while (!queue.empty() && queue.front().first <= Clock::now()) {
        const std::string& data = queue.front().second;
        std::size_t done = 0;
        while (done < data.size()) {
          ssize_t w = write(to, data.data() + done, data.size() - done);
          if (w <= 0) return;
          done += static_cast<std::size_t>(w);
        }
        queue.pop_front();
      }
      if (stop_ && queue.empty()) break;
    }
    // Passes the end of the stream on while the other direction can still carry data.
    shutdown(to, SHUT_WR);
  }

  std::string host_;
  std::uint16_t port_;
  int delayMs_;
  int listen_ = -1;
  std::uint16_t listenPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> toClients_{0};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};
