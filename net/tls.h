// TLS on a NetSocket (OpenSSL): the client handshake with the check of the
// server's certificate, and the reads and writes that Receive and Send pass
// through it. Everything stays non-blocking: the handshake waits in the
// same poll() slices and message pump as every other wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct NetSocket;

// "nntp-tls", "pop-tls", "smtp-tls": 0 plain text, 1 the protocol's upgrade
// command on the usual port (STARTTLS, STLS), 2 TLS from the first byte.
enum class TlsMode : std::uint8_t { Plain = 0, Upgrade = 1, Implicit = 2 };
TlsMode TlsModeOf(std::uint8_t setting);
// The choice a setup control shows for a stored mode: 0, 1 or 2 (a value
// above 2 is TLS from the first byte, as the connection reads it).
int TlsChoiceOf(std::uint8_t setting);
// The mode stored after the user chose `choice` in a control that showed
// `shown`: `shown` as it was when the choice is the one it was shown as
// (a 3 stays 3), else the choice; a choice out of range changes nothing.
std::uint8_t TlsSettingAfterChoice(std::uint8_t shown, int choice);
// The port used when the host text names none.
inline std::uint16_t DefaultPortFor(TlsMode mode, std::uint16_t plainPort, std::uint16_t implicitPort) {
  return mode == TlsMode::Implicit ? implicitPort : plainPort;
}

// Error codes of the secure connection, in the socket layer's table.
constexpr std::uint16_t kTlsFailed = 12001;
constexpr std::uint16_t kTlsClosedWithoutNotice = 12002;
constexpr std::uint16_t kTlsCertificateRefused = 12003;
constexpr std::uint16_t kTlsTimedOut = 12004;

// The client handshake on a connected socket, for the server named
// `serverName` (a host name, sent as SNI and checked against the
// certificate, or an IPv4 or IPv6 address, checked as such). The
// certificate must pass the system's store and the name, or its SHA-256
// fingerprint must be listed in "tls-fingerprints". False with `failure`
// telling why (for a refused certificate: the reason and the fingerprint)
// and the socket closed; nothing has been sent to the server but the
// handshake itself.
bool TlsHandshake(NetSocket& socket, std::string_view serverName, std::uint32_t deadline, std::string& failure);
// Reads and writes of an established session (Receive and Send call them).
long TlsReceive(NetSocket& socket, char* buffer, std::size_t length);
long TlsSend(NetSocket& socket, const char* buffer, std::size_t length);
// Received bytes that the session holds decrypted.
bool TlsHasPending(const NetSocket& socket);
// Ends the session: one close_notify while the connection is up (not
// waited for), then the session is freed. CloseSocket calls it.
void TlsEnd(NetSocket& socket);
// "TLSv1.3" and the like, empty without a session.
std::string TlsVersionText(const NetSocket& socket);

// "AB:CD:...": the SHA-256 fingerprint as the user sees it.
std::string FingerprintText(const unsigned char* digest, std::size_t length);
// Whether the fingerprint (either form: with or without colons, any case)
// is among those listed (blanks, commas or semicolons between them).
bool FingerprintListed(std::string_view fingerprint, std::string_view list);
