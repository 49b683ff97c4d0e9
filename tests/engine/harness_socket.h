// A tiny blocking line client for the server smoke tests, on plain POSIX
// sockets so the checks do not depend on the program's own network layer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

// Connects in the constructor, then exchanges CR LF lines over one socket. Every failure to
// connect or receive ends in fd_ being -1 or an empty line, with the reason in error_. Received
// bytes collect in buf_, from which ReadLine cuts one line per call, so replies that arrive
// together are handed out in order.
class PlainClient {
 public:
  PlainClient(const std::string& host, const std::string& port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    // inet_pton takes only a numeric IPv4 address, so a host name such as "localhost" fails here.
    if (fd_ < 0 || inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      error_ = "cannot connect to " + host + ":" + port;
      Close();
    }
  }
  ~PlainClient() { Close(); }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would kill the test process.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return done == bytes.size();
  }

  // One line without its CR LF; "" with error() set on time-out or close.
  std::string ReadLine(int timeout_ms = 10000) {
    for (;;) {
      size_t eol = buf_.find("\r\n");
      if (eol != std::string::npos) {
        std::string line = buf_.substr(0, eol);
        // With "220 a\r\n250 b\r\n" buffered, eol is 5, seven bytes go and "250 b\r\n" waits for
        // the next call.
        buf_.erase(0, eol + 2);
        return line;
      }
      if (fd_ < 0) return {};
      pollfd p{fd_, POLLIN, 0};
      // The time limit applies to each wait, not to the whole line.
      int r = ::poll(&p, 1, timeout_ms);
      if (r == 0) { error_ = "time-out waiting for a line"; return {}; }
      if (r < 0) { if (errno == EINTR) continue; error_ = "poll failed"; return {}; }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // The next pass returns at the fd_ check; an unterminated tail stays in buf_.
      if (n <= 0) { error_ = "connection closed"; Close(); continue; }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string Command(const std::string& line) {
    if (!Send(line + "\r\n")) return {};
    return ReadLine();
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string buf_;
  std::string error_;
};
