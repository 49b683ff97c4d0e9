#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "base/hooks.h"
#include "net/tls.h"

namespace {

int startCount = 0;
using netinternal::started;

// Longest single poll() inside a wait; messages are pumped between slices.
constexpr int kSliceMs = 15;

void StartLibrary() {
  // POSIX sockets need no library start; the flag still follows the
  // start/stop protocol so callers see the same states.
  started = true;
}

void StopLibrary() { started = false; }

// While data flows the window messages are dispatched about a hundred
// times a second rather than on every call: a pump per line would cost more
// than the line. Every wait still pumps between its poll() slices.
std::uint64_t lastPumpMs = 0;

std::uint64_t CoarseMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void PumpNow() {
  PumpMessages();
  lastPumpMs = CoarseMs();
}

void PumpWhileBusy() {
  // The clock is cheap but not free: look at it every 32nd call.
  if ((++netinternal::pumpCalls & 31u) == 0) netinternal::PumpIfDue();
}

int RemainingMs(std::uint32_t deadline) {
  std::int32_t left = static_cast<std::int32_t>(deadline - TickCount());
  return left < 0 ? 0 : left;
}

// Blocks for at most one slice (and never past the deadline) until the
// socket is ready for `events`, then pumps window messages.
void WaitSlice(int handle, short events, std::uint32_t deadline, bool useDeadline) {
  int wait = kSliceMs;
  if (useDeadline) wait = std::min(wait, RemainingMs(deadline));
  if (handle >= 0 && wait > 0) {
    pollfd p{handle, events, 0};
    ::poll(&p, 1, wait);
  } else if (wait > 0 && handle < 0) {
    ::poll(nullptr, 0, wait);
  }
  PumpNow();
}

void StoreLocalName(NetSocket& s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(s.handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
  s.local = a;
  s.localLength = len;
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    std::memcpy(s.localAddress.data(), &in->sin_addr.s_addr, 4);
    s.localPort = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    // The own-address record is IPv4 only: an IPv6 connection shows 0.0.0.0.
    s.localAddress = IPv4{};
    s.localPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
  }
}

// A protocol socket acknowledges at once: a server whose next write waits
// for the acknowledgement of its last one (Nagle's rule) is not held up
// by the delayed acknowledgement. Linux drops the flag again after a while,
// so it is set anew around every read.
void QuickAck(int handle) {
#ifdef TCP_QUICKACK
  int one = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

void Fail(NetSocket& s, int err) {
  s.lastError = static_cast<std::uint16_t>(SocketErrorCode(err));
  s.state = 0;
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Creates the socket and starts the connect (steps 1 to 4 of an open).
bool StartConnectTo(NetSocket& s, int type, const sockaddr* address, socklen_t length) {
  if (s.handle >= 0) CloseSocket(s);
  s.lastError = 0;
  s.state = 0;
  s.readPos = s.fillCount = 0;
  s.handle = ::socket(address->sa_family, type | SOCK_CLOEXEC, 0);
  if (s.handle < 0) {
    Fail(s, errno);
    return false;
  }
  std::memcpy(&s.peer, address, length);
  s.peerLength = length;
  s.remoteAddress = IPv4{};
  s.remotePort = 0;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(s.remoteAddress.data(), &in->sin_addr.s_addr, 4);
    s.remotePort = ntohs(in->sin_port);
  } else if (address->sa_family == AF_INET6) {
    s.remotePort = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  if (type == SOCK_STREAM) {
    // Commands and replies are small: each goes out at once.
    int one = 1;
    ::setsockopt(s.handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QuickAck(s.handle);
  }

  int flags = ::fcntl(s.handle, F_GETFL, 0);
  if (flags < 0 || ::fcntl(s.handle, F_SETFL, flags | O_NONBLOCK) < 0) {
    Fail(s, errno);
    return false;
  }
  s.state = 2;
  if (::connect(s.handle, address, length) == 0 || errno == EINPROGRESS || WouldBlock(errno)) {
    StoreLocalName(s);
    return true;
  }
  Fail(s, errno);
  return false;
}

bool StartConnect(NetSocket& s, int type, const IPv4& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr.s_addr, address.data(), 4);
  return StartConnectTo(s, type, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// Waits until a started connect ends or the deadline passes.
bool FinishConnect(NetSocket& s, std::uint32_t deadline) {
  if (s.state == 2) {
    while (s.state == 2 && !Expired(deadline)) {
      WaitSlice(s.handle, POLLOUT, deadline, true);
      netinternal::PollConnecting(s);
    }
  }
  bool connected = IsConnected(s);
  if (s.state == 2) s.lastError = 10060;  // still connecting at the deadline
  s.readPos = s.fillCount = 0;
  return connected;
}

// Receive-buffer fill: compact, then one receive into the free space.
bool FillBuffer(NetSocket& s) {
  if (s.readPos >= s.fillCount) {
    s.readPos = s.fillCount = 0;
  } else if (s.readPos > 0) {
    std::memmove(s.buffer, s.buffer + s.readPos, s.fillCount - s.readPos);
    s.fillCount -= s.readPos;
    s.readPos = 0;
  }
  long n = Receive(s, s.buffer + s.fillCount, NetSocket::kBufferSize - s.fillCount);
  if (n > 0) s.fillCount += static_cast<std::size_t>(n);
  return n > 0;
}

// Takes one piece of a line out of the buffer (the inner loop of ReadLine).
// Returns true when anything was consumed or received.
bool TakePiece(NetSocket& s, std::string& line, std::size_t maximum, bool& complete) {
  bool progress = false;
  char terminator = 0;
  do {
    std::size_t room = maximum - line.size();
    std::size_t held = s.fillCount - s.readPos;
    const char* p = s.buffer + s.readPos;
    // The byte just past the searched range counts when it is the
    // terminator, so a line of exactly `room` characters is found.
    std::size_t scan = std::min(room + 1, held);
    std::size_t take = std::min(room, held);
    if (const void* cr = std::memchr(p, '\r', scan)) {
      terminator = '\r';
      take = static_cast<const char*>(cr) - p;
    } else if (const void* lf = std::memchr(p, '\n', scan)) {
      terminator = '\n';
      take = static_cast<const char*>(lf) - p;
    }
    if (take > 0) {
      line.append(p, take);
      s.readPos += take;
      progress = true;
    }
    if (s.readPos >= s.fillCount && FillBuffer(s)) progress = true;
  } while (line.size() < maximum && terminator == 0 && s.readPos < s.fillCount);

  if (terminator != 0) {
    if (s.fillCount - s.readPos < 2 && FillBuffer(s)) progress = true;
    std::size_t held = s.fillCount - s.readPos;
    if (terminator == '\r') {
      if (held >= 2) {
        ++s.readPos;
        complete = true;
        if (s.buffer[s.readPos] == '\n') ++s.readPos;
        progress = true;
      } else if (s.state != 1 && held == 1) {
        // A CR as the very last byte of a closed stream still ends its line.
        ++s.readPos;
        complete = true;
        progress = true;
      }
    } else if (held >= 1) {
      ++s.readPos;
      complete = true;
      progress = true;
    }
  }
  return progress;
}

// The data form of TakePiece: a line ends at LF (a CR right before it is
// part of the line end); every other CR is data. `pending` is set when the
// piece is full but the bytes that tell whether its line ends there have not
// come yet (the caller waits for them, so the pieces never depend on where
// the packets split).
bool TakeDataPiece(NetSocket& s, std::string& line, std::size_t maximum, bool& complete, bool& pending) {
  bool progress = false;
  pending = false;
  for (;;) {
    std::size_t room = maximum - line.size();
    std::size_t held = s.fillCount - s.readPos;
    const char* p = s.buffer + s.readPos;
    // The line end may stand just after `room` data bytes.
    if (const void* lf = std::memchr(p, '\n', std::min(room + 2, held))) {
      std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
      std::size_t n = (k > 0 && p[k - 1] == '\r') ? k - 1 : k;
      if (n <= room) {
        line.append(p, n);
        s.readPos += k + 1;
        complete = true;
        return true;
      }
    }
    std::size_t take = std::min(room, held);
    // A CR as the last byte held may open the line end: it waits for the
    // next byte, unless no more can come.
    if (take > 0 && take == held && p[take - 1] == '\r' && s.state == 1) --take;
    if (take > 0) {
      line.append(p, take);
      s.readPos += take;
      progress = true;
    }
    if (line.size() >= maximum) {
      // A full piece still ends its line when the line end follows at once.
      if (s.fillCount - s.readPos < 2 && FillBuffer(s)) progress = true;
      held = s.fillCount - s.readPos;
      p = s.buffer + s.readPos;
      if (held >= 1 && p[0] == '\n') {
        ++s.readPos;
        complete = true;
      } else if (held >= 2 && p[0] == '\r' && p[1] == '\n') {
        s.readPos += 2;
        complete = true;
      } else if ((held == 0 || (held == 1 && p[0] == '\r')) && s.state == 1) {
        pending = true;
      }
      return true;
    }
    if (!FillBuffer(s)) return progress;
    progress = true;
  }
}

struct ErrorEntry {
  int code;
  const char* text;
};

constexpr ErrorEntry kErrorTexts[] = {
    {10004, "[10004] Interrupted system call"},
    {10009, "[10009] Bad file number"},
    {10013, "[10013] Permission denied"},
    {10014, "[10014] Bad address"},
    {10022, "[10022] Invalid argument"},
    {10024, "[10024] Too many open files"},
    {10035, "[10035] Operation would block"},
    {10036, "[10036] Operation now in progress"},
    {10037, "[10037] Operation already in progress"},
    {10038, "[10038] Socket operation on non-socket"},
    {10039, "[10039] Destination address required"},
    {10040, "[10040] Message too long"},
    {10041, "[10041] Protocol wrong type for socket"},
    {10042, "[10042] Bad protocol option"},
    {10043, "[10043] Protocol not supported"},
    {10044, "[10044] Socket type not supported"},
    {10045, "[10045] Operation not supported on socket"},
    {10046, "[10046] Protocol family not supported"},
    {10047, "[10047] Address family not supported by protocol family"},
    {10048, "[10048] Address already in use"},
    {10049, "[10049] Can't assign requested address"},
    {10050, "[10050] Network is down"},
    {10051, "[10051] Network is unreachable"},
    {10052, "[10052] Net dropped connection or reset"},
    {10053, "[10053] Software caused connection abort"},
    {10054, "[10054] Connection reset by peer"},
    {10055, "[10055] No buffer space available"},
    {10056, "[10056] Socket is already connected"},
    {10057, "[10057] Socket is not connected"},
    {10058, "[10058] Can't send after socket shutdown"},
    {10059, "[10059] Too many references, can't splice"},
    {10060, "[10060] Connection timed out"},
    {10061, "[10061] Connection refused"},
    {10062, "[10062] Too many levels of symbolic links"},
    {10063, "[10063] File name too long"},
    {10064, "[10064] Host is down"},
    {10065, "[10065] No Route to Host"},
    {10066, "[10066] Directory not empty"},
    {10067, "[10067] Too many processes"},
    {10068, "[10068] Too many users"},
    {10069, "[10069] Disc Quota Exceeded"},
    {10070, "[10070] Stale NFS file handle"},
    {10071, "[10071] Too many levels of remote in path"},
    {10091, "[10091] Network SubSystem is unavailable"},
    {10092, "[10092] WINSOCK DLL Version out of range"},
    {10093, "[10093] Successful WSASTARTUP not yet performed"},
    // The secure connection (net/tls.h).
    {12001, "[12001] Secure connection failed"},
    {12002, "[12002] Secure connection closed without notice"},
    {12003, "[12003] Server certificate refused"},
    {12004, "[12004] Secure connection set-up timed out"},
    {11001, "[11001] Host not found"},
    {11002, "[11002] Non-Authoritative Host not found"},
    {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "[11004] Valid name, no data record of requested\ntype"},
};

// Runs a blocking resolver call on a helper thread and pumps window
// messages while it works, so a slow name server does not freeze the UI.
template <typename F>
auto Pumped(F work) {
  auto result = std::async(std::launch::async, std::move(work));
  while (result.wait_for(std::chrono::milliseconds(kSliceMs)) != std::future_status::ready)
    PumpMessages();
  return result.get();
}

// A ":" at `pos` followed by digits replaces the port (no digits: 0, a
// number over 65535: 0).
void ReadPortAt(std::string_view text, std::size_t pos, std::uint16_t& port) {
  if (pos < text.size() && text[pos] == ':') {
    unsigned long value = 0;
    bool tooBig = false;
    for (std::size_t i = pos + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + unsigned(text[i] - '0');
      if (value > 65535) tooBig = true;
      if (value > 1000000) value = 1000000;
    }
    port = tooBig ? 0 : static_cast<std::uint16_t>(value);
  }
}

std::vector<Endpoint> SystemLookup(const std::string& name) {
  std::vector<Endpoint> found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
    for (addrinfo* a = list; a; a = a->ai_next) {
      if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
        continue;
      Endpoint e;
      std::memcpy(&e.address, a->ai_addr, a->ai_addrlen);
      e.length = a->ai_addrlen;
      found.push_back(e);
    }
    ::freeaddrinfo(list);
  }
  return found;
}

NameLookup nameLookup;

void SetPort(Endpoint& e, std::uint16_t port) {
  if (e.address.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&e.address)->sin_port = htons(port);
  if (e.address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&e.address)->sin6_port = htons(port);
}

}  // namespace

bool netinternal::started = false;
unsigned netinternal::pumpCalls = 0;

void netinternal::PumpIfDue() {
  if (CoarseMs() - lastPumpMs >= 10) PumpNow();
}

// One poll of a connecting socket, without the message pump.
void netinternal::PollConnecting(NetSocket& s) {
  if (s.state != 2 || s.handle < 0) return;
  pollfd p{s.handle, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == EINPROGRESS || err == EALREADY) return;
  if (p.revents & POLLOUT) s.state = 1;
  // On this platform a failed connect also reports writable; the pending
  // error decides, as the exception test did.
  if (err != 0 || (p.revents & (POLLERR | POLLNVAL))) {
    Fail(s, err ? err : ECONNREFUSED);
    return;
  }
  if (s.state == 1) {
    StoreLocalName(s);
    NetworkConfig.myIp = s.localAddress;
  }
}

// ---------------------------------------------------------------- errors

int SocketErrorCode(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE:
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return 10050;  // anything else: the network is not usable
  }
}

int ResolverErrorCode(int gaiError) {
  switch (gaiError) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_SYSTEM: return SocketErrorCode(errno);
    case EAI_MEMORY: return 10055;
    default: return 11003;
  }
}

std::string ErrorText(int code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  return {};
}

// ------------------------------------------------------ start and stop

void NetworkStart() {
  if (startCount == 0) StartLibrary();
  if (startCount < 32767) ++startCount;
}

void NetworkStop() {
  if (startCount > 0) {
    --startCount;
    if (startCount == 0) StopLibrary();
  }
}

void NetworkStopAll() {
  if (startCount > 0) StopLibrary();
}

bool NetworkInUse() { return startCount > 0; }
int NetworkStartCount() { return startCount; }
void NetworkStartUncounted() { StartLibrary(); }
void NetworkStopUncounted() { StopLibrary(); }

// ---------------------------------------------------------------- time

std::uint32_t TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

std::uint32_t Deadline(std::uint32_t milliseconds) { return TickCount() + milliseconds; }
std::uint32_t DeadlineSeconds(std::uint32_t seconds) { return TickCount() + seconds * 1000u; }
bool Expired(std::uint32_t deadline) {
  return static_cast<std::int32_t>(deadline - TickCount()) <= 0;
}

// ------------------------------------------------------------- streams

bool OpenStream(NetSocket& s, const IPv4& address, std::uint16_t port) {
  StartConnect(s, SOCK_STREAM, address, port);
  return FinishConnect(s, DeadlineSeconds(30));
}

bool OpenStreamAny(NetSocket& s, const std::vector<Endpoint>& endpoints) {
  std::uint32_t end = DeadlineSeconds(30);
  std::uint16_t error = 0;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    std::int32_t left = static_cast<std::int32_t>(end - TickCount());
    if (left <= 0) break;
    std::uint32_t share = static_cast<std::uint32_t>(left) / static_cast<std::uint32_t>(endpoints.size() - i);
    const Endpoint& e = endpoints[i];
    StartConnectTo(s, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&e.address), e.length);
    if (FinishConnect(s, Deadline(share))) return true;
    // The first address's reason is the one worth telling.
    if (error == 0) error = s.lastError;
    if (i + 1 < endpoints.size()) CloseSocket(s);
  }
  if (error != 0) s.lastError = error;
  if (endpoints.empty() || s.lastError == 0) s.lastError = 10060;
  return false;
}

void WaitSocket(NetSocket& s, short events, std::uint32_t deadline) {
  if (s.tls) {
    // Bytes the TLS session already holds need no wait.
    if (TlsHasPending(s)) {
      PumpNow();
      return;
    }
    if (s.tlsWant != 0) events = s.tlsWant;
  }
  if (events & POLLIN) QuickAck(s.handle);
  WaitSlice(s.handle, events, deadline, true);
}

void CloseSocket(NetSocket& s) {
  if (s.tls) TlsEnd(s);
  if (s.handle >= 0) {
    // close() on this platform never asks to be repeated; a retry after
    // EINTR could close a descriptor reused by someone else.
    s.lastError = ::close(s.handle) == 0 ? 0 : static_cast<std::uint16_t>(SocketErrorCode(errno));
    s.handle = -1;
  } else {
    s.lastError = 0;
  }
  s.state = 0;
  s.readPos = s.fillCount = 0;
}

long Receive(NetSocket& s, char* buffer, std::size_t length) {
  PumpWhileBusy();
  if (length == 0) return 0;
  if (s.handle < 0) {
    Fail(s, ENOTCONN);
    return 0;
  }
  if (s.tls) {
    long got = TlsReceive(s, buffer, length);
    if (got > 0) QuickAck(s.handle);
    return got;
  }
  ssize_t n = ::recv(s.handle, buffer, length, 0);
  if (n > 0) {
    QuickAck(s.handle);
    return n;
  }
  if (n == 0) {
    s.state = 0;  // the peer closed the connection
    return 0;
  }
  if (WouldBlock(errno)) return 0;
  Fail(s, errno);
  return 0;
}

long Send(NetSocket& s, const char* buffer, std::size_t length) {
  PumpWhileBusy();
  if (length == 0) return 0;
  if (s.handle < 0) {
    Fail(s, ENOTCONN);
    return 0;
  }
  if (s.tls) return TlsSend(s, buffer, length);
  ssize_t n = ::send(s.handle, buffer, length, MSG_NOSIGNAL);
  if (n > 0) return n;
  if (n == 0) {
    s.state = 0;
    return 0;
  }
  if (WouldBlock(errno)) return 0;
  Fail(s, errno);
  return 0;
}

std::size_t SendText(NetSocket& s, std::string_view text) {
  std::size_t sent = 0;
  // A peer that takes nothing for the whole reply time-out is given up, so
  // a stalled send cannot hang the program.
  const std::uint32_t stallSeconds = Settings.timeout > 0 ? Settings.timeout : 1;
  std::uint32_t stallLimit = DeadlineSeconds(stallSeconds);
  while (sent < text.size() && s.state == 1) {
    long n = Send(s, text.data() + sent, text.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      stallLimit = DeadlineSeconds(stallSeconds);
    } else if (s.state == 1) {
      if (Expired(stallLimit)) {
        Fail(s, ETIMEDOUT);
        break;
      }
      WaitSocket(s, POLLOUT, stallLimit);
    }
  }
  return sent;
}

void SendLine(NetSocket& s, std::string_view text) {
  if (text.size() <= 252) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    SendText(s, line);
  } else {
    SendText(s, text);
    SendText(s, "\r\n");
  }
}

namespace {

// Everything but the common case of ReadLine and ReadDataLine: pieces,
// fills and waits.
template <bool kData>
[[gnu::noinline]] bool ReadLineSlow(NetSocket& s, std::string& line, std::size_t maximum,
                                    unsigned timeoutSeconds, bool& complete) {
  // The clock is read only once the line is not at hand at once.
  std::uint32_t start = 0;
  bool started = false;
  line.clear();
  for (;;) {
    bool pending = false;
    bool progress =
        kData ? TakeDataPiece(s, line, maximum, complete, pending) : TakePiece(s, line, maximum, complete);
    // A line that was completely received is delivered even when the peer
    // closed the connection right after it.
    if (complete) return true;
    if (line.size() >= maximum && !pending) return true;
    if (s.state != 1 && s.readPos < s.fillCount) continue;  // bytes still held
    if (!started) {
      start = TickCount();
      started = true;
    }
    std::uint32_t deadline = start + timeoutSeconds * 1000u;
    if (Expired(deadline) || s.state != 1) return false;
    if (!progress) WaitSocket(s, POLLIN, deadline);
  }
}

}  // namespace

bool ReadLineWaiting(NetSocket& s, std::string& line, std::size_t maximum,
                     unsigned timeoutSeconds, bool& complete) {
  complete = false;
  if (maximum == 0) {
    line.clear();
    return true;
  }
  return ReadLineSlow<false>(s, line, maximum, timeoutSeconds, complete);
}

bool ReadDataLineWaiting(NetSocket& s, std::string& line, std::size_t maximum,
                         unsigned timeoutSeconds, bool& complete) {
  complete = false;
  if (maximum == 0) {
    line.clear();
    return true;
  }
  return ReadLineSlow<true>(s, line, maximum, timeoutSeconds, complete);
}

// ----------------------------------------------------------- datagrams

bool OpenDatagram(NetSocket& s, const IPv4& address, std::uint16_t port) {
  return StartConnect(s, SOCK_DGRAM, address, port);
}

bool SendDatagram(NetSocket& s, const char* buffer, std::size_t length) {
  return Send(s, buffer, length) > 0;
}

bool ReceiveDatagram(NetSocket& s, char* buffer, std::size_t maximum, unsigned waitSeconds,
                     std::size_t& count) {
  count = 0;
  if (s.handle < 0) {
    s.lastError = static_cast<std::uint16_t>(SocketErrorCode(ENOTCONN));
    return false;
  }
  std::uint32_t deadline = DeadlineSeconds(waitSeconds);
  for (;;) {
    PumpWhileBusy();
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(s.handle, buffer, maximum, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
      count = static_cast<std::size_t>(n);
      std::memcpy(s.remoteAddress.data(), &from.sin_addr.s_addr, 4);
      s.remotePort = ntohs(from.sin_port);
      return true;
    }
    int err = errno;
    if (!WouldBlock(err) || waitSeconds == 0 || Expired(deadline)) {
      s.lastError = static_cast<std::uint16_t>(SocketErrorCode(err));
      return false;
    }
    WaitSlice(s.handle, POLLIN, deadline, true);
  }
}

// --------------------------------------------------------------- names

IPv4 ResolveHost(std::string_view text, std::uint16_t& port) {
  IPv4 address{};
  std::size_t pos = 0;
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) {
        if (pos + 1 >= text.size() || text[pos] != '.' || text[pos + 1] < '0' ||
            text[pos + 1] > '9')
          break;
        ++pos;
      }
      unsigned value = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10u + unsigned(text[pos++] - '0');
      address[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
  } else {
    pos = std::min(text.find(':'), text.size());
    std::string name(text.substr(0, pos));
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty()) {
      address = Pumped([name]() {
        IPv4 found{};
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
          for (addrinfo* a = list; a; a = a->ai_next) {
            if (a->ai_family == AF_INET) {
              auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
              std::memcpy(found.data(), &in->sin_addr.s_addr, 4);
              break;
            }
          }
          ::freeaddrinfo(list);
        }
        return found;
      });
    }
  }
  ReadPortAt(text, pos, port);
  if (IsZero(address)) ReportError("Unable to locate " + std::string(text));
  return address;
}

std::string HostNameOf(const IPv4& address) {
  return Pumped([address]() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr.s_addr, address.data(), 4);
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) == 0)
      return std::string(host);
    return std::string();
  });
}

NameLookup SetNameLookup(NameLookup lookup) {
  NameLookup old = std::move(nameLookup);
  nameLookup = std::move(lookup);
  return old;
}

std::string HostPartOf(std::string_view text) {
  std::string name;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    name = std::string(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    name = std::string(text.substr(0, std::min(text.find(':'), text.size())));
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string HostAndPortText(std::string_view text, std::uint16_t port) {
  std::string host = HostPartOf(text);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

std::vector<Endpoint> ResolveEndpoints(std::string_view text, std::uint16_t& port) {
  std::vector<Endpoint> found;
  if (!text.empty() && text[0] == '[') {
    // "[2001:db8::1]:119": an IPv6 address, no name lookup.
    std::size_t close = text.find(']');
    std::string literal(HostPartOf(text));
    Endpoint e;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&e.address);
    if (close != std::string_view::npos && ::inet_pton(AF_INET6, literal.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      e.length = sizeof(sockaddr_in6);
      found.push_back(e);
    }
    if (close != std::string_view::npos) ReadPortAt(text, close + 1, port);
    if (found.empty()) ReportError("Unable to locate " + std::string(text));
  } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    IPv4 address = ResolveHost(text, port);
    if (!IsZero(address)) {
      Endpoint e;
      auto* in = reinterpret_cast<sockaddr_in*>(&e.address);
      in->sin_family = AF_INET;
      std::memcpy(&in->sin_addr.s_addr, address.data(), 4);
      e.length = sizeof(sockaddr_in);
      found.push_back(e);
    }
  } else {
    std::size_t pos = std::min(text.find(':'), text.size());
    std::string name = HostPartOf(text);
    if (!name.empty()) {
      if (nameLookup) {
        found = nameLookup(name);
      } else {
        found = Pumped([name]() { return SystemLookup(name); });
      }
    }
    ReadPortAt(text, pos, port);
    if (found.empty()) ReportError("Unable to locate " + std::string(text));
  }
  for (Endpoint& e : found) SetPort(e, port);
  return found;
}

std::string AddressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
  } else if (a.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
  }
  return text;
}

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

std::string LocalHostText(const NetSocket& s) {
  if (s.local.ss_family == AF_INET6) {
    sockaddr_storage a = s.local;
    std::string name = Pumped([a]() {
      char host[NI_MAXHOST];
      if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof(sockaddr_in6), host, sizeof host, nullptr, 0,
                        NI_NAMEREQD) == 0)
        return std::string(host);
      return std::string();
    });
    return name.empty() ? "[IPv6:" + AddressText(a) + "]" : name;
  }
  std::string host = HostNameOf(s.localAddress);
  return host.empty() ? DottedText(s.localAddress) : host;
}
