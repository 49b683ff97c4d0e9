// A TLS server in front of a plain TCP port on 127.0.0.1 (a FaultProxy):
// it takes the client's TLS from the first byte with the harness's server
// certificate and passes the plain text on, both ways. When the plain side
// closes, the TLS side is closed at once without close_notify, as a
// connection cut in the middle looks to a TLS client. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace robust {

// Listens on loopback with one acceptor thread and gives each accepted connection a worker thread
// of its own. A worker finishes the TLS handshake first, then connects to the target port and
// copies bytes both ways until either side ends or stop_ is set. The atomic stop_ is the signal
// shared by all the threads. Loops that wait do so in 50 ms polls, so an idle thread sees the flag
// soon and the destructor can join it.
class TlsFront {
 public:
  TlsFront(std::uint16_t targetPort, std::string chainFile, std::string keyFile)
      : target_(targetPort), chain_(std::move(chainFile)), key_(std::move(keyFile)) {
    ::signal(SIGPIPE, SIG_IGN);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("tls front: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    // The bind left sin_port at 0, so the kernel picked a free port; getsockname put the real
    // number in `a`.
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~TlsFront() {
    stop_ = true;
    // The acceptor is joined first because it appends to workers_; after that the vector no longer
    // changes and can be walked.
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listen_);
  }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int client) {
    // Five seconds bounds each blocking socket call, so a silent client cannot hold up a
    // handshake, and with it the destructor's join, forever.
    timeval tv{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL* ssl = nullptr;
    int server = -1;
    if (ctx && SSL_CTX_use_certificate_chain_file(ctx, chain_.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) == 1) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        // The target is contacted after the handshake has succeeded, so a client that refuses the
        // certificate causes no connection on the plain side.
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Pump(ssl, client, server);
      }
    }
    // No close_notify: the TLS stream just ends.
    ERR_clear_error();
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    if (server >= 0) ::close(server);
    ::close(client);
  }

  void Pump(SSL* ssl, int client, int server) {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // Bytes OpenSSL has already decrypted no longer show up in poll, so they are asked for
      // separately. When some are pending, poll is skipped and both revents keep their initial 0,
      // so this round serves the TLS side alone.
      if (SSL_pending(ssl) == 0 && ::poll(p, 2, 50) <= 0) continue;
      if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
          int e = SSL_get_error(ssl, n);
          // The receive time-out or an incomplete TLS record ends up here; neither means the
          // connection is over.
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
          return;
        }
        // send may take part of the data: with n = 16384 and 10000 taken, the next turn sends the
        // remaining 6384.
        for (int done = 0; done < n;) {
          ssize_t w = ::send(server, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
          if (w <= 0) return;
          done += static_cast<int>(w);
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) return;
        for (int done = 0; done < n;) {
          int w = SSL_write(ssl, buf + done, static_cast<int>(n - done));
          if (w <= 0) return;
          done += w;
        }
      }
    }
  }

  std::uint16_t target_;
  std::string chain_, key_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace robust
