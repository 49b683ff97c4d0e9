// Logins to a server that is not this machine: the news and POP3 passwords
// go only over a verified TLS connection, or in plain text after the user
// said Yes once for that host. The servers are scripted peers on a test
// host of the test's own (a network namespace behind a veth pair).
#include <gtest/gtest.h>

#include <memory>

#include "base/prompts.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/plainlogin.h"
#include "news/session.h"
#include "support/netns.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each helper makes one whole login attempt with a connection or store of its own and returns
// whether it got through. What carries over from one attempt to the next is therefore the
// settings, the files in the temporary directory and the prompter.
class PlainLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    // Skipping here leaves the prompter and the error hook untouched. TearDown still runs after a
    // skip and makes the same test, since it would otherwise install old values that were never
    // saved.
    if (!ns_.Ready()) GTEST_SKIP() << "no test host: " << ns_.Why();
    TrustTestCa();
    Settings.timeout = 5;
    // Both paths lie in the temporary directory, so a remembered host is written there and not
    // into a real parameter file.
    MailDir = dir_.path();
    ParameterFilePath = dir_ / "NEWS.PRM";
    oldPrompter_ = SetPrompter(&prompter);
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors += std::string(t) + "\n"; });
  }
  void TearDown() override {
    if (!ns_.Ready()) return;
    SetPrompter(oldPrompter_);
    SetReportErrorHook(std::move(oldError_));
  }

  // Gives null when no listener could be opened, so callers check the pointer first. The script
  // serves the given number of connections, which has to match the number of attempts the test
  // makes.
  std::unique_ptr<ScriptedPeer> Serve(ScriptedPeer::Script script, int connections) {
    std::uint16_t port = 0;
    int fd = ns_.ListenInside(port);
    if (fd < 0) return nullptr;
    return std::make_unique<ScriptedPeer>(std::move(script), fd, ns_.InsideAddress(), port, connections);
  }
  // Builds the expected box as the prompter records it, caption and text joined by a bar. The
  // wording comes from PlainLoginQuestion itself, so the tests pin the caption, the kind of server
  // and the address.
  std::string Question(const char* caption, const char* server) const {
    return std::string(caption) + "|" + PlainLoginQuestion(server, ns_.InsideAddress());
  }
  bool ConnectNews() {
    LineConnection connection;
    NntpSession session(connection);
    std::string failure;
    bool ok = session.Connect(failure);
    // Read before Close, so it describes the connection while it is still open.
    secure = connection.IsSecure();
    connection.Close();
    return ok;
  }
  // Success is judged by the text FetchMail returns: a refused login leaves it empty, and an empty
  // mailbox still gives some text.
  bool FetchPop() {
    MailStore store(dir_.path());
    store.LoadFolders();
    store.EnsureStandardFolders();
    return !FetchMail(store, false, "popsecret").text.empty();
  }

  bool SendSmtp() {
    MailStore store(dir_.path());
    store.EnsureStandardFolders();
    Settings.user = "me";
    Settings.site = "example.org";
    // The message names its body only by path, so the file has to exist before SendMail runs.
    WriteFileBytes(dir_ / "post.msg", "body\r\n");
    OutgoingMail mail;
    mail.to = "you@example.org";
    mail.subject = "s";
    mail.bodyPath = dir_ / "post.msg";
    return SendMail(mail, store);
  }

  ScriptedPrompter prompter;
  std::string errors;
  bool secure = false;
  TempDir dir_;

 private:
  TestNetns ns_;
  Prompter* oldPrompter_ = nullptr;
  TextHook oldError_;
};

// EHLO over TLS, AUTH, one message.
void SmtpLogin(PeerLink& l) {
  l.ReadLine();
  l.Send("250-mail\r\n250 AUTH PLAIN LOGIN\r\n");
  if (l.ReadLine().rfind("AUTH PLAIN ", 0) != 0) return;
  l.Send("235 2.7.0 Authentication successful\r\n");
  // In SMTP these answer MAIL, RCPT and DATA in that order, which fits a message with one
  // recipient.
  for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
    l.ReadLine();
    l.Send(reply);
  }
  bool ok = true;
  // Reads the message up to the lone dot. The flag ends the loop when no more lines come, so a
  // lost connection cannot keep the script here.
  while (ok && l.ReadLine(&ok) != ".") {
  }
  l.Send("250 queued\r\n");
  if (l.ReadLine() == "QUIT") l.Send("221 bye\r\n");
}

// After the greeting and CAPABILITIES: AUTHINFO USER and PASS, when they come.
void NewsLogin(PeerLink& l) {
  // A client that was told No closes instead of logging in, and the script then ends here. After
  // an upgrade the login must be the first line too, as no second capability list is served.
  if (l.ReadLine().rfind("AUTHINFO USER ", 0) != 0) return;
  l.Send("381 Enter password\r\n");
  l.ReadLine();
  l.Send("281 Authentication succeeded\r\n");
  l.WaitForClose(5000);
}

void PopLogin(PeerLink& l) {
  if (l.ReadLine().rfind("USER ", 0) != 0) return;
  l.Send("+OK\r\n");
  l.ReadLine();
  l.Send("+OK Logged in.\r\n");
  if (l.ReadLine() != "STAT") return;
  // Reports an empty mailbox, so a successful login is followed by QUIT with nothing to fetch.
  l.Send("+OK 0 0\r\n");
  if (l.ReadLine() == "QUIT") l.Send("+OK bye\r\n");
}

// Three attempts on three connections: refused, allowed, and allowed without asking. The number of
// questions after them is 1, 2 and still 2.
TEST_F(PlainLogin, NewsPasswordWaitsForAYesThatIsKeptPerHost) {
  auto peer = Serve(
      [](PeerLink& l) {
        l.Send("200 news ready\r\n");
        if (l.ReadLine() != "CAPABILITIES") return;
        l.Send("101 Capability list:\r\nVERSION 2\r\nREADER\r\nAUTHINFO USER\r\n.\r\n");
        NewsLogin(l);
      },
      3);
  ASSERT_TRUE(peer);
  Settings.nntpHost = peer->HostText();
  Settings.nntpUsername = "newsuser";
  Settings.nntpPassword = "newssecret";

  // No (also the answer of Enter and Escape): nothing of the login is sent.
  prompter.answers = {Answer::No};
  EXPECT_FALSE(ConnectNews());
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0], Question("News login", "news server"));
  EXPECT_TRUE(Has(errors, "The password is not sent")) << errors;
  // A No is not remembered, so the next attempt asks again.
  EXPECT_TRUE(Settings.plainLoginHosts.empty());

  // Yes: the login goes, and the host is kept in the parameter file.
  prompter.answers = {Answer::Yes};
  EXPECT_TRUE(ConnectNews());
  EXPECT_EQ(prompter.asked.size(), 2u);
  // The answer is kept for the host alone, so the port is cut off at the colon.
  const std::string host = peer->HostText().substr(0, peer->HostText().find(':'));
  EXPECT_EQ(Settings.plainLoginHosts, host);
  EXPECT_TRUE(Has(ReadFileBytes(dir_ / "NEWS.PRM"), "plain-login-hosts   = " + host + "\r\n"));

  // The next login to that host asks nothing.
  EXPECT_TRUE(ConnectNews());
  EXPECT_EQ(prompter.asked.size(), 2u);

  peer->Join();
  // The index is the number of the connection. The refused one got as far as the capability list
  // and carries neither user name nor password.
  EXPECT_EQ(peer->Received(0), "CAPABILITIES\r\n");
  EXPECT_TRUE(Has(peer->Received(1), "AUTHINFO PASS newssecret\r\n"));
  EXPECT_TRUE(Has(peer->Received(2), "AUTHINFO PASS newssecret\r\n"));
}

// Takes the same three steps as the news test, but the password is an argument of FetchMail and
// does not come from the settings.
TEST_F(PlainLogin, PopPasswordWaitsForAYesThatIsKeptPerHost) {
  auto peer = Serve(
      [](PeerLink& l) {
        l.Send("+OK POP3 ready\r\n");
        if (l.ReadLine() != "CAPA") return;
        l.Send("+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n");
        PopLogin(l);
      },
      3);
  ASSERT_TRUE(peer);
  Settings.popHost = peer->HostText();
  Settings.popUsername = "popuser";

  prompter.answers = {Answer::No};
  EXPECT_FALSE(FetchPop());
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0], Question("Fetch Mail", "mail server"));

  prompter.answers = {Answer::Yes};
  EXPECT_TRUE(FetchPop());
  EXPECT_TRUE(FetchPop());
  EXPECT_EQ(prompter.asked.size(), 2u);
  EXPECT_TRUE(Has(ReadFileBytes(dir_ / "NEWS.PRM"), "plain-login-hosts"));

  peer->Join();
  EXPECT_EQ(peer->Received(0), "CAPA\r\n");
  EXPECT_TRUE(Has(peer->Received(1), "PASS popsecret\r\n"));
  EXPECT_TRUE(Has(peer->Received(2), "PASS popsecret\r\n"));
}

// A server that offers the upgrade gets it, and its certificate is checked
// as with "...-tls" 1: the test certificate names 127.0.0.1 and localhost,
// not the test host, so it is refused until its fingerprint is listed.
struct UpgradeCase {
  // Selects the client to run and also becomes the suffix of the test name, where googletest
  // allows only letters, digits and underscores.
  const char* name;
  std::function<void(PeerLink&)> beforeTls;  // greeting, capability list, upgrade reply
  std::function<void(PeerLink&)> login;
  // The line that must show up on the second connection, once the certificate is accepted.
  const char* passLine;
};

// Googletest finds this by its name and prints the case with it; otherwise it would show the raw
// bytes of the struct.
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class PlainLoginUpgrade : public PlainLogin, public ::testing::WithParamInterface<UpgradeCase> {};

// The first connection must fail at the certificate, and the second, with the fingerprint listed,
// must go through to the login. That is why the peer serves two.
TEST_P(PlainLoginUpgrade, UpgradesAndChecksTheCertificateBeforeThePassword) {
  const UpgradeCase& c = GetParam();
  const std::string protocol = c.name;
  auto peer = Serve(
      [&c](PeerLink& l) {
        c.beforeTls(l);
        // Without a completed handshake the script ends here, so the login is never served in
        // plain text.
        if (!l.StartTls(TlsFile("server.pem"), TlsFile("key.pem"))) return;
        c.login(l);
      },
      2);
  ASSERT_TRUE(peer);
  // The settings of all three clients are filled in, and only the name of the case decides which
  // one runs.
  Settings.nntpHost = Settings.popHost = Settings.smtpHost = peer->HostText();
  Settings.nntpUsername = Settings.popUsername = Settings.smtpUsername = "user";
  Settings.nntpPassword = Settings.smtpPassword = "popsecret";
  auto run = [&] { return protocol == "news" ? ConnectNews() : protocol == "pop3" ? FetchPop() : SendSmtp(); };

  EXPECT_FALSE(run());
  EXPECT_TRUE(Has(errors, "127.0.0.1") || Has(errors, "certificate")) << errors;

  Settings.tlsFingerprints = CertificateFingerprintOf(TlsFile("server.pem"));
  EXPECT_TRUE(run()) << errors;
  // Only ConnectNews sets this flag, so it says nothing about the other two clients.
  if (protocol == "news") { EXPECT_TRUE(secure); }
  // Never the question: the password went over TLS.
  for (const std::string& box : prompter.asked) EXPECT_FALSE(Has(box, "offers no encryption")) << box;

  peer->Join();
  EXPECT_FALSE(Has(peer->Received(0), "PASS")) << peer->Received(0);
  // The peer records what it reads after the handshake in decrypted form, so the login line can be
  // searched for as text.
  EXPECT_TRUE(Has(peer->Received(1), c.passLine)) << peer->Received(1);
}

// Each case offers the upgrade in the words of its own protocol and names the login script that
// continues after the handshake.
INSTANTIATE_TEST_SUITE_P(
    Protocols, PlainLoginUpgrade,
    ::testing::Values(
        UpgradeCase{"news",
                    [](PeerLink& l) {
                      l.Send("200 news ready\r\n");
                      if (l.ReadLine() != "CAPABILITIES") return;
                      l.Send("101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\n.\r\n");
                      if (l.ReadLine() == "STARTTLS") l.Send("382 Begin TLS negotiation now\r\n");
                    },
                    NewsLogin, "AUTHINFO PASS popsecret\r\n"},
        UpgradeCase{"pop3",
                    [](PeerLink& l) {
                      l.Send("+OK POP3 ready\r\n");
                      if (l.ReadLine() != "CAPA") return;
                      // USER is offered beside STLS, so a plain login would be possible here and
                      // the client has to prefer the upgrade.
                      l.Send("+OK\r\nTOP\r\nUSER\r\nSTLS\r\n.\r\n");
                      if (l.ReadLine() == "STLS") l.Send("+OK Begin TLS negotiation now.\r\n");
                    },
                    PopLogin, "PASS popsecret\r\n"},
        UpgradeCase{"smtp",
                    [](PeerLink& l) {
                      l.Send("220 mail\r\n");
                      l.ReadLine();
                      // AUTH is already listed before the upgrade, so the client must not take it
                      // up yet; it greets again over TLS and logs in then.
                      l.Send("250-mail\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n");
                      if (l.ReadLine() == "STARTTLS") l.Send("220 Ready to start TLS\r\n");
                    },
                    SmtpLogin, "AUTH PLAIN AHVzZXIAcG9wc2VjcmV0\r\n"}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

}  // namespace
