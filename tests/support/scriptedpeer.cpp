#include "support/scriptedpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

bool PeerLink::Send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PeerLink::Fill(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  received_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string PeerLink::ReadLine(bool* ok) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ioTimeoutMs_);
  for (;;) {
    std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (ok) *ok = true;
      return line;
    }
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0 || !Fill(left)) {
      if (ok) *ok = false;
      return {};
    }
  }
}

bool PeerLink::WaitForClose(int timeoutMs) {
  if (timeoutMs < 0) timeoutMs = ioTimeoutMs_;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
    pending_.append(buf, static_cast<std::size_t>(n));
    received_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void PeerLink::Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void PeerLink::Reset() {
  if (fd_ < 0) return;
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

void PeerLink::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ScriptedPeer::ScriptedPeer(Script script, int connections, int ioTimeoutMs)
    : script_(std::move(script)), connections_(connections), ioTimeoutMs_(ioTimeoutMs) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("scripted peer: socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 8) != 0)
    throw std::runtime_error("scripted peer: bind/listen failed");
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  Join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string ScriptedPeer::HostText() const { return "127.0.0.1:" + std::to_string(port_); }

void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedPeer::Received(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < received_.size() ? received_[index] : std::string();
}

int ScriptedPeer::Accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void ScriptedPeer::Run() {
  for (int i = 0; i < connections_; ++i) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, ioTimeoutMs_) <= 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepted_;
    }
    PeerLink link(fd, ioTimeoutMs_);
    script_(link);
    link.Close();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(link.received());
  }
}
