#include "net/tls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "net/socket.h"

namespace {

SSL* Session(const NetSocket& s) { return static_cast<SSL*>(s.tls); }

// OpenSSL writes to the socket with write(): a peer that has gone would end
// the program with SIGPIPE. The signal is ignored once TLS is used (unless
// the program has a handler of its own).
void IgnoreBrokenPipe() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
}

// The client context every secure connection is made from. Making one
// loads the algorithms and the trusted certificates, which costs more than
// a handshake, so it is made once and kept while the places of the trusted
// certificates (SSL_CERT_FILE, SSL_CERT_DIR) stay the same.
SSL_CTX* ClientContext() {
  static SSL_CTX* kept = nullptr;
  static std::string keptFor;
  auto place = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? "=" + std::string(v) : std::string("-");
  };
  std::string places = place("SSL_CERT_FILE") + '\n' + place("SSL_CERT_DIR");
  if (kept && places == keptFor) return kept;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A renegotiation a server asks for is declined; the session stays as it
  // was negotiated.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_default_verify_paths(ctx);
  // The chain is checked by OpenSSL during the handshake; its verdict is
  // judged afterwards, so that a refusal can name the certificate.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (kept) SSL_CTX_free(kept);  // sessions made from it keep their own reference
  kept = ctx;
  keptFor = std::move(places);
  return kept;
}

// Takes the bare form only: "::1" is an address, "[::1]" is not. The 16 bytes hold either family.
bool IsAddress(const std::string& name) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, name.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// The reason OpenSSL gives for the last failure, in plain words.
std::string LastErrorReason() {
  // Takes the newest entry and empties the queue, so a second call in a row returns an empty text.
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return {};
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : "error " + std::to_string(ERR_GET_REASON(e));
}

std::string CertificateFingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
  return FingerprintText(digest, length);
}

// Brings fingerprints to one form for comparison: "ab:cd" and "ABCD" both become "ABCD".
std::string CompactFingerprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Marks the socket failed with a TLS error code or the errno's code.
void FailTls(NetSocket& s, int sslError) {
  // Saved first, since the calls below may change errno.
  int err = errno;
  s.state = 0;
  if (sslError == SSL_ERROR_SYSCALL && err != 0) {
    s.lastError = static_cast<std::uint16_t>(SocketErrorCode(err));
  } else {
    unsigned long e = ERR_peek_last_error();
    // A system call error with errno 0 means the stream ended without a close_notify; newer
    // OpenSSL versions report the same event as a reason code in the queue.
    bool eof = sslError == SSL_ERROR_SYSCALL ||
               (e != 0 && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    s.lastError = eof ? kTlsClosedWithoutNotice : kTlsFailed;
  }
  ERR_clear_error();
}

}  // namespace

// Every setting other than 0 and 1 gives Implicit.
TlsMode TlsModeOf(std::uint8_t setting) {
  if (setting == 0) return TlsMode::Plain;
  if (setting == 1) return TlsMode::Upgrade;
  return TlsMode::Implicit;
}

int TlsChoiceOf(std::uint8_t setting) { return static_cast<int>(TlsModeOf(setting)); }

std::uint8_t TlsSettingAfterChoice(std::uint8_t shown, int choice) {
  if (choice < 0 || choice > 2 || choice == TlsChoiceOf(shown)) return shown;
  return static_cast<std::uint8_t>(choice);
}

// Two upper-case digits per byte with colons between: the bytes 10 and 255 give "0A:FF". A length
// of 0 gives an empty text.
std::string FingerprintText(const unsigned char* digest, std::size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool FingerprintListed(std::string_view fingerprint, std::string_view list) {
  std::string wanted = CompactFingerprint(fingerprint);
  // Without this, an entry made only of colons would compact to nothing and match an empty
  // fingerprint.
  if (wanted.empty()) return false;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == ',' || list[i] == ';')) ++i;
    std::size_t start = i;
    while (i < list.size() && !(list[i] == ' ' || list[i] == '\t' || list[i] == ',' || list[i] == ';')) ++i;
    if (i > start && CompactFingerprint(list.substr(start, i - start)) == wanted) return true;
  }
  return false;
}

bool TlsHandshake(NetSocket& s, std::string_view serverName, std::uint32_t deadline, std::string& failure) {
  failure.clear();
  IgnoreBrokenPipe();
  std::string name(serverName);
  auto refuse = [&](std::string why, std::uint16_t code) {
    failure = std::move(why);
    CloseSocket(s);  // frees the session too
    s.lastError = code;
    return false;
  };
  if (s.state != 1 || s.handle < 0) return refuse("The connection to " + name + " is not open.", 10057);
  if (s.tls) return refuse("The connection to " + name + " is secured already.", kTlsFailed);

  ERR_clear_error();
  SSL_CTX* ctx = ClientContext();
  if (!ctx) return refuse("TLS cannot be set up: " + LastErrorReason(), kTlsFailed);
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return refuse("TLS cannot be set up: " + LastErrorReason(), kTlsFailed);
  s.tls = ssl;
  s.tlsWant = 0;
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_fd(ssl, s.handle);
  if (IsAddress(name)) {
    // An address is checked as an address; SNI carries names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, name.c_str());
  }

  for (;;) {
    ERR_clear_error();
    errno = 0;
    int r = SSL_connect(ssl);
    if (r == 1) break;
    int e = SSL_get_error(ssl, r);
    short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (want == 0) {
      std::string reason = LastErrorReason();
      if (reason.empty()) reason = e == SSL_ERROR_SYSCALL && errno != 0 ? ErrorText(SocketErrorCode(errno))
                                                                         : "the server closed the connection";
      return refuse("The secure connection to " + name + " failed: " + reason + ".", kTlsFailed);
    }
    if (Expired(deadline))
      return refuse("The secure connection to " + name + " was not set up in time.", kTlsTimedOut);
    s.tlsWant = want;
    WaitSocket(s, want, deadline);
  }
  s.tlsWant = 0;

  X509* cert = SSL_get1_peer_certificate(ssl);
  std::string fingerprint = CertificateFingerprint(cert);
  X509_free(cert);
  if (fingerprint.empty()) return refuse("The server " + name + " sent no certificate.", kTlsCertificateRefused);
  long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK && !FingerprintListed(fingerprint, Settings.tlsFingerprints)) {
    return refuse("The certificate of " + name + " was refused: " + X509_verify_cert_error_string(verdict) +
                      ".\nSHA-256 fingerprint: " + fingerprint +
                      "\nIf you trust this certificate, add its fingerprint to \"tls-fingerprints\".",
                  kTlsCertificateRefused);
  }
  return true;
}

// Returns 0 when no data is ready, on an orderly close and on failure. The caller tells them apart
// by state, which stays 1 while the session merely waits, with tlsWant set.
long TlsReceive(NetSocket& s, char* buffer, std::size_t length) {
  SSL* ssl = Session(s);
  std::size_t got = 0;
  s.tlsWant = 0;
  // Several records at a time, as one recv() takes whatever has arrived.
  while (got < length) {
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(ssl, buffer + got, static_cast<int>(std::min<std::size_t>(length - got, INT_MAX)));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_WANT_READ) {
      s.tlsWant = POLLIN;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      s.tlsWant = POLLOUT;
    } else if (got == 0) {
      // The peer's close_notify is an orderly close; anything else fails.
      if (e == SSL_ERROR_ZERO_RETURN) {
        s.state = 0;
      } else {
        FailTls(s, e);
      }
    }
    break;
  }
  // Once bytes are delivered the wait is over for the caller. An error met after them is not
  // recorded here, so the data is handed over first.
  if (got > 0) s.tlsWant = 0;
  return static_cast<long>(got);
}

// May take only part of the data; the caller sends the rest. After a 0 with tlsWant set, the retry
// must offer the same bytes again, and no fewer, or OpenSSL rejects it.
long TlsSend(NetSocket& s, const char* buffer, std::size_t length) {
  SSL* ssl = Session(s);
  ERR_clear_error();
  errno = 0;
  int n = SSL_write(ssl, buffer, static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
  if (n > 0) {
    s.tlsWant = 0;
    return n;
  }
  int e = SSL_get_error(ssl, n);
  if (e == SSL_ERROR_WANT_WRITE) {
    s.tlsWant = POLLOUT;
  } else if (e == SSL_ERROR_WANT_READ) {
    s.tlsWant = POLLIN;
  } else if (e == SSL_ERROR_ZERO_RETURN) {
    s.state = 0;
  } else {
    FailTls(s, e);
  }
  return 0;
}

// Decrypted bytes held in the session are invisible to poll(), so a wait on the descriptor alone
// could stall while data is at hand.
bool TlsHasPending(const NetSocket& s) { return s.tls && SSL_pending(Session(s)) > 0; }

// Does nothing without a session, so repeated calls are harmless. It must run while the descriptor
// is still open for the close notice to go out.
void TlsEnd(NetSocket& s) {
  SSL* ssl = Session(s);
  if (!ssl) return;
  // After a fatal error OpenSSL must not be asked to shut down.
  if (s.state == 1 && s.handle >= 0) {
    ERR_clear_error();
    // Called once: it sends the close_notify without waiting for the peer's answer.
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  s.tls = nullptr;
  s.tlsWant = 0;
}

std::string TlsVersionText(const NetSocket& s) { return s.tls ? SSL_get_version(Session(s)) : ""; }
