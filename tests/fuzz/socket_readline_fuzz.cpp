// The socket line reader fed arbitrary bytes in arbitrary packet splits.
// The peer end of a socket pair is written from the message pump, which the
// reader calls before every receive, so each receive sees exactly one more
// packet; after the last one the peer closes.
//
// Input: byte 0 chooses the line maximum (1..256), then records of one
// length byte (1..64) and that many bytes of data.
//
// Whatever the split, no byte other than CR and LF may be lost, added or
// reordered, no line may exceed the maximum, and no line holds a CR.
#include <sys/socket.h>

#include <memory>
#include <string>

#include "fuzzsupport.h"
#include "net/hooks.h"
#include "net/socket.h"

namespace {

std::string Without(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t maximum = fuzz::TakeByte(input) + 1;
  std::vector<std::string> packets;
  std::string all;
  while (!input.empty()) {
    std::size_t len = fuzz::TakeByte(input) % 64 + 1;
    std::string_view piece = input.substr(0, len);
    input.remove_prefix(piece.size());
    if (piece.empty()) break;
    packets.emplace_back(piece);
    all += piece;
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
  auto s = std::make_unique<NetSocket>();
  s->handle = fds[0];
  s->state = 1;
  std::size_t next = 0;
  int peer = fds[1];
  auto oldPump = SetMessagePump([&] {
    if (peer < 0) return;
    if (next < packets.size()) {
      const std::string& p = packets[next++];
      if (::send(peer, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size()))
        std::abort();
    } else {
      ::close(peer);
      peer = -1;
    }
  });

  std::string received;
  std::string line;
  bool complete = false;
  for (int guard = 0; guard < 100000; ++guard) {
    bool ok = ReadLine(*s, line, maximum, 5, complete);
    FUZZ_CHECK(line.size() <= maximum);
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    received += line;
    if (!ok) break;
  }
  SetMessagePump(oldPump);
  if (peer >= 0) ::close(peer);
  CloseSocket(*s);
  if (s->handle >= 0) ::close(fds[0]);

  if (Without(received) != Without(all)) {
    std::fprintf(stderr, "sent %zu bytes, %zu came back as line text\n", Without(all).size(),
                 Without(received).size());
    std::abort();
  }
  return 0;
}
