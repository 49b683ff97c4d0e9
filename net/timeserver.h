// The time service (RFC 868 over UDP): the clock the Date header of an
// outgoing article or message is taken from when a time server is set.
#pragma once

#include <cstdint>

// Seconds since 1970-01-01 GMT from the time server, 0 when none answered.
// Tries up to four slots of NetworkConfig.timeServers, starting at the
// current slot, 5 seconds each (messages pumped while waiting); a failed
// slot moves the current slot on.
std::uint32_t TimeServerSeconds();
int CurrentTimeServerSlot();             // 1..4
void SetCurrentTimeServerSlot(int slot);  // for tests; taken mod 4
// The UDP port asked (37; tests may point it at a responder of their own).
void SetTimeServerPort(std::uint16_t port);
std::uint16_t TimeServerPort();
