/*
 * Checks the socket layer on the loopback address: how received bytes are cut into lines, how
 * sends and waits end, and how host texts, error codes and deadlines are worked out. Most stream
 * tests connect a NetSocket to a ScriptedPeer, whose script decides which bytes arrive, in which
 * packets, and when the connection closes; the test then looks at the text read, `state` and
 * `lastError`. State 1 is an open stream, 2 an open datagram socket, and 0 a stream that failed or
 * was dropped. Failures are given as Winsock numbers such as 10054, translated from errno. The
 * message pump, the error hook and the send time-out are shared by the process, so tests that
 * replace them put the old ones back.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hooks.h"
#include "net/socket.h"
#include "support/scriptedpeer.h"

namespace {

const IPv4 kLoopback{127, 0, 0, 1};

struct Packet {
  std::string bytes;
  // The pause keeps two sends from reaching the reader as one block, which the cases about split
  // packets depend on.
  int pauseAfterMs = 40;
};

struct Piece {
  std::string text;
  // True when the line end was reached, false when the text was cut off at the maximum and the
  // rest follows in the next piece.
  bool complete;
};

// Connects a socket to a peer that sends the packets and then waits for
// the client to close.
class Connected {
 public:
  // The script holds its own copy of the packets, because it goes on running after the constructor
  // and its parameter are gone.
  explicit Connected(std::vector<Packet> packets)
      : peer_([packets](PeerLink& link) {
          for (const auto& p : packets) {
            link.Send(p.bytes);
            link.Pause(p.pauseAfterMs);
          }
          link.WaitForClose();
        }) {
    EXPECT_TRUE(OpenStream(socket, kLoopback, peer_.Port()));
  }
  // Closing the socket is what lets the peer's WaitForClose return. It happens in the destructor
  // body, before the member peer_ is destroyed, so the script can come to its end.
  ~Connected() { CloseSocket(socket); }
  NetSocket socket;

 private:
  ScriptedPeer peer_;
};

// Makes up to `count` reads of at most five seconds each, through ReadDataLine when `data` is set
// and ReadLine otherwise. The first failed read ends it and its partial text is dropped, so
// callers compare the size before they look at single pieces.
std::vector<Piece> ReadPieces(NetSocket& s, std::size_t maximum, int count, bool data = false) {
  std::vector<Piece> out;
  for (int i = 0; i < count; ++i) {
    std::string line;
    bool complete = false;
    if (!(data ? ReadDataLine(s, line, maximum, 5, complete) : ReadLine(s, line, maximum, 5, complete))) break;
    out.push_back({line, complete});
  }
  return out;
}

}  // namespace

// ReadLine prefers a CR to an LF. With "abc\ndef\r\n" waiting, the line runs to the CR and keeps
// the LF inside, while "one\n" with no CR at hand ends at its LF. When a CR ends a packet the line
// is complete at once, and an LF that opens the next packet must be dropped, or "def" would come
// back with it in front.
TEST(NetSocket, LineTerminatorRules) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::size_t maximum;
    std::vector<Piece> expected;
  };
  // Cut at 255, this gives a first piece of 255 bytes that is not complete and a second of 45 that
  // is.
  std::string l300(300, 'x');
  // A line that just fills the maximum counts as complete when its terminator follows; no empty
  // piece may come after it.
  std::string l255(255, 'y');
  // The NUL case builds its strings with explicit lengths, since a plain literal would be cut at
  // the NUL.
  const std::vector<Case> cases = {
      {"LF before CR stays in the line", {{"abc\ndef\r\n"}}, 255, {{"abc\ndef", true}}},
      {"LF-only lines one by one", {{"one\n"}, {"two\n"}}, 255, {{"one", true}, {"two", true}}},
      {"CR LF split over two packets", {{"abc\r"}, {"\ndef\r\n"}}, 255,
       {{"abc", true}, {"def", true}}},
      {"bare CR ends a line", {{"abc\rdef\r\n"}}, 255, {{"abc", true}, {"def", true}}},
      {"300 bytes with maximum 255", {{l300 + "\r\nnext\r\n"}}, 255,
       {{l300.substr(0, 255), false}, {l300.substr(255), true}, {"next", true}}},
      {"exactly the maximum then its terminator", {{l255 + "\r\nz\r\n"}}, 255,
       {{l255, true}, {"z", true}}},
      {"line spread over packets", {{"ab"}, {"cd"}, {"ef\r\n"}}, 255, {{"abcdef", true}}},
      {"NUL bytes are data", {{std::string("a\0b\r\n", 5)}}, 255,
       {{std::string("a\0b", 3), true}}},
      {"empty line", {{"\r\nx\r\n"}}, 255, {{"", true}, {"x", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected conn(c.packets);
    // No more reads are made than pieces are expected, so a good case does not sit through a
    // time-out at its end.
    auto got = ReadPieces(conn.socket, c.maximum, static_cast<int>(c.expected.size()));
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << "piece " << i;
      EXPECT_EQ(got[i].complete, c.expected[i].complete) << "piece " << i;
    }
  }
}

// In data only a line end ends a line: LF, with a CR right before it as
// part of the line end. A bare CR is data, wherever the packets split.
TEST(NetSocket, DataLineRules) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::size_t maximum;
    std::vector<Piece> expected;
  };
  std::string l255(255, 'y');
  // Whether a full piece is complete depends on what follows it. After 255 bytes, CR LF completes
  // the line, even from the next packet, but CR and "." leave the piece incomplete and the CR
  // opens the next one. In "a\r\r\n" only the second CR belongs to the line end, so the line is
  // "a\r".
  const std::vector<Case> cases = {
      {"bare CR is data", {{"abc\rdef\r\n"}}, 255, {{"abc\rdef", true}}},
      {"a dot after a bare CR ends nothing", {{"hi\r.\r\n+OK\r\n.\r\n"}}, 255,
       {{"hi\r.", true}, {"+OK", true}, {".", true}}},
      {"LF ends a line", {{"abc\ndef\r\n"}}, 255, {{"abc", true}, {"def", true}}},
      {"CR LF split over two packets", {{"abc\r"}, {"\ndef\r\n"}}, 255, {{"abc", true}, {"def", true}}},
      {"bare CR as the last byte of a packet", {{"ab\r"}, {".\r\n"}}, 255, {{"ab\r.", true}}},
      {"CR before CR LF", {{"a\r\r\n"}}, 255, {{"a\r", true}}},
      {"exactly the maximum then CR LF", {{l255 + "\r\nz\r\n"}}, 255, {{l255, true}, {"z", true}}},
      {"the maximum, then CR LF in the next packet", {{l255}, {"\r\nz\n"}}, 255, {{l255, true}, {"z", true}}},
      {"the maximum, then a bare CR", {{l255 + "\r.\r\n"}}, 255, {{l255, false}, {"\r.", true}}},
      {"a bare CR at the end of a full piece", {{l255.substr(1) + "\r" + "x\r\n"}}, 255,
       {{l255.substr(1) + "\r", false}, {"x", true}}},
      {"small maximum", {{"abcdef\r\n"}}, 4, {{"abcd", false}, {"ef", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected conn(c.packets);
    auto got = ReadPieces(conn.socket, c.maximum, static_cast<int>(c.expected.size()), true);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << "piece " << i;
      EXPECT_EQ(got[i].complete, c.expected[i].complete) << "piece " << i;
    }
  }
}

TEST(NetSocket, PeerCloseEndsReadsAtOnceButDeliversWhatCame) {
  ScriptedPeer peer([](PeerLink& link) { link.Send("205 bye\r\nrest"); });
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  // Once the script is over, both the bytes and the close are on their way before the first read,
  // so the reads deal with a connection that has already ended.
  peer.Join();
  std::string line;
  bool complete;
  EXPECT_TRUE(ReadLine(s, line, 255, 30, complete));
  EXPECT_EQ(line, "205 bye");
  // The read may wait 30 seconds, far above the 5000 ms allowed here, so a reader that sat out its
  // time-out would fail. The unfinished "rest" is still handed over, although the read returns
  // false.
  std::uint32_t start = TickCount();
  EXPECT_FALSE(ReadLine(s, line, 255, 30, complete));
  EXPECT_EQ(line, "rest");
  EXPECT_FALSE(complete);
  EXPECT_LT(TickCount() - start, 5000u) << "a closed peer must not wait for the time-out";
  EXPECT_FALSE(IsConnected(s));
  CloseSocket(s);
}

TEST(NetSocket, ResetInMidLineFailsWithTheResetCode) {
  ScriptedPeer peer([](PeerLink& link) {
    link.Send("partial");
    link.ReadLine();  // wait for the client's go-ahead
    link.Reset();
  });
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  std::string line;
  bool complete;
  // "partial" arrives and the wait runs out: the connection stays.
  EXPECT_FALSE(ReadLine(s, line, 255, 1, complete));
  EXPECT_EQ(line, "partial");
  EXPECT_EQ(s.state, 1);
  // This line releases the peer from its ReadLine, so the reset comes only after the first read
  // has timed out.
  SendLine(s, "go");
  std::uint32_t start = TickCount();
  EXPECT_FALSE(ReadLine(s, line, 255, 10, complete));
  EXPECT_LT(TickCount() - start, 5000u);
  // The code tells a reset from an orderly close, and unlike the time-out before it, the reset
  // drops the connection.
  EXPECT_EQ(s.lastError, 10054);
  EXPECT_EQ(s.state, 0);
  CloseSocket(s);
}

TEST(NetSocket, EndlessLineComesInBoundedPieces) {
  const std::size_t total = 1 << 20;  // 1 MB without a line end
  ScriptedPeer peer([total](PeerLink& link) {
    std::string chunk(64 * 1024, 'q');
    // The total has to be a multiple of the chunk size, here 16 chunks of 64 KB, or the peer would
    // send more than the test counts.
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) link.Send(chunk);
    link.Send("\r\n");
    link.WaitForClose();
  });
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  std::size_t got = 0;
  int pieces = 0;
  std::string line;
  bool complete = false;
  while (!complete) {
    ASSERT_TRUE(ReadLine(s, line, 255, 10, complete));
    ASSERT_LE(line.size(), 255u);
    // However much the peer sends, the bytes held back between two reads must fit the fixed
    // buffer.
    ASSERT_LE(s.fillCount, NetSocket::kBufferSize);
    got += line.size();
    ++pieces;
  }
  EXPECT_EQ(got, total);
  // Division rounded up: 1048576 bytes make 4112 full pieces and one of 16 bytes, 4113 in all. The
  // line end completes that last piece and adds none.
  EXPECT_EQ(pieces, static_cast<int>((total + 254) / 255));
  CloseSocket(s);
}

TEST(NetSocket, SilentPeerTimesOutWithoutSpinning) {
  ScriptedPeer peer([](PeerLink& link) { link.WaitForClose(); });
  int pumps = 0;
  auto old = SetMessagePump([&pumps] { ++pumps; });
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  // Counting starts again here, so that pumps made while connecting are left out.
  pumps = 0;
  std::string line;
  bool complete;
  std::uint32_t start = TickCount();
  EXPECT_FALSE(ReadLine(s, line, 255, 1, complete));
  std::uint32_t elapsed = TickCount() - start;
  // Slightly under the full second, to leave room for the coarseness of the timers.
  EXPECT_GE(elapsed, 990u);
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(s.state, 1) << "a time-out does not drop the connection";
  // Windows keep working while we wait, but the wait sleeps in poll():
  // a spinning loop would pump hundreds of thousands of times.
  EXPECT_GT(pumps, 20);
  EXPECT_LT(pumps, 2000);
  // The pump refers to a local variable of this test, so it must be replaced before the test
  // returns.
  SetMessagePump(std::move(old));
  CloseSocket(s);
}

TEST(NetSocket, ConnectRefusedAndClosedPortGiveTheirCodes) {
  // A port that was just free: bind, read it, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, which makes the system choose a free one; getsockname then tells which.
  // The socket never listens and is closed before the connect, so the attempt is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  NetSocket s;
  EXPECT_FALSE(OpenStream(s, kLoopback, ntohs(a.sin_port)));
  EXPECT_EQ(s.lastError, 10061);
  EXPECT_EQ(ErrorText(s.lastError), "[10061] Connection refused");
  EXPECT_EQ(s.state, 0);
  CloseSocket(s);
  EXPECT_EQ(s.handle, -1);
}

TEST(NetSocket, ConnectStoresOwnAddress) {
  ScriptedPeer peer([](PeerLink& link) { link.WaitForClose(); });
  // Cleared first, so that the address found below can only come from this connect.
  NetworkConfig.myIp = IPv4{};
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  EXPECT_EQ(s.localAddress, kLoopback);
  EXPECT_EQ(NetworkConfig.myIp, kLoopback);
  EXPECT_NE(s.localPort, 0);
  EXPECT_EQ(s.remotePort, peer.Port());
  CloseSocket(s);
}

TEST(NetSocket, SendLineAndWritesToAGonePeer) {
  ScriptedPeer peer([](PeerLink& link) {
    link.ReadLine();
    link.ReadLine();
  });
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  std::string longText(300, 'L');
  SendLine(s, "short");
  SendLine(s, longText);
  // The peer leaves after two lines. Waiting for it makes Received complete and makes sure that
  // the writes below meet a closed connection.
  peer.Join();
  EXPECT_EQ(peer.Received(), "short\r\n" + longText + "\r\n");
  // The peer is gone: writing on must fail the socket, not kill the process
  // with SIGPIPE.
  std::string block(64 * 1024, 'b');
  // The first writes can still succeed, because the kernel accepts bytes before the other side's
  // reset comes back. Hence up to 50 tries, 10 ms apart, until the socket notices.
  for (int i = 0; i < 50 && s.state == 1; ++i) {
    SendText(s, block);
    ::usleep(10000);
  }
  EXPECT_EQ(s.state, 0);
  // Which code appears depends on what the send meets first: the reset (10054) or the already
  // broken pipe (10058).
  EXPECT_TRUE(s.lastError == 10054 || s.lastError == 10058) << s.lastError;
  CloseSocket(s);
}

TEST(NetSocket, SendToAPeerThatNeverReadsGivesUp) {
  // The peer keeps the connection open without reading for longer than the one-second time-out, so
  // the send stalls on full buffers and not on a close.
  ScriptedPeer peer([](PeerLink& link) { link.Pause(2500); });
  NetSocket s;
  ASSERT_TRUE(OpenStream(s, kLoopback, peer.Port()));
  std::uint16_t saved = Settings.timeout;
  Settings.timeout = 1;
  std::string block(64 * 1024 * 1024, 's');  // far beyond the socket buffers
  std::uint32_t start = TickCount();
  std::size_t sent = SendText(s, block);
  Settings.timeout = saved;
  // SendText returns the bytes it got rid of before giving up, so a stalled send shows as a short
  // count as well as in the state.
  EXPECT_LT(sent, block.size());
  EXPECT_GE(TickCount() - start, 990u);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.lastError, 10060);
  CloseSocket(s);
}

TEST(NetSocket, ResolveHostTexts) {
  struct Case {
    std::string text;
    IPv4 address;
    std::uint16_t port;
  };
  // Port 119 goes in as the default and is replaced only when the text has a ":". In "10.300.1"
  // the second number keeps its low 8 bits, 300 - 256 = 44, and the fourth byte, which is not
  // given, becomes 0.
  const std::vector<Case> cases = {
      {"127.0.0.1", kLoopback, 119},
      {"192.0.2.7:2119", {192, 0, 2, 7}, 2119},
      {"3com.example", {3, 0, 0, 0}, 119},  // begins with a digit: dotted, no lookup
      {"10.300.1", {10, 44, 1, 0}, 119},    // low 8 bits, missing bytes 0
      {"localhost", kLoopback, 119},
      {"localhost.", kLoopback, 119},       // trailing dot dropped
      {"localhost:2119", kLoopback, 2119},
      {"localhost.:25", kLoopback, 25},
      {"127.0.0.1:", kLoopback, 0},         // no digits: port 0
      {"127.0.0.1:99999", kLoopback, 0},    // no such port
  };
  std::vector<std::string> errors;
  auto old = SetReportErrorHook([&](std::string_view t) { errors.emplace_back(t); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint16_t port = 119;
    EXPECT_EQ(ResolveHost(c.text, port), c.address);
    EXPECT_EQ(port, c.port);
  }
  EXPECT_TRUE(errors.empty());
  std::uint16_t port = 119;
  // A failed lookup gives the all-zero address, but the port in the text has been taken over all
  // the same.
  EXPECT_EQ(ResolveHost("no-such-host.invalid:563", port), IPv4{});
  EXPECT_EQ(port, 563);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Unable to locate no-such-host.invalid:563");
  EXPECT_EQ(HostNameOf(kLoopback), "localhost");
  SetReportErrorHook(std::move(old));
}

TEST(NetSocket, ErrorCodesAndTexts) {
  EXPECT_EQ(ErrorText(10054), "[10054] Connection reset by peer");
  EXPECT_EQ(ErrorText(11004), "[11004] Valid name, no data record of requested\ntype");
  EXPECT_EQ(ErrorText(0), "");
  EXPECT_EQ(ErrorText(12345), "");
  // EAGAIN and EWOULDBLOCK are both listed because systems may give them one value or two; either
  // way the code is 10035.
  const std::vector<std::pair<int, int>> mapping = {
      {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {ETIMEDOUT, 10060}, {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036}, {EPIPE, 10058},    {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},  {EADDRINUSE, 10048},  {ENOTCONN, 10057},  {EMFILE, 10024},
  };
  for (auto [err, code] : mapping) {
    EXPECT_EQ(SocketErrorCode(err), code) << err;
    EXPECT_FALSE(ErrorText(code).empty()) << code;
  }
  // Resolver failures are numbered apart from errno, so they have a translation of their own.
  EXPECT_EQ(ResolverErrorCode(EAI_NONAME), 11001);
  EXPECT_EQ(ResolverErrorCode(EAI_AGAIN), 11002);
  EXPECT_EQ(ResolverErrorCode(EAI_FAIL), 11003);
}

TEST(NetSocket, CountedStartAndStop) {
  // The count belongs to the process, so this test can only begin when earlier ones have left no
  // start open.
  ASSERT_EQ(NetworkStartCount(), 0);
  NetworkStop();  // without a start: nothing happens
  EXPECT_EQ(NetworkStartCount(), 0);
  EXPECT_FALSE(NetworkInUse());
  NetworkStart();
  NetworkStart();
  EXPECT_TRUE(NetworkStarted());
  EXPECT_EQ(NetworkStartCount(), 2);
  NetworkStop();
  EXPECT_TRUE(NetworkStarted());
  NetworkStopAll();  // stops the library, leaves the count
  EXPECT_FALSE(NetworkStarted());
  EXPECT_EQ(NetworkStartCount(), 1);
  // The library is already stopped, yet this call is still needed to bring the count from 1 down
  // to 0.
  NetworkStop();
  EXPECT_EQ(NetworkStartCount(), 0);
  EXPECT_FALSE(NetworkInUse());
}

TEST(NetSocket, DeadlinesCompareAcrossTheWrap) {
  std::uint32_t now = TickCount();
  // A deadline equal to the present tick counts as reached.
  EXPECT_TRUE(Expired(now));
  EXPECT_TRUE(Expired(now - 1));
  EXPECT_FALSE(Expired(now + 60000));
  EXPECT_FALSE(Expired(Deadline(60000)));
  EXPECT_FALSE(Expired(DeadlineSeconds(60)));
  // Far "past" in unsigned terms but ahead as a signed difference.
  EXPECT_FALSE(Expired(now + 0x7FFF0000u));
  // Ticks are 32-bit milliseconds and wrap after about 49.7 days, so the difference is judged by
  // its sign. 0x7FFF0000 ahead is still positive and lies in the future; 0x80000001 is negative as
  // a signed number and counts as past.
  EXPECT_TRUE(Expired(now + 0x80000001u));
}

TEST(NetSocket, DatagramExchangeAndSilence) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);
  std::thread server([fd] {
    char buf[64];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    pollfd p{fd, POLLIN, 0};
    // The wait is limited so that server.join() returns even if the datagram never arrives.
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n >= 0) ::sendto(fd, "\x01\x02\x03\x04", 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
  });
  NetSocket s;
  ASSERT_TRUE(OpenDatagram(s, kLoopback, port));
  EXPECT_EQ(s.state, 2);
  ASSERT_TRUE(SendDatagram(s, "?", 1));
  char reply[16];
  std::size_t count = 0;
  ASSERT_TRUE(ReceiveDatagram(s, reply, sizeof reply, 5, count));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(reply, 4), "\x01\x02\x03\x04");
  EXPECT_EQ(s.remoteAddress, kLoopback);
  EXPECT_EQ(s.remotePort, port);
  server.join();
  // Nobody answers now: the wait ends at its deadline.
  std::uint32_t start = TickCount();
  EXPECT_FALSE(ReceiveDatagram(s, reply, sizeof reply, 1, count));
  EXPECT_GE(TickCount() - start, 990u);
  // A datagram wait that runs out reports 10035, the code for "nothing there yet", and not the
  // 10060 of a stalled stream send.
  EXPECT_EQ(s.lastError, 10035);
  CloseSocket(s);
  ::close(fd);
}
