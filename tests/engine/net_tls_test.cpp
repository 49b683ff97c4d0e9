// TLS, IPv6 and multi-address hosts on the transport, against scripted
// peers that serve the harness's throw-away certificates (the good one, one
// for the wrong name, an expired one, one from an unknown CA, an oversized
// chain) or misbehave (garbage, silence, renegotiation, a close without
// close_notify, plain text slipped in after the go-ahead), and the upgrade
// of each protocol refused by a server that does not offer it.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prompts.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/tls.h"
#include "news/session.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

// Fractional seconds since t0, so results compare directly with Settings.timeout, which these
// tests treat as seconds. The steady clock keeps a change of the wall clock out of the
// measurement.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An IPv4 address of this machine that is not a loopback address (empty
// when there is none).
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  std::string found;
  // On failure nothing was allocated, so this early return needs no freeifaddrs. Later exits go
  // through the call at the end.
  if (::getifaddrs(&list) != 0) return found;
  // The loop stops at the first match because `found` is no longer empty. The text is copied out
  // before the list is freed.
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface may have no address at all, so the null test has to come before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// Everything that arrives within `ms` milliseconds.
std::string ReadAll(int fd, int ms) {
  std::string got;
  // The deadline is fixed once. A peer that sends a few bytes at a time cannot stretch the wait,
  // because each round polls only for what is left.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    // `left` is tested before poll because a negative time-out would make poll wait without limit.
    // A time-out and a poll error both end the loop with what has arrived so far.
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the other side closed, a negative value is an error; either way the bytes already
    // collected are returned.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// One connection accepted on `address` (a free port, returned in `port`).
std::thread ServeOnce(const std::string& address, std::uint16_t& port, std::function<void(int)> script) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, which lets the system choose a free one; getsockname below reads
  // back which one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  // Both captures are copies, as the thread outlives this call and its parameters. The thread owns
  // the listener from here on and closes it.
  return std::thread([listener, script] {
    pollfd p{listener, POLLIN, 0};
    // The wait is limited to five seconds so that join still returns when the client never
    // connects.
    if (::poll(&p, 1, 5000) > 0) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        script(fd);
        ::close(fd);
      }
    }
    ::close(listener);
  });
}

// Collects what the code under test reports, in `errors`, and puts the earlier hook back
// afterwards. The tests run client and scripted server in one process, the server side in the
// script each test hands over.
class TlsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    TrustTestCa();
    // The time limits in the tests are built on this value: 3 plus a margin of 1 or 1.5 seconds.
    // It also has to stay below the waits in the peer scripts, so that the client gives up before
    // the peer does.
    Settings.timeout = 3;
    // Each message gets a newline of its own, so a test can search for a fragment or compare the
    // whole text. The lambda holds `this`, which is why TearDown must remove it before the fixture
    // goes away.
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors += std::string(t) + "\n"; });
  }
  void TearDown() override { SetReportErrorHook(std::move(oldError_)); }

  // A server that completes the handshake with `chain`, greets and answers
  // one command.
  static ScriptedPeer::Script Greeter(const std::string& chain) {
    // The name is captured by copy because the script runs after this function has returned.
    return [chain](PeerLink& link) {
      // A failed handshake ends the script without a test failure, since the refusal tests expect
      // exactly that.
      if (!link.StartTls(TlsFile(chain), TlsFile("key.pem"))) return;
      link.Send("200 secure hello\r\n");
      std::string command = link.ReadLine();
      // The command is echoed behind 211, so "GROUP x" would give "211 GROUP x". An empty line
      // gets no answer.
      if (!command.empty()) link.Send("211 " + command + "\r\n");
    };
  }

  std::string errors;

 private:
  TextHook oldError_;
};

TEST_F(TlsPeer, ImplicitTlsCarriesCommandsAndLargeReplies) {
  // 3 MB of data lines in one go: far more than the receive buffer and many
  // records, so reads must drain what the session holds without waiting.
  std::string data;
  for (int i = 0; i < 30000; ++i) data += "line " + std::to_string(i) + " " + std::string(90, 'x') + "\r\n";
  ScriptedPeer peer([&](PeerLink& link) {
    // An ASSERT inside the lambda leaves only the lambda. The test body goes on and fails by
    // itself at Open.
    ASSERT_TRUE(link.StartTls(TlsFile("server.pem"), TlsFile("key.pem")));
    link.Send("200 secure hello\r\n");
    EXPECT_EQ(link.ReadLine(), "LIST");
    link.Send("215 follows\r\n" + data + ".\r\n");
    EXPECT_EQ(link.ReadLine(), "QUIT");
    link.Send("205 bye\r\n");
  });
  LineConnection c;
  c.SetTlsMode(TlsMode::Implicit);
  ASSERT_TRUE(c.Open(peer.HostText(), 563)) << errors;
  EXPECT_TRUE(c.IsSecure());
  EXPECT_EQ(ReadReply(c), "200 secure hello");
  ASSERT_EQ(Command(c, "LIST"), "215 follows");
  std::string line;
  int n = 0;
  // The loop ends on a failed read as well as on the final dot, so the count below and the
  // answered QUIT are what show that the whole reply was consumed.
  while (ReadDataLine(c, line) && !UnstuffDataLine(line)) {
    ASSERT_EQ(line.substr(0, line.find(' ', 5)), "line " + std::to_string(n)) << "at line " << n;
    ++n;
  }
  EXPECT_EQ(n, 30000);
  EXPECT_EQ(Command(c, "QUIT"), "205 bye");
  c.Close();
  EXPECT_EQ(errors, "");
}

// TCP_NODELAY turns off the delay that may hold back a small segment while earlier data is
// unacknowledged. With short commands that wait for a reply, such a delay would add up. Plain and
// TLS connections are both checked.
TEST_F(TlsPeer, ProtocolSocketsSendAtOnce) {
  ScriptedPeer peer(Greeter("server.pem"));
  for (TlsMode mode : {TlsMode::Plain, TlsMode::Implicit}) {
    LineConnection c;
    c.SetTlsMode(mode);
    if (mode == TlsMode::Plain) {
      // This peer lives only until the end of the block. The option is read afterwards from the
      // client's own handle, which stays open until Close.
      ScriptedPeer plain([](PeerLink& l) { l.Send("200 hi\r\n"); });
      ASSERT_TRUE(c.Open(plain.HostText(), 119));
    } else {
      ASSERT_TRUE(c.Open(peer.HostText(), 563)) << errors;
    }
    // It starts at zero, so the expected 1 can come only from getsockopt.
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(c.Socket().handle, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_EQ(value, 1);
    c.Close();
  }
}

struct BadCertificate {
  const char* file;
  const char* host;  // how the server is named
  const char* reason;
};

// googletest finds this overload by argument type and uses it to name the parameter in its output,
// in place of a dump of the raw bytes.
void PrintTo(const BadCertificate& b, std::ostream* os) {
  *os << b.file << " as " << b.host << " (" << b.reason << ")";
}

class TlsRefusal : public TlsPeer, public ::testing::WithParamInterface<BadCertificate> {};

// The same client object first meets the certificate without a pin and is refused, then with its
// fingerprint in the settings and is accepted. Both attempts go to one peer, so nothing but the
// setting changes between them.
TEST_P(TlsRefusal, RefusedWithReasonAndFingerprintThenAcceptedOncePinned) {
  const BadCertificate& bad = GetParam();
  // The peer serves two connections: the refused one and the pinned one.
  ScriptedPeer peer(Greeter(bad.file), 2);
  const std::string host = std::string(bad.host) + ":" + std::to_string(peer.Port());
  const std::string fingerprint = CertificateFingerprintOf(TlsFile(bad.file));
  // Searching for an empty string succeeds in any text, so without this check the fingerprint test
  // below could pass for nothing.
  ASSERT_FALSE(fingerprint.empty());

  LineConnection c;
  c.SetTlsMode(TlsMode::Implicit);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.Open(host, 563));
  EXPECT_LT(Since(t0), Settings.timeout + 1.0);
  EXPECT_FALSE(c.IsConnected());
  // The report must give the reason, the fingerprint and the name of the setting, which together
  // are what a user needs to pin the certificate.
  EXPECT_NE(errors.find(bad.reason), std::string::npos) << errors;
  EXPECT_NE(errors.find(fingerprint), std::string::npos) << errors;
  EXPECT_NE(errors.find("tls-fingerprints"), std::string::npos) << errors;

  // Pinned (here without colons and in lower case, among others).
  std::string compact;
  // "AB:CD" becomes "abcd". The cast to unsigned char is needed because tolower is undefined for
  // negative values.
  for (char ch : fingerprint)
    if (ch != ':') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The matching entry comes second, so the list has to be split and searched past its first
  // entry.
  Settings.tlsFingerprints = std::string(64, '0') + ", " + compact;
  errors.clear();
  ASSERT_TRUE(c.Open(host, 563)) << errors;
  EXPECT_EQ(ReadReply(c), "200 secure hello");
  c.Close();
  // Join waits for the script to end, so the record read next is complete. Index 0 is the refused
  // connection, and nothing may have been received on it.
  peer.Join();
  EXPECT_EQ(peer.Received(0), "") << "something was sent to a refused server";
}

// wrong.pem appears twice because a host given as an address and one given as a name are checked
// separately and fail with different texts.
INSTANTIATE_TEST_SUITE_P(Certificates, TlsRefusal,
                         ::testing::Values(BadCertificate{"wrong.pem", "127.0.0.1", "IP address mismatch"},
                                           BadCertificate{"wrong.pem", "localhost", "hostname mismatch"},
                                           BadCertificate{"expired.pem", "127.0.0.1", "certificate has expired"},
                                           BadCertificate{"unknown.pem", "localhost",
                                                          "unable to get local issuer certificate"}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so ".pem"
                           // is cut off. The suffix keeps the two wrong.pem cases apart:
                           // "wrong_by_address" and "wrong_by_name".
                           std::string n = std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
                           return n + (std::string(info.param.host) == "localhost" ? "_by_name" : "_by_address");
                         });

TEST_F(TlsPeer, BrokenHandshakesFailClearlyWithinTheTimeOut) {
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    const char* expected;  // in the error reported
  };
  // The garbage script refers to this string by reference, so it has to outlive the peers made in
  // the loop.
  std::string junk = RandomBytes(4000, 7);
  std::vector<Case> cases = {
      {"plain text server", [](PeerLink& l) { l.Send("200 plain hello\r\n"); l.WaitForClose(5000); }, "failed"},
      {"garbage", [&](PeerLink& l) { l.Send(junk); l.WaitForClose(5000); }, "failed"},
      {"silence", [](PeerLink& l) { l.WaitForClose(6000); }, "not set up in time"},
      {"close at once", [](PeerLink& l) { l.Close(); }, "failed"},
      {"oversized chain",
       [](PeerLink& l) { l.StartTls(TlsFile("bigchain.pem"), TlsFile("key.pem")); }, "failed"},
  };
  // Each case gets a new peer and a new connection, and `errors` is emptied, so a message from one
  // case cannot satisfy the next.
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    errors.clear();
    ScriptedPeer peer(k.script);
    LineConnection c;
    c.SetTlsMode(TlsMode::Implicit);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Open(peer.HostText(), 563));
    // The limit is 4.5 seconds, less than the 5 and 6 seconds for which the waiting scripts hold
    // the line. A client that relied on the peer to close would miss it.
    EXPECT_LT(Since(t0), Settings.timeout + 1.5);
    EXPECT_NE(errors.find(k.expected), std::string::npos) << errors;
    EXPECT_NE(errors.find("127.0.0.1"), std::string::npos) << errors;
    EXPECT_FALSE(c.IsConnected());
    // Checked after each failed Open, because one leaked count per failure would otherwise go
    // unnoticed until something depended on the count returning to zero.
    EXPECT_EQ(NetworkStartCount(), 0) << "a failed handshake kept its count";
  }
}

TEST_F(TlsPeer, CloseWithoutNotifyAndRenegotiationEndClearly) {
  {
    // Everything sent before the abrupt close arrives; then the read fails
    // and says how the connection ended.
    ScriptedPeer peer([](PeerLink& l) {
      ASSERT_TRUE(l.StartTls(TlsFile("server.pem"), TlsFile("key.pem")));
      l.Send("200 hello\r\n");
      // Waiting for the command keeps the reply and the abrupt close from overtaking the client's
      // request.
      l.ReadLine();
      l.Send("224 data\r\nfirst\r\nsecond\r\n");
      l.CloseWithoutNotify();
    });
    LineConnection c;
    c.SetTlsMode(TlsMode::Implicit);
    ASSERT_TRUE(c.Open(peer.HostText(), 563)) << errors;
    EXPECT_EQ(ReadReply(c), "200 hello");
    EXPECT_EQ(Command(c, "XOVER 1-2"), "224 data");
    std::string line;
    ASSERT_TRUE(ReadDataLine(c, line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(ReadDataLine(c, line));
    EXPECT_EQ(line, "second");
    // The clock starts after the two good lines. The end of the connection must show at once; a
    // wait for the three-second time-out would break the limit of one second.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadDataLine(c, line));
    EXPECT_LT(Since(t0), 1.0);
    // A second read on the ended connection has to fail too, not repeat the last line.
    EXPECT_FALSE(ReadDataLine(c, line));
    EXPECT_NE(errors.find("Read: [12002] Secure connection closed without notice"), std::string::npos) << errors;
  }
  {
    // A TLS 1.2 server asking to renegotiate: declined; the session either
    // goes on or ends with a clear failure, within the time-out.
    ScriptedPeer peer([](PeerLink& l) {
      // The version is held at 1.2 because TLS 1.3 has no renegotiation. The client's side of this
      // is checked below through TlsVersionText.
      ASSERT_TRUE(l.StartTls(TlsFile("server.pem"), TlsFile("key.pem"), TLS1_2_VERSION));
      l.Send("200 hello\r\n");
      l.ReadLine();
      l.Renegotiate("211 after renegotiation\r\n");
      l.WaitForClose(5000);
    });
    LineConnection c;
    c.SetTlsMode(TlsMode::Implicit);
    ASSERT_TRUE(c.Open(peer.HostText(), 563)) << errors;
    EXPECT_EQ(TlsVersionText(c.Socket()), "TLSv1.2");
    EXPECT_EQ(ReadReply(c), "200 hello");
    auto t0 = std::chrono::steady_clock::now();
    std::string reply = Command(c, "GROUP x");
    EXPECT_LT(Since(t0), Settings.timeout + 1.0);
    // Three outcomes pass: the reply sent after the request, or one of the client's own failure
    // codes 599 and 580. What is not accepted is a hang or some other reply.
    EXPECT_TRUE(reply == "211 after renegotiation" || ReplyCode(reply) == 599 || ReplyCode(reply) == 580) << reply;
    c.Close();
  }
}

// ----------------------------------------------------------- upgrades

// A plain server that greets, answers the upgrade command with `refusal`
// and then records whatever else comes.
ScriptedPeer::Script RefusingServer(std::string greeting, std::string refusal) {
  // Both strings are copied into the script, which still runs after this function has returned.
  return [greeting, refusal](PeerLink& l) {
    l.Send(greeting);
    l.ReadLine();
    l.Send(refusal);
    l.WaitForClose(4000);
  };
}

TEST_F(TlsPeer, UpgradeNotOfferedIsRefusedBeforeAnyCredential) {
  TempDir dir;
  MailDir = dir.path();
  ScriptedPrompter prompter;
  // Questions go to the scripted prompter. It is a local object, so the previous one must be put
  // back before the test ends.
  Prompter* oldPrompter = SetPrompter(&prompter);
  // All three protocols have a user name and password ready, so a client that carried on after the
  // refusal would have something to send and the peer would record it.
  Settings.nntpUsername = "newsuser";
  Settings.nntpPassword = "newssecret";
  Settings.popUsername = "popuser";
  Settings.popPassword = "popsecret";
  Settings.smtpUsername = "smtpuser";
  Settings.smtpPassword = "smtpsecret";
  Settings.user = "me";
  Settings.site = "example.org";
  // With 1 the connection starts in plain text and is upgraded by command, as the STARTTLS and
  // STLS lines recorded below show.
  Settings.nntpTls = Settings.popTls = Settings.smtpTls = 1;

  {
    ScriptedPeer peer(RefusingServer("200 news\r\n", "580 Can not initiate TLS negotiation\r\n"));
    Settings.nntpHost = peer.HostText();
    LineConnection c;
    NntpSession session(c);
    std::string failure;
    EXPECT_FALSE(session.Connect(failure));
    peer.Join();
    // The comparison is with everything received, so even a QUIT behind the refused upgrade would
    // fail it.
    EXPECT_EQ(peer.Received(0), "STARTTLS\r\n");
    EXPECT_NE(errors.find("STARTTLS"), std::string::npos) << errors;
  }
  MailStore store(dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  {
    ScriptedPeer peer(RefusingServer("+OK pop\r\n", "-ERR Unknown command\r\n"));
    Settings.popHost = peer.HostText();
    FetchResult r = FetchMail(store, false);
    EXPECT_TRUE(r.text.empty());
    peer.Join();
    EXPECT_EQ(peer.Received(0), "STLS\r\n");
  }
  {
    // SMTP: the EHLO reply lists no STARTTLS.
    ScriptedPeer peer([](PeerLink& l) {
      l.Send("220 mail\r\n");
      l.ReadLine();
      // AUTH is on offer here, so only the missing STARTTLS line keeps the client from logging in.
      l.Send("250-mail\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 1000\r\n");
      l.WaitForClose(4000);
    });
    Settings.smtpHost = peer.HostText();
    WriteFileBytes(dir / "post.msg", "body\r\n");
    OutgoingMail mail;
    mail.to = "you@example.org";
    mail.subject = "s";
    mail.bodyPath = dir / "post.msg";
    EXPECT_FALSE(SendMail(mail, store));
    peer.Join();
    std::string got = peer.Received(0);
    EXPECT_EQ(got.substr(0, 5), "EHLO ");
    // The first line end must also be the last two bytes. For "EHLO x\r\n", 8 bytes long, it is
    // found at 6, which is 8 - 2; any second line would make the size larger.
    EXPECT_EQ(got.find("\r\n"), got.size() - 2) << "more than EHLO was sent: " << got;
  }
  SetPrompter(oldPrompter);
}

TEST_F(TlsPeer, PlainTextSlippedInAfterTheGoAheadIsRefused) {
  // A reply injected behind "382" in the same packet would be read as if it
  // came over TLS.
  ScriptedPeer peer([](PeerLink& l) {
    l.Send("200 news\r\n");
    l.ReadLine();
    // Both lines go out in one Send, so the second is likely to be in the client's buffer already
    // when it acts on the 382.
    l.Send("382 Begin TLS negotiation now\r\n281 Authentication accepted\r\n");
    l.WaitForClose(4000);
  });
  Settings.nntpHost = peer.HostText();
  Settings.nntpTls = 1;
  Settings.nntpUsername = "newsuser";
  Settings.nntpPassword = "newssecret";
  LineConnection c;
  NntpSession session(c);
  std::string failure;
  EXPECT_FALSE(session.Connect(failure));
  peer.Join();
  // No user name may follow, although one is set: the injected line must neither be taken for a
  // login reply nor lead to further commands.
  EXPECT_EQ(peer.Received(0), "STARTTLS\r\n");
  EXPECT_NE(errors.find("before the secure connection"), std::string::npos) << errors;
}

TEST_F(TlsPeer, SmtpLoginOnlyOverTlsOrToThisMachine) {
  TempDir dir;
  MailDir = dir.path();
  ScriptedPrompter prompter;
  Prompter* oldPrompter = SetPrompter(&prompter);
  MailStore store(dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  Settings.smtpUsername = "smtpuser";
  Settings.smtpPassword = "smtpsecret";
  Settings.user = "me";
  Settings.site = "example.org";
  WriteFileBytes(dir / "post.msg", "body\r\n");
  OutgoingMail mail;
  mail.to = "you@example.org";
  mail.subject = "s";
  mail.bodyPath = dir / "post.msg";
  {
    // A server on this machine's network address (not loopback), in plain
    // text: EHLO, and not a word more.
    std::string address = NonLoopbackAddress();
    // Without such an address, as on a machine with loopback only, this part is left out.
    if (!address.empty()) {
      std::string got;
      std::uint16_t port = 0;
      // The server thread writes `got` through a reference, so it may be read only after the join
      // below.
      std::thread server = ServeOnce(address, port, [&](int fd) {
        // The negated result, cast to void, quiets the warning about an ignored return value of
        // write.
        auto send = [fd](const char* t) { (void)!::write(fd, t, std::strlen(t)); };
        send("220 mail\r\n");
        // The first 100 ms take in the EHLO. The 1500 ms after the reply give the client time to
        // send AUTH or MAIL if it were going to.
        got = ReadAll(fd, 100);
        send("250-mail\r\n250 AUTH PLAIN LOGIN\r\n");
        got += ReadAll(fd, 1500);
      });
      Settings.smtpHost = address + ":" + std::to_string(port);
      EXPECT_FALSE(SendMail(mail, store));
      server.join();
      EXPECT_EQ(got.substr(0, 5), "EHLO ");
      EXPECT_EQ(got.find("AUTH"), std::string::npos) << got;
      EXPECT_EQ(got.find("MAIL"), std::string::npos) << got;
      bool told = false;
      for (const std::string& a : prompter.asked)
        if (a.find("not secured") != std::string::npos) told = true;
      EXPECT_TRUE(told);
    }
  }
  // To this machine in plain text: EHLO, AUTH LOGIN (the only mechanism
  // offered), the message.
  ScriptedPeer peer([](PeerLink& l) {
    l.Send("220 mail\r\n");
    l.ReadLine();
    // The mechanism is announced with an equals sign, a spelling some servers use, and the client
    // has to recognise it as well.
    l.Send("250-mail\r\n250 AUTH=LOGIN\r\n");
    if (l.ReadLine() != "AUTH LOGIN") return;
    l.Send("334 VXNlcm5hbWU6\r\n");
    l.ReadLine();
    l.Send("334 UGFzc3dvcmQ6\r\n");
    l.ReadLine();
    l.Send("235 2.7.0 Authentication successful\r\n");
    bool ok = true;
    bool data = false;
    // `ok` tells the end of the connection from an empty line, which is normal inside a message
    // between header and body.
    for (std::string line = l.ReadLine(&ok); ok; line = l.ReadLine(&ok)) {
      // While the message is coming in, only a lone dot means anything. A body line that reads
      // "QUIT" would not be taken for a command.
      if (data) {
        if (line == ".") {
          data = false;
          l.Send("250 queued\r\n");
        }
      } else if (line == "DATA") {
        data = true;
        l.Send("354 go\r\n");
      } else if (line == "QUIT") {
        l.Send("221 bye\r\n");
        break;
      } else if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0) {
        l.Send("250 OK\r\n");
      }
    }
  });
  Settings.smtpHost = peer.HostText();
  Settings.debug = true;
  // The trace is opened only now, so it holds this session alone, and it is closed before being
  // read so that its contents are complete.
  ASSERT_TRUE(OpenTraceFile(dir / "trace.log"));
  EXPECT_TRUE(SendMail(mail, store));
  CloseTraceFile();
  peer.Join();
  std::string got = peer.Received(0);
  // One unbroken string checks the order as well: the two login answers directly behind AUTH
  // LOGIN, and the message only after them.
  EXPECT_NE(got.find("AUTH LOGIN\r\nc210cHVzZXI=\r\nc210cHNlY3JldA==\r\nMAIL FROM:<me@example.org>"),
            std::string::npos)
      << got;
  // "EHLO" does not contain "HELO", so this finds only a fall-back to the older greeting.
  EXPECT_EQ(got.find("HELO"), std::string::npos);
  // The trace shows the steps of the login, never the password's base64.
  std::string trace = ReadFileBytes(dir / "trace.log");
  EXPECT_NE(trace.find("AUTH LOGIN\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("c210cHNlY3JldA=="), std::string::npos) << trace;
  EXPECT_EQ(trace.find("smtpsecret"), std::string::npos) << trace;
  SetPrompter(oldPrompter);
}

// ----------------------------------------------------------- addresses

TEST_F(TlsPeer, Ipv6AddressesAndHostsWithSeveralAddresses) {
  NetworkConfig.myIp = IPv4{1, 2, 3, 4};
  {
    // "[::1]:port", in TLS: the certificate names ::1.
    ScriptedPeer peer(Greeter("server.pem"), 1, 10000, true);
    LineConnection c;
    c.SetTlsMode(TlsMode::Implicit);
    ASSERT_TRUE(c.Open(peer.HostText(), 563)) << errors;
    EXPECT_EQ(ReadReply(c), "200 secure hello");
    EXPECT_EQ(AddressText(c.Socket().peer), "::1");
    // The own-address record stays IPv4: 0.0.0.0 for an IPv6 connection.
    EXPECT_EQ(NetworkConfig.myIp, IPv4{});
    EXPECT_EQ(LocalHostText(c.Socket()).find("0.0.0.0"), std::string::npos);
    c.Close();
  }
  {
    // A name with two addresses: the first refuses, the second answers.
    ScriptedPeer peer([](PeerLink& l) { l.Send("200 second address\r\n"); });
    // The replacement knows one name only. Any other, such as none.test, yields an empty list,
    // which is the failed lookup tested below.
    NameLookup old = SetNameLookup([](const std::string& name) {
      std::vector<Endpoint> list;
      if (name != "two.test") return list;
      // No port is put into either endpoint. It has to come from the text given to Open, or the
      // peer would not be reached.
      Endpoint v6, v4;
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&v6.address);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      v6.length = sizeof(sockaddr_in6);
      auto* a4 = reinterpret_cast<sockaddr_in*>(&v4.address);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4.length = sizeof(sockaddr_in);
      // The order matters: with the IPv4 address first, the connection would succeed without
      // trying a second one.
      list = {v6, v4};
      return list;
    });
    LineConnection c;
    ASSERT_TRUE(c.Open("two.test:" + std::to_string(peer.Port()), 119)) << errors;
    EXPECT_EQ(ReadReply(c), "200 second address");
    EXPECT_EQ(AddressText(c.Socket().peer), "127.0.0.1");
    c.Close();
    errors.clear();
    EXPECT_FALSE(c.Open("none.test:119", 119));
    EXPECT_EQ(errors, "Unable to locate none.test:119\n");
    SetNameLookup(std::move(old));
  }
  {
    // Malformed brackets are not looked up anywhere.
    errors.clear();
    // The port goes in as the default and comes back changed when the text names one. It is set to
    // 119 again below so that the 2119 checked there can come only from the last call.
    std::uint16_t port = 119;
    EXPECT_TRUE(ResolveEndpoints("[::1", port).empty());
    EXPECT_TRUE(ResolveEndpoints("[not-an-address]:25", port).empty());
    EXPECT_NE(errors.find("Unable to locate [::1"), std::string::npos);
    port = 119;
    ASSERT_EQ(ResolveEndpoints("[::1]:2119", port).size(), 1u);
    EXPECT_EQ(port, 2119);
    EXPECT_EQ(HostPartOf("[::1]:2119"), "::1");
    // The dot that ends a fully qualified name is dropped along with the port.
    EXPECT_EQ(HostPartOf("news.example.:119"), "news.example");
  }
}

}  // namespace
