/*
 * Plays the server side of a test: a thread accepts a set number of connections one after another
 * and hands each, as a PeerLink, to the script. Input goes into two buffers, pending_, which
 * ReadLine consumes, and received_, the full record that Run stores after the script returns.
 * Reads and writes go through TLS once ssl_ is set, so a script can start in plain text and call
 * StartTls midway. mutex_ guards the records and the count that the test's thread asks for.
 */
#include "support/scriptedpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {
SSL* AsSsl(void* p) { return static_cast<SSL*>(p); }

// One read of at most `size` bytes, through TLS when it is on.
ssize_t ReadSome(int fd, void* ssl, char* buf, std::size_t size) {
  if (ssl) {
    int n = SSL_read(AsSsl(ssl), buf, static_cast<int>(size));
    // Follows recv: 0 for an orderly TLS close, -1 for any other failure, a time-out included.
    return n > 0 ? n : (SSL_get_error(AsSsl(ssl), n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  return ::recv(fd, buf, size, 0);
}

bool Readable(int fd, void* ssl, int timeoutMs) {
  // Bytes OpenSSL has already decrypted do not show in poll, which could then wait out the time
  // although data is there.
  if (ssl && SSL_pending(AsSsl(ssl)) > 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}
}  // namespace

PeerLink::~PeerLink() {
  if (ssl_) SSL_free(AsSsl(ssl_));
}

bool PeerLink::StartTls(const std::string& chainFile, const std::string& keyFile, int maxVersion) {
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return false;
  if (maxVersion) SSL_CTX_set_max_proto_version(ctx, maxVersion);
  if (SSL_CTX_use_certificate_chain_file(ctx, chainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return false;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);
  // Blocking I/O with the link's time-out.
  timeval tv{ioTimeoutMs_ / 1000, (ioTimeoutMs_ % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The SSL object does not own the descriptor: SSL_free leaves it open for the closing methods.
  SSL_set_fd(ssl, fd_);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return false;
  }
  ssl_ = ssl;
  return true;
}

// `bytes` must not be empty, or Send writes nothing and the request stays unsent. False on a plain
// link and under TLS 1.3, which has no renegotiation.
bool PeerLink::Renegotiate(std::string_view bytes) {
  if (!ssl_ || SSL_renegotiate(AsSsl(ssl_)) != 1) return false;
  // The request goes out with the next write.
  return Send(bytes);
}

// The client sees the TCP stream end with no TLS close message first, which looks like a cut
// connection.
void PeerLink::CloseWithoutNotify() {
  if (ssl_) {
    SSL_free(AsSsl(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PeerLink::Send(std::string_view bytes) {
  std::size_t done = 0;
  if (ssl_) {
    while (done < bytes.size()) {
      int n = SSL_write(AsSsl(ssl_), bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; SSL_write takes no such flag,
    // hence the ignored SIGPIPE in StartTls.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PeerLink::Fill(int timeoutMs) {
  if (fd_ < 0) return false;
  if (!Readable(fd_, ssl_, timeoutMs)) return false;
  char buf[16384];
  ssize_t n = ReadSome(fd_, ssl_, buf, sizeof buf);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  received_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// One deadline covers the whole line, so input that trickles in cannot stretch it. With "A\r\nB"
// pending it returns "A" and keeps "B". On failure a partial line stays in pending_; `ok` tells
// failure from an empty line.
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
    if (!Readable(fd_, ssl_, left)) return false;
    char buf[16384];
    ssize_t n = ReadSome(fd_, ssl_, buf, sizeof buf);
    // A reset counts as closed just like an orderly end.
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
  if (ssl_) {
    SSL_free(AsSsl(ssl_));
    ssl_ = nullptr;
  }
  // Linger on with zero seconds makes close drop unsent data and send a reset instead of a normal
  // end.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

// Sends the TLS close message without waiting for the client's. Run calls this after each script;
// when the script has closed the link itself, nothing is left to do.
void PeerLink::Close() {
  if (ssl_ && fd_ >= 0) SSL_shutdown(AsSsl(ssl_));
  if (ssl_) {
    SSL_free(AsSsl(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ScriptedPeer::ScriptedPeer(Script script, int connections, int ioTimeoutMs, bool ipv6)
    : script_(std::move(script)), connections_(connections), ioTimeoutMs_(ioTimeoutMs), ipv6_(ipv6) {
  listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("scripted peer: socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0)
      throw std::runtime_error("scripted peer: bind/listen on ::1 failed");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0)
      throw std::runtime_error("scripted peer: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Started last: Run uses the listening socket, and HostText needs port_ as soon as the
  // constructor returns.
  thread_ = std::thread([this] { Run(); });
}

// Takes over a socket that is already bound and listening; the destructor closes it. A non-empty
// `address` replaces the loopback text in HostText.
ScriptedPeer::ScriptedPeer(Script script, int listenFd, std::string address, std::uint16_t port, int connections,
                           int ioTimeoutMs)
    : script_(std::move(script)), connections_(connections), ioTimeoutMs_(ioTimeoutMs), listenFd_(listenFd),
      address_(std::move(address)), port_(port) {
  if (listenFd_ < 0) throw std::runtime_error("scripted peer: no listening socket");
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  Join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string ScriptedPeer::HostText() const {
  if (!address_.empty()) return address_ + ":" + std::to_string(port_);
  return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

// The index counts finished connections in order; one whose script still runs gives an empty text,
// so call Join() first for a settled answer.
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
    // Without a client in time the thread ends, so Join() does not hang on a connection that never
    // comes.
    if (::poll(&p, 1, ioTimeoutMs_) <= 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the script runs, so Accepted() may be one ahead of the records.
      ++accepted_;
    }
    PeerLink link(fd, ioTimeoutMs_);
    script_(link);
    link.Close();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(link.received());
  }
}
