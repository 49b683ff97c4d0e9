// Host texts as a connection reads them: "name:port", "1.2.3.4:port",
// "[v6address]:port" or anything else. The name lookup answers every name
// with one IPv6 and one IPv4 address (no resolver is asked).
//
// Invariants: a text in brackets gives at most one address, an IPv6 one; a
// text that begins with a digit gives at most one, an IPv4 one; a name gives
// both lookup answers; every address carries the port read; nothing found
// is reported as "Unable to locate <text>". The host part (what a
// certificate is checked against) holds no ":" after a name and no "]" from
// brackets. The "Connecting to" text shows the port once.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "base/hooks.h"
#include "net/socket.h"

namespace {

std::vector<Endpoint> TwoAddresses(const std::string&) {
  Endpoint v6, v4;
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&v6.address);
  a6->sin6_family = AF_INET6;
  a6->sin6_addr = in6addr_loopback;
  v6.length = sizeof(sockaddr_in6);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&v4.address);
  a4->sin_family = AF_INET;
  a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.length = sizeof(sockaddr_in);
  return {v6, v4};
}

std::uint16_t PortOf(const Endpoint& e) {
  if (e.address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&e.address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&e.address)->sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    SetNameLookup(TwoAddresses);
    return true;
  }();
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 300));
  std::string reported;
  TextHook old = SetReportErrorHook([&](std::string_view t) { reported += std::string(t); });
  std::uint16_t port = 119;
  std::vector<Endpoint> found = ResolveEndpoints(text, port);
  SetReportErrorHook(std::move(old));

  FUZZ_CHECK(found.empty() == (reported == "Unable to locate " + text));
  for (const Endpoint& e : found) FUZZ_CHECK(PortOf(e) == port);
  if (!text.empty() && text[0] == '[') {
    FUZZ_CHECK(found.size() <= 1);
    if (!found.empty()) FUZZ_CHECK(found[0].address.ss_family == AF_INET6);
  } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    FUZZ_CHECK(found.size() <= 1);
    if (!found.empty()) FUZZ_CHECK(found[0].address.ss_family == AF_INET);
  } else if (!found.empty()) {
    FUZZ_CHECK(found.size() == 2);
  }

  std::string host = HostPartOf(text);
  FUZZ_CHECK(host.size() <= text.size());
  if (!text.empty() && text[0] == '[') {
    FUZZ_CHECK(host.find(']') == std::string::npos);
  } else {
    FUZZ_CHECK(host.find(':') == std::string::npos);
  }

  // The connect status names the port once, after the host part.
  std::string shown = HostAndPortText(text, port);
  FUZZ_CHECK(shown.size() > host.size() && shown.ends_with(":" + std::to_string(port)));
  if (host.find(':') == std::string::npos) FUZZ_CHECK(shown == host + ":" + std::to_string(port));
  return 0;
}
