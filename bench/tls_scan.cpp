// The scan of test.big (16,000 articles) over NNTPS (TLS from the first
// byte, the harness's nnrpd -S) against the same scan in plain text from the
// same INN, taken in turns in the same run; the best of 5 of each.
//   tls.scan_s            over TLS
//   tls.scan_plain_s      in plain text
//   tls.scan_vs_plain     the ratio of the two
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "benchsupport.h"
#include "net/lineconnection.h"
#include "news/session.h"

namespace {

// One scan of test.big from scratch: the time of ScanGroup alone (the probe
// of a first scan is made beforehand on an empty group).
double ScanOnce(const std::string& hostText, std::uint8_t tls, std::size_t& count) {
  Settings.nntpTls = tls;
  LineConnection connection;
  NntpSession session(connection);
  bench::ConnectNews(session, hostText);
  if (connection.IsSecure() != (tls != 0)) {
    std::fprintf(stderr, "the connection to %s is not as asked\n", hostText.c_str());
    std::exit(1);
  }
  const double t = bench::TimedBigScan(session, count);
  session.Quit();
  return t;
}

}  // namespace

int main() {
  // The harness's throw-away CA stands in for the system's store.
  ::setenv("SSL_CERT_FILE", bench::Env("KESTREL_TLS_CA").c_str(), 1);
  const std::string host = bench::Env("KESTREL_NNTP_HOST");
  const std::string plainHost = host + ":" + bench::Env("KESTREL_NNTP_PORT");
  const std::string tlsHost = host + ":" + bench::Env("KESTREL_NNTPS_PORT");
  Settings.timeout = 60;
  double tls = 1e9, plain = 1e9;
  std::size_t tlsCount = 0, plainCount = 0;
  for (int i = 0; i < 5; ++i) {
    plain = std::min(plain, ScanOnce(plainHost, 0, plainCount));
    tls = std::min(tls, ScanOnce(tlsHost, 2, tlsCount));
  }
  if (tlsCount != 16000 || plainCount != 16000)
    std::fprintf(stderr, "warning: %zu summaries over TLS, %zu in plain text\n", tlsCount, plainCount);
  std::printf("tls.scan_s %.3f s\n", tls);
  std::printf("tls.scan_plain_s %.3f s\n", plain);
  std::printf("tls.scan_vs_plain %.2f ratio\n", tls / plain);
  return 0;
}
