/*
 * Asks the configured servers in turn for the time over UDP and converts the first full answer to
 * Unix seconds. Slot and port persist between calls, so the next query starts at the slot that
 * last answered. The setters change that same state.
 */
#include "net/timeserver.h"

#include <cstddef>

#include "base/settings.h"
#include "net/socket.h"

namespace {

// Seconds between 1900-01-01 (the protocol's epoch) and 1970-01-01.
constexpr std::int64_t kSecondsFrom1900To1970 = 2208988800LL;

std::uint16_t& SlotPort() {
  static std::uint16_t port = 37;
  return port;
}
int& Slot() {
  static int slot = 1;
  return slot;
}

}  // namespace

std::uint32_t TimeServerSeconds() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int& slot = Slot();
    const IPv4& address = NetworkConfig.timeServers[static_cast<std::size_t>(slot - 1)];
    if (!IsZero(address)) {
      NetSocket socket;
      unsigned char reply[4] = {0, 0, 0, 0};
      const char request[4] = {0, 0, 0, 0};
      std::size_t count = 0;
      bool ok = OpenDatagram(socket, address, SlotPort()) && SendDatagram(socket, request, sizeof request) &&
                ReceiveDatagram(socket, reinterpret_cast<char*>(reply), sizeof reply, 5, count) && count == 4;
      // Needed after a failure too: NetSocket has no destructor to close its descriptor.
      CloseSocket(socket);
      if (ok) {
        std::uint32_t since1900 = (std::uint32_t(reply[0]) << 24) | (std::uint32_t(reply[1]) << 16) |
                                  (std::uint32_t(reply[2]) << 8) | std::uint32_t(reply[3]);
        // Unsigned wraparound keeps this right once the 32-bit count restarts: a reply of 0 gives
        // 2085978496.
        return static_cast<std::uint32_t>(since1900 - static_cast<std::uint32_t>(kSecondsFrom1900To1970));
      }
    }
    // Slot 4 wraps to 1; empty slots also use up an attempt.
    slot = slot % 4 + 1;
  }
  return 0;
}

int CurrentTimeServerSlot() { return Slot(); }
// Adding 4 keeps the remainder non-negative: 0 becomes 4, 5 becomes 1.
void SetCurrentTimeServerSlot(int slot) { Slot() = ((slot - 1) % 4 + 4) % 4 + 1; }
void SetTimeServerPort(std::uint16_t port) { SlotPort() = port; }
std::uint16_t TimeServerPort() { return SlotPort(); }
