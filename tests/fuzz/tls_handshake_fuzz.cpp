// The client's TLS handshake against a server that answers with arbitrary
// bytes and then closes: a plain-text greeting, alerts, broken records,
// handshake messages cut short. The connection is a socket pair; the
// system's certificate store is left empty, so no certificate can pass.
//
// Input: byte 0 chooses how the server is named (an address or a name,
// which also decides whether SNI is sent), the rest is what the server
// sends.
//
// Invariants: the handshake fails (no certificate the fuzzer can make is
// trusted), within its deadline, with a reason naming the server; the
// session and the descriptor are gone afterwards and the socket reads as
// closed with a secure-connection or socket error code.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "net/socket.h"
#include "net/tls.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty store: loading the system's would cost more than the handshake.
  ::setenv("SSL_CERT_FILE", "/dev/null", 1);
  ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
  // OpenSSL's built-in defaults, not the system's configuration: that may
  // put a group first whose key share costs many times the handshake
  // (P-384), and what is checked here is how the client takes what the
  // server sends, whatever group it offered.
  ::setenv("OPENSSL_CONF", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string name = (fuzz::TakeByte(input) & 1) ? "news.example.org" : "127.0.0.1";
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // Everything the server says is there before the client starts; then the
  // server's side is closed.
  std::size_t done = 0;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  while (done < input.size()) {
    ssize_t n = ::send(fds[1], input.data() + done, input.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the pair's buffer is full: the rest is left out
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  auto* s = new NetSocket;
  s->handle = fds[0];
  s->state = 1;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string failure;
  std::uint32_t start = TickCount();
  bool ok = TlsHandshake(*s, name, Deadline(2000), failure);
  std::uint32_t took = TickCount() - start;
  FUZZ_CHECK(!ok);
  FUZZ_CHECK(took < 2500);
  FUZZ_CHECK(failure.find(name) != std::string::npos);
  FUZZ_CHECK(s->tls == nullptr);
  FUZZ_CHECK(s->handle == -1);
  FUZZ_CHECK(s->state == 0);
  FUZZ_CHECK(s->lastError != 0 && !ErrorText(s->lastError).empty());
  delete s;
  ::close(fds[1]);
  return 0;
}
