// A TCP proxy between the engine and a real server that breaks the
// conversation at one chosen point: it cuts the connection in the middle
// of a line, stalls it (holds both sides open and passes nothing more),
// corrupts one line (same length, binary garbage), or replaces one line
// by an overlong one. The point is a client command that arms it (or the
// connection's start) and a count of lines in one direction after it.
//
// The fault fires once; later connections pass through untouched. The
// proxy runs on its own thread on 127.0.0.1 with a free port. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace robust {

enum class FaultAction { Pass, Cut, Stall, Corrupt, Overlong };
enum class Direction { FromServer, FromClient };

inline const char* ActionName(FaultAction a) {
  switch (a) {
    case FaultAction::Pass: return "pass";
    case FaultAction::Cut: return "cut";
    case FaultAction::Stall: return "stall";
    case FaultAction::Corrupt: return "corrupt";
    case FaultAction::Overlong: return "overlong";
  }
  return "?";
}

struct FaultPoint {
  std::string name;
  // A client line beginning with this text (letter case ignored) arms the
  // fault; empty: armed when the connection opens.
  std::string afterCommand;
  Direction direction = Direction::FromServer;
  // Lines passed in `direction` after arming before the faulty one (for
  // FromClient the arming command itself is not counted).
  int skipLines = 0;
  // The client talks TLS from the first byte to a TlsFront (tlsfront.h)
  // before the proxy: a cut then ends the TLS stream without close_notify,
  // a stall holds it in the middle of a record stream.
  bool tls = false;
};

// How a test framework prints a parameter: a readable cell, not its bytes.
inline void PrintTo(FaultAction a, std::ostream* os) { *os << ActionName(a); }
inline void PrintTo(const FaultPoint& p, std::ostream* os) {
  *os << p.name << " (";
  if (p.afterCommand.empty())
    *os << "at the start";
  else
    *os << "after \"" << p.afterCommand << "\"";
  *os << ", " << p.skipLines << (p.direction == Direction::FromServer ? " server" : " client") << " lines";
  if (p.tls) *os << ", TLS";
  *os << ")";
}

class FaultProxy {
 public:
  FaultProxy(const std::string& host, std::uint16_t port) : host_(host), port_(port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 8) != 0)
      throw std::runtime_error("fault proxy: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    ownPort_ = ntohs(a.sin_port);
    if (::pipe(wake_) != 0) throw std::runtime_error("fault proxy: pipe");
    thread_ = std::thread([this] { Run(); });
  }
  ~FaultProxy() {
    stop_ = true;
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    for (Pair& p : pairs_) ClosePair(p);
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Sets the fault for what follows (call before the engine connects).
  void Arm(const FaultPoint& point, FaultAction action) {
    std::lock_guard<std::mutex> lock(mutex_);
    point_ = point;
    action_ = action;
    fired_ = false;
  }
  std::uint16_t Port() const { return ownPort_; }
  std::string HostText() const { return "127.0.0.1:" + std::to_string(ownPort_); }
  bool Fired() const { return fired_; }
  int Connections() const { return connections_; }
  // Closes every connection held (a stalled one included) and returns
  // once they are closed, so a connection made afterwards is left alone.
  void DropAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    dropAll_ = true;
    char c = 'd';
    (void)!::write(wake_[1], &c, 1);
    dropped_.wait(lock, [this] { return !dropAll_; });
  }

 private:
  struct Pair {
    int client = -1, server = -1;
    std::string fromClient, fromServer;  // bytes not yet forwarded
    bool faulty = false;                 // this connection carries the fault
    bool armed = false;
    int counted = 0;
    bool stalled = false;
    bool closed = false;
  };

  static void ClosePair(Pair& p) {
    if (p.client >= 0) ::close(p.client);
    if (p.server >= 0) ::close(p.server);
    p.client = p.server = -1;
    p.closed = true;
  }

  static bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  static bool StartsNoCase(const std::string& line, const std::string& prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) !=
          std::tolower(static_cast<unsigned char>(prefix[i])))
        return false;
    return true;
  }

  void Accept() {
    int c = ::accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(c);
      ::close(s);
      return;
    }
    Pair p;
    p.client = c;
    p.server = s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      p.faulty = action_ != FaultAction::Pass && !fired_;
      p.armed = p.faulty && point_.afterCommand.empty();
    }
    ++connections_;
    pairs_.push_back(std::move(p));
  }

  // Forwards the complete lines held for one direction, applying the fault.
  // False when the pair was closed.
  bool Forward(Pair& p, Direction dir) {
    std::string& held = dir == Direction::FromServer ? p.fromServer : p.fromClient;
    int to = dir == Direction::FromServer ? p.client : p.server;
    for (;;) {
      std::size_t lf = held.find('\n');
      if (lf == std::string::npos) return true;
      std::string line = held.substr(0, lf + 1);
      held.erase(0, lf + 1);
      if (p.faulty && !fired_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (p.armed && dir == point_.direction) {
          if (p.counted++ == point_.skipLines) {
            fired_ = true;
            switch (action_) {
              case FaultAction::Cut:
                SendAll(to, line.substr(0, line.size() / 2));
                ClosePair(p);
                return false;
              case FaultAction::Stall:
                p.stalled = true;
                return true;
              case FaultAction::Corrupt: {
                std::string bad = line;
                static const char junk[] = {'\x7e', '\0', '\xff', '\x1b', '\x80', '.', '\t'};
                std::size_t body = bad.size() - (bad.size() >= 2 && bad[bad.size() - 2] == '\r' ? 2 : 1);
                for (std::size_t i = 0; i < body; ++i) bad[i] = junk[i % sizeof junk];
                line = bad;
                break;
              }
              case FaultAction::Overlong:
                line = std::string(70000, 'A') + "\r\n";
                break;
              case FaultAction::Pass: break;
            }
          }
        }
        if (!p.armed && dir == Direction::FromClient && !point_.afterCommand.empty() &&
            StartsNoCase(line, point_.afterCommand)) {
          p.armed = true;
          p.counted = 0;
        }
      }
      if (!SendAll(to, line)) {
        ClosePair(p);
        return false;
      }
      if (p.stalled) return true;
    }
  }

  void Run() {
    char buf[65536];
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dropAll_) {
          for (Pair& p : pairs_) ClosePair(p);
          dropAll_ = false;
          dropped_.notify_all();
        }
      }
      std::vector<pollfd> fds;
      fds.push_back({listen_, POLLIN, 0});
      fds.push_back({wake_[0], POLLIN, 0});
      std::vector<std::pair<std::size_t, Direction>> who;
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        if (p.closed || p.stalled) continue;
        fds.push_back({p.client, POLLIN, 0});
        who.push_back({i, Direction::FromClient});
        fds.push_back({p.server, POLLIN, 0});
        who.push_back({i, Direction::FromServer});
      }
      // Stalled pairs still notice the client leaving.
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        if (p.closed || !p.stalled) continue;
        fds.push_back({p.client, POLLIN, 0});
        who.push_back({i, Direction::FromClient});
      }
      if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
      if (fds[1].revents) {
        (void)!::read(wake_[0], buf, sizeof buf);
      }
      if (fds[0].revents & POLLIN) Accept();
      for (std::size_t k = 2; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        Pair& p = pairs_[who[k - 2].first];
        if (p.closed) continue;
        Direction dir = who[k - 2].second;
        int from = dir == Direction::FromServer ? p.server : p.client;
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0) {
          // Pass on what is held, then close both sides.
          if (!p.stalled) {
            std::string& held = dir == Direction::FromServer ? p.fromServer : p.fromClient;
            if (!held.empty()) SendAll(dir == Direction::FromServer ? p.client : p.server, held);
          }
          ClosePair(p);
          continue;
        }
        if (p.stalled) continue;  // swallowed
        (dir == Direction::FromServer ? p.fromServer : p.fromClient).append(buf, n);
        Forward(p, dir);
      }
    }
  }

  std::string host_;
  std::uint16_t port_;
  int listen_ = -1;
  std::uint16_t ownPort_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  std::atomic<int> connections_{0};
  bool dropAll_ = false;
  std::mutex mutex_;
  std::condition_variable dropped_;
  FaultPoint point_;
  FaultAction action_ = FaultAction::Pass;
  std::vector<Pair> pairs_;
};

}  // namespace robust
