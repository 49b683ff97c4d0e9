// Non-blocking sockets (IPv4 and IPv6) with host lookup, a buffered line
// reader, optional TLS (net/tls.h) and the counted start and stop of the
// network layer. Every wait blocks in poll() for short slices and pumps
// window messages between them. (Implementation: net/socket.cpp.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

#include <sys/socket.h>

#include "base/settings.h"

struct NetSocket {
  int handle = -1;
  std::uint16_t lastError = 0;   // error code of the last failed call (10000-range codes)
  IPv4 localAddress{};
  std::uint16_t localPort = 0;   // host order
  IPv4 remoteAddress{};
  std::uint16_t remotePort = 0;  // host order
  std::uint8_t state = 0;        // 0 closed or failed, 1 connected, 2 connecting
  // The peer as connected (IPv4 or IPv6); remoteAddress and localAddress
  // stay 0.0.0.0 for an IPv6 connection.
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  sockaddr_storage local{};
  socklen_t localLength = 0;
  // The TLS session once a handshake has begun (net/tls.h), else null.
  // Receive and Send then carry the bytes through it.
  void* tls = nullptr;
  // The poll() events the TLS session waits for before it can go on with
  // the last read or write (0: the caller's own).
  short tlsWant = 0;
  // Received bytes not yet consumed. 64 KiB: one receive call per 64 KiB
  // keeps line reading close to the speed of plain reads; the line rules do
  // not depend on the size.
  static constexpr std::size_t kBufferSize = 65536;
  char buffer[kBufferSize];
  std::size_t readPos = 0;
  std::size_t fillCount = 0;
};

// A NetSocket owns its descriptor only through CloseSocket (LineConnection
// closes its own on destruction).

// Library start and stop, counted.
void NetworkStart();
void NetworkStop();
void NetworkStopAll();
bool NetworkInUse();
int NetworkStartCount();
inline bool NetworkStarted();
// Start and stop of the library itself, leaving the count alone (the line
// connection starts it for a connect attempt before counting a success).
void NetworkStartUncounted();
void NetworkStopUncounted();

// Milliseconds from a monotonic clock; deadlines compared as signed 32-bit.
std::uint32_t TickCount();
std::uint32_t Deadline(std::uint32_t milliseconds);
std::uint32_t DeadlineSeconds(std::uint32_t seconds);
bool Expired(std::uint32_t deadline);

// Streams.
bool OpenStream(NetSocket& socket, const IPv4& address, std::uint16_t port);
// One address of a host (IPv4 or IPv6) with its port.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};
// Connects to the first of `endpoints` that answers. Each address gets an
// equal share of what is left of the 30-second connect time-out, so one
// address that never answers cannot use up the time of the others.
bool OpenStreamAny(NetSocket& socket, const std::vector<Endpoint>& endpoints);
// Blocks for at most one poll() slice (never past the deadline) until the
// socket is ready for `events` (or what its TLS session waits for), then
// pumps window messages.
void WaitSocket(NetSocket& socket, short events, std::uint32_t deadline);
inline bool IsConnected(NetSocket& socket);
void CloseSocket(NetSocket& socket);
long Receive(NetSocket& socket, char* buffer, std::size_t length);
long Send(NetSocket& socket, const char* buffer, std::size_t length);
// Sends all of `text`; a peer that takes nothing for Settings.timeout
// seconds fails the socket with 10060.
std::size_t SendText(NetSocket& socket, std::string_view text);
void SendLine(NetSocket& socket, std::string_view text);
// One line of at most `maximum` bytes, without its terminator. A line ends
// at the first CR among the bytes held (an LF right after it is consumed
// too); a lone LF ends it only when no CR follows among the bytes held.
// Longer lines come back in pieces of `maximum` with `complete` false. False
// on time-out or when the connection is gone (the line keeps what came).
inline bool ReadLine(NetSocket& socket, std::string& line, std::size_t maximum,
                     unsigned timeoutSeconds, bool& complete);
// ReadLine when the line is not at hand at once: pieces, fills and waits.
bool ReadLineWaiting(NetSocket& socket, std::string& line, std::size_t maximum,
                     unsigned timeoutSeconds, bool& complete);
// One line of the data of a multi-line reply, in pieces as ReadLine. In
// data only a line end ends a line: LF, with a CR right before it taken as
// part of the line end. Any other CR is data: servers pass a bare CR in a
// message through unchanged and dot-stuff only after LF, so a CR taken for a
// line end would let message text pass for the end of the data.
inline bool ReadDataLine(NetSocket& socket, std::string& line, std::size_t maximum,
                         unsigned timeoutSeconds, bool& complete);
bool ReadDataLineWaiting(NetSocket& socket, std::string& line, std::size_t maximum,
                         unsigned timeoutSeconds, bool& complete);

// Datagrams.
bool OpenDatagram(NetSocket& socket, const IPv4& address, std::uint16_t port);
bool SendDatagram(NetSocket& socket, const char* buffer, std::size_t length);
bool ReceiveDatagram(NetSocket& socket, char* buffer, std::size_t maximum, unsigned waitSeconds,
                     std::size_t& count);

// Names.
IPv4 ResolveHost(std::string_view hostText, std::uint16_t& port);
// Every address of a host text. "[v6address]" with an optional ":port" is
// an IPv6 address; a text that begins with a digit is read as ResolveHost
// reads it; a name gives every address the resolver knows for it, IPv4 and
// IPv6, in the resolver's order. Empty after "Unable to locate <text>" was
// reported.
std::vector<Endpoint> ResolveEndpoints(std::string_view hostText, std::uint16_t& port);
// The host part of a host text: the name or address without brackets, port
// and trailing dot (what a TLS certificate is checked against).
std::string HostPartOf(std::string_view hostText);
// The host text with the port it is reached on, port shown once:
// "news.example:2119", "[2001:db8::1]:119".
std::string HostAndPortText(std::string_view hostText, std::uint16_t port);
// The name lookup that ResolveEndpoints uses (the platform resolver by
// default); a test puts in names of its own. Returns the previous one.
using NameLookup = std::function<std::vector<Endpoint>(const std::string& name)>;
NameLookup SetNameLookup(NameLookup lookup);
// "127.0.0.1" or "::1" for an endpoint; empty for another family.
std::string AddressText(const sockaddr_storage& address);
bool IsLoopback(const sockaddr_storage& address);
// The name the SMTP greeting gives for the local end: its reverse lookup,
// else the dotted IPv4 address, or the "[IPv6:...]" literal for IPv6.
std::string LocalHostText(const NetSocket& socket);
std::string HostNameOf(const IPv4& address);
// "[10061] Connection refused" and so on; empty for 0 and unknown codes.
std::string ErrorText(int code);
// The 10000-range code for an errno value, and for a getaddrinfo() result.
// The one table mapping the platform's errors onto the codes.
int SocketErrorCode(int errnoValue);
int ResolverErrorCode(int gaiError);

// The common case, kept inline because it runs once per line of data: a
// whole line ending in CR with one more byte held. The same rule as the
// first step of ReadLineWaiting, without its bookkeeping.
inline bool ReadLine(NetSocket& s, std::string& line, std::size_t maximum,
                     unsigned timeoutSeconds, bool& complete) {
  std::size_t held = s.fillCount - s.readPos;
  const char* p = s.buffer + s.readPos;
  if (maximum > 0 && held > 1) {
    if (const void* cr = std::memchr(p, '\r', std::min(maximum + 1, held))) {
      std::size_t n = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
      if (n + 1 < held) {
        line.clear();
        line.append(p, n);
        s.readPos += n + 1;
        if (s.buffer[s.readPos] == '\n') ++s.readPos;
        complete = true;
        return true;
      }
    }
  }
  return ReadLineWaiting(s, line, maximum, timeoutSeconds, complete);
}

// The common case of a data line: a whole line ending in LF is held.
inline bool ReadDataLine(NetSocket& s, std::string& line, std::size_t maximum,
                         unsigned timeoutSeconds, bool& complete) {
  std::size_t held = s.fillCount - s.readPos;
  const char* p = s.buffer + s.readPos;
  if (maximum > 0) {
    // The line end may stand just after `maximum` data bytes.
    if (const void* lf = std::memchr(p, '\n', std::min(maximum + 2, held))) {
      std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
      std::size_t n = (k > 0 && p[k - 1] == '\r') ? k - 1 : k;
      if (n <= maximum) {
        line.clear();
        line.append(p, n);
        s.readPos += k + 1;
        complete = true;
        return true;
      }
    }
  }
  return ReadDataLineWaiting(s, line, maximum, timeoutSeconds, complete);
}

// The per-line checks are inline as well; their state lives in socket.cpp.
namespace netinternal {
extern bool started;        // the library's started flag
extern unsigned pumpCalls;  // counts calls; every 32nd looks at the clock
void PumpIfDue();           // pumps when the last pump is 10 ms ago
void PollConnecting(NetSocket& socket);
}  // namespace netinternal

inline bool NetworkStarted() { return netinternal::started; }

inline bool IsConnected(NetSocket& s) {
  if ((++netinternal::pumpCalls & 31u) == 0) netinternal::PumpIfDue();
  if (s.state == 2) netinternal::PollConnecting(s);
  return s.state == 1;
}
