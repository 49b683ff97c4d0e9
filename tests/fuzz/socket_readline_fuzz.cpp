// The socket line reader fed arbitrary bytes in arbitrary packet splits.
// recv() is replaced for the socket under test: each call hands out at most
// the next packet (less when the reader asks for less), then 0 as from a
// peer that closed; every other descriptor goes to the real call.
//
// Input: byte 0 chooses the line maximum (1..256), then records of one
// length byte (1..64) and that many bytes of data.
//
// Each input is read twice. As replies: whatever the split, no byte other
// than CR and LF may be lost, added or reordered, no line may exceed the
// maximum, and no line holds a CR. As data: no line exceeds the maximum or
// holds an LF, and the pieces with an LF after each complete one give back
// the input exactly with every CR LF made an LF (a bare CR is data,
// wherever the packets split).
//
// Then through a line connection with small bounds (a status line of at
// most `maximum` * 4 bytes, a data line of at most `maximum` * 2): a
// status line comes back cut to 255 bytes, and the connection is abandoned
// (the line empty, the connection closed) only when the input is longer
// than the bound; the data lines abandon it only when one of them is
// longer than its bound.
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "net/lineconnection.h"
#include "net/socket.h"

namespace {

std::string Without(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

int fuzzFd = -1;
std::vector<std::string>* fuzzPackets = nullptr;
std::size_t fuzzNext = 0, fuzzOffset = 0;

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, std::size_t len, int flags) {
  if (fd != fuzzFd || !fuzzPackets)
    return ::syscall(SYS_recvfrom, fd, buf, len, flags, nullptr, nullptr);
  if (len == 0) return 0;
  if (fuzzNext >= fuzzPackets->size()) return 0;
  const std::string& p = (*fuzzPackets)[fuzzNext];
  std::size_t n = std::min(len, p.size() - fuzzOffset);
  std::memcpy(buf, p.data() + fuzzOffset, n);
  fuzzOffset += n;
  if (fuzzOffset == p.size()) {
    ++fuzzNext;
    fuzzOffset = 0;
  }
  return static_cast<ssize_t>(n);
}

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

  auto read = [&](bool data, std::string& received) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
    auto s = std::make_unique<NetSocket>();
    s->handle = fds[0];
    s->state = 1;
    fuzzFd = fds[0];
    fuzzPackets = &packets;
    fuzzNext = fuzzOffset = 0;
    std::string line;
    bool complete = false;
    for (int guard = 0; guard < 100000; ++guard) {
      bool ok = data ? ReadDataLine(*s, line, maximum, 5, complete) : ReadLine(*s, line, maximum, 5, complete);
      FUZZ_CHECK(line.size() <= maximum);
      if (data) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        received += line;
        if (ok && complete) received += '\n';
      } else {
        FUZZ_CHECK(line.find('\r') == std::string::npos);
        received += line;
      }
      if (!ok) break;
    }
    fuzzPackets = nullptr;
    fuzzFd = -1;
    ::close(fds[1]);
    CloseSocket(*s);
    if (s->handle >= 0) ::close(fds[0]);
  };

  // The same packets through a line connection.
  auto bounded = [&](bool data) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
    NetworkStartUncounted();
    auto c = std::make_unique<LineConnection>();
    c->ReportAbandon(false);
    c->Socket().handle = fds[0];
    c->Socket().state = 1;
    fuzzFd = fds[0];
    fuzzPackets = &packets;
    fuzzNext = fuzzOffset = 0;
    const ReplyLimits saved = ServerLimits;
    ServerLimits.statusLine = maximum * 4;
    ServerLimits.dataLine = maximum * 2;
    if (data) {
      std::string line;
      for (int guard = 0; guard < 100000; ++guard)
        if (!ReadDataLine(*c, line)) break;
      if (c->Abandoned()) {
        // Some line of the data is over the bound.
        std::string_view rest = all;
        bool longer = false;
        while (!rest.empty() && !longer) {
          std::size_t lf = rest.find('\n');
          std::string_view l = rest.substr(0, lf);
          if (!l.empty() && l.back() == '\r' && lf != std::string_view::npos) l.remove_suffix(1);
          longer = l.size() > ServerLimits.dataLine;
          rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        }
        FUZZ_CHECK(longer);
      }
    } else {
      std::string line;
      ReadStatusLine(*c, line, DeadlineSeconds(600));
      FUZZ_CHECK(line.size() <= 255);
      if (c->Abandoned()) FUZZ_CHECK(line.empty() && all.size() > ServerLimits.statusLine);
    }
    if (c->Abandoned()) FUZZ_CHECK(!c->IsConnected() && c->Socket().handle < 0);
    ServerLimits = saved;
    fuzzPackets = nullptr;
    fuzzFd = -1;
    ::close(fds[1]);
    if (c->Socket().handle >= 0) CloseSocket(c->Socket());
    c.reset();
    NetworkStopUncounted();
  };
  bounded(false);
  bounded(true);

  std::string received;
  read(false, received);
  if (Without(received) != Without(all)) {
    std::fprintf(stderr, "sent %zu bytes, %zu came back as line text\n", Without(all).size(),
                 Without(received).size());
    std::abort();
  }

  std::string asData, expected;
  read(true, asData);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
    expected += all[i];
  }
  if (asData != expected) {
    std::fprintf(stderr, "data: sent %zu bytes (%zu without CR LF), %zu came back\n", all.size(),
                 expected.size(), asData.size());
    std::abort();
  }
  return 0;
}
