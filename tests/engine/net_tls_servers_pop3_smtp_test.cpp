// TLS against the harness's real servers: INN (plain, STARTTLS on nnrpd and
// on innd's own port, NNTPS), Dovecot (STLS, POP3S) and the SMTP server
// (STARTTLS, SMTPS, plain login to this machine), each carrying a whole
// exchange; the real server's certificate refused without the test CA and
// accepted once pinned; a refused SMTP login; and no password, nor the
// base64 of one, in the trace, in a shown text or in a file written.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/tls.h"
#include "news/actions.h"
#include "news/session.h"
#include "support/testsupport.h"

namespace {

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL, so
// 4 bytes need 4 * 2 + 1 = 9 places. It returns the length without the NUL, here 8, and the resize
// cuts the string to that.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string shown;  // every text the user could see

// Answers without a user: each question gets Cancel and each request for input fails. A login
// therefore has to come from the settings, and a certificate that needs the user's consent stays
// refused.
class RecordingPrompter : public Prompter {
 public:
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown += "ask: " + std::string(caption) + " / " + std::string(text) + "\n";
    return Answer::Cancel;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// Each test starts from default settings, with the mail directory, the parameter file and the
// trace in a temporary directory. What the program would show goes into `shown`, which is global
// because the hooks capture nothing, and is therefore cleared in SetUp.
class TlsServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first, as it would wipe the fields set below.
    ResetSettings();
    shown.clear();
    TrustTestCa();
    MailDir = dir.path();
    ParameterFilePath = dir / "NEWS.PRM";
    Settings.timeout = 10;
    Settings.debug = true;
    ASSERT_TRUE(OpenTraceFile(dir / "trace.log"));
    oldPrompter_ = SetPrompter(&prompter_);
    oldStatus_ = SetStatusTextHook([](std::string_view t) { shown += std::string(t) + "\n"; });
    oldError_ = SetReportErrorHook([](std::string_view t) { shown += "error: " + std::string(t) + "\n"; });
  }
  void TearDown() override {
    CloseTraceFile();
    // The prompter is a member of this fixture, so the global pointer must let go of it before the
    // fixture is destroyed.
    SetPrompter(oldPrompter_);
    SetStatusTextHook(std::move(oldStatus_));
    SetReportErrorHook(std::move(oldError_));
    NetworkStopAll();
  }
  // Returns what was traced since the last call and starts the file anew. The loops over modes
  // rely on that: the NNTPS round expects no STARTTLS although the round before it sent one. Each
  // part is also added to traces_ for the search at the end of a test.
  std::string TakeTrace() {
    CloseTraceFile();
    std::string t = ReadFileBytes(dir / "trace.log");
    traces_ += t;
    EXPECT_TRUE(OpenTraceFile(dir / "trace.log"));
    return t;
  }
  static std::string Host(const char* portVar) { return RequireEnv("KESTREL_NNTP_HOST") + ":" + RequireEnv(portVar); }

  // Each secret in the trace, in a text shown, or in a file under the mail
  // directory (the parameter file included).
  void ExpectNowhere(const std::vector<std::string>& secrets) {
    // Brings the last part of the trace into traces_. The file that TakeTrace opens again is then
    // closed, because it lies in the directory searched below. Secrets are matched as plain text,
    // so callers must pass each encoded form separately.
    TakeTrace();
    CloseTraceFile();
    std::vector<std::pair<std::string, std::string>> places = {{"a text shown", shown}, {"the trace", traces_}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) places.emplace_back(entry.path().string(), ReadFileBytes(entry.path().string()));
    for (const auto& [where, text] : places)
      for (const std::string& s : secrets)
        EXPECT_EQ(text.find(s), std::string::npos) << where << " holds \"" << s << "\"";
  }

  TempDir dir;

 private:
  std::string traces_;  // every trace taken so far
  RecordingPrompter prompter_;
  Prompter* oldPrompter_ = nullptr;
  TextHook oldStatus_, oldError_;
};

// ---------------------------------------------------------------- news

struct NewsMode {
  const char* name;
  // 0 is a plain connection, 1 an upgrade by command on a plain one, and 2 TLS from the first
  // byte.
  std::uint8_t tls;
  const char* portVar;
  bool login;
};

TEST_F(TlsServers, NewsInEveryModeLogsInScansAndReads) {
  const std::string password = RequireEnv("KESTREL_NNTP_PASS");
  const NewsMode modes[] = {
      {"plain", 0, "KESTREL_NNTP_AUTH_PORT", true},
      {"STARTTLS, then the login", 1, "KESTREL_NNTP_AUTH_PORT", true},
      {"STARTTLS on innd's own port", 1, "KESTREL_NNTP_PORT", false},
      {"NNTPS", 2, "KESTREL_NNTPS_PORT", false},
  };
  for (const NewsMode& m : modes) {
    SCOPED_TRACE(m.name);
    Settings.nntpTls = m.tls;
    Settings.nntpHost = Host(m.portVar);
    // Emptied when the mode has no login, so that the name and password of an earlier round are
    // not carried over.
    Settings.nntpUsername = m.login ? RequireEnv("KESTREL_NNTP_USER") : "";
    Settings.nntpPassword = m.login ? password : "";
    LineConnection connection;
    NntpSession session(connection);
    std::string failure;
    ASSERT_TRUE(session.Connect(failure)) << failure << "\n" << shown;
    EXPECT_EQ(connection.IsSecure(), m.tls != 0);
    if (m.tls != 0) {
      // Asks whether the text begins with "TLSv1.", which leaves the minor version to what both
      // sides agree on.
      EXPECT_EQ(TlsVersionText(connection.Socket()).rfind("TLSv1.", 0), 0u);
    }
    // The group is entered by hand in both lists, so that FindSubscribed has something to return.
    auto* group = new NewsGroup{"test.small", true};
    session.allGroups.Insert(group);
    session.subscribedGroups.Insert(group);
    session.SelectGroup(session.FindSubscribed("test.small"));
    session.ScanGroup();
    // At least one summary is needed, because the article at index 0 is loaded next.
    ASSERT_GT(session.summaries.Count(), 0u);
    ASSERT_TRUE(LoadArticleCommand(session, 0, NewsActionHooks{}));
    EXPECT_FALSE(session.articleText.subject.empty());
    EXPECT_GT(session.articleText.textLines.Count(), 0u);
    EXPECT_EQ(ReplyCode(session.Quit()), 205);
    connection.Close();

    std::string trace = TakeTrace();
    std::size_t upgrade = trace.find("STARTTLS\n");
    EXPECT_EQ(upgrade != std::string::npos, m.tls == 1) << trace;
    if (m.tls == 1) {
      // 382 is the server's go-ahead for the TLS handshake. It is looked for from the command
      // onwards, as the answer has to come after it.
      EXPECT_NE(trace.find("382 ", upgrade), std::string::npos) << trace;
    }
    if (m.login) {
      std::size_t pass = trace.find("AUTHINFO PASS ");
      ASSERT_NE(pass, std::string::npos) << trace;
      // Positions in the trace stand for the order in time: the upgrade must lie before the
      // password command.
      if (m.tls == 1) {
        EXPECT_LT(upgrade, pass) << "the login went out before TLS";
      }
    }
  }
  ExpectNowhere({password});
}

TEST_F(TlsServers, RealCertificateRefusedWithoutTheCaAndAcceptedOncePinned) {
  // The system's store alone does not know the harness's CA.
  ::unsetenv("SSL_CERT_FILE");
  Settings.nntpTls = 2;
  Settings.nntpHost = Host("KESTREL_NNTPS_PORT");
  // Worked out from the certificate file itself, so the comparison does not depend on what the
  // program displays.
  const std::string fingerprint = CertificateFingerprintOf(TlsFile("server.pem"));
  {
    LineConnection connection;
    NntpSession session(connection);
    std::string failure;
    // The certificate cannot be traced to a known CA and the prompter answers Cancel, so the
    // connect fails. The fingerprint must be shown all the same, since it is what a user needs for
    // pinning, and no GROUP may have gone out.
    EXPECT_FALSE(session.Connect(failure));
    EXPECT_NE(shown.find("unable to get local issuer certificate"), std::string::npos) << shown;
    EXPECT_NE(shown.find(fingerprint), std::string::npos) << shown;
    EXPECT_EQ(TakeTrace().find("GROUP"), std::string::npos);
  }
  // The CA is still unknown at this point, so the connect below succeeds through the pinned
  // fingerprint alone.
  Settings.tlsFingerprints = fingerprint;
  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  ASSERT_TRUE(session.Connect(failure)) << failure << "\n" << shown;
  EXPECT_TRUE(connection.IsSecure());
  EXPECT_EQ(ReplyCode(session.Quit()), 205);
  // The pinned fingerprint is kept with the other settings.
  ASSERT_TRUE(SaveSetup());
  // After the reset the fingerprint can only come back from the saved file, which LoadSettings
  // finds through the mail directory.
  ResetSettings();
  LoadSettings({"-maildir=" + dir.path()}, {});
  EXPECT_EQ(Settings.tlsFingerprints, fingerprint);
}

// ---------------------------------------------------------------- POP3

class TlsMailServers : public TlsServers {
 protected:
  void SetUp() override {
    TlsServers::SetUp();
    maildir_ = RequireEnv("KESTREL_POP_MAILDIR");
    // Messages left by an earlier run would upset the "2 of 2" counts, so the mailbox is emptied
    // before and after each test. maildir_ must be set by then.
    ClearMailbox();
    store_.LoadFolders();
    store_.EnsureStandardFolders();
  }
  void TearDown() override {
    ClearMailbox();
    TlsServers::TearDown();
  }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"}) {
      // With the error code a missing directory gives an empty loop and a failed removal is passed
      // over, where the other overloads would throw.
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(maildir_ + sub, ec))
        std::filesystem::remove(e.path(), ec);
    }
  }
  void Seed(int count) {
    // Static, so that the numbers go on rising from one call to the next. It starts from the time
    // multiplied by 100000, which puts a run begun a second later 100000 higher, and the process
    // id in the name separates runs of the same second.
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000 + 50000;
    for (int i = 0; i < count; ++i) {
      ++serial;
      std::string path = maildir_ + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                         std::to_string(::getpid()) + ".tls";
      // The file goes into "new", where a Maildir server looks for fresh mail. Mode 0644
      // afterwards makes it readable for other users whatever the umask is.
      WriteFileBytes(path, "From: s@h\nSubject: over TLS " + std::to_string(i) + "\n\nbody " + std::to_string(i) + "\n");
      ::chmod(path.c_str(), 0644);
    }
  }
  std::string Incoming() {
    // Relies on SetUp having created the standard folders, since the result of FindFolder is used
    // as an index right away.
    return ReadFileBytes(store_.folders[static_cast<std::size_t>(store_.FindFolder("Incoming Mail"))].path);
  }

  std::string maildir_;
  MailStore store_{dir.path()};
};

TEST_F(TlsMailServers, PopStlsAndPop3sFetchEveryMessage) {
  const std::string password = RequireEnv("KESTREL_POP_PASS");
  Settings.popUsername = RequireEnv("KESTREL_POP_USER");
  Settings.popPassword = password;
  struct Mode {
    std::uint8_t tls;
    const char* portVar;
  };
  for (Mode m : {Mode{1, "KESTREL_POP_PORT"}, Mode{2, "KESTREL_POP3S_PORT"}}) {
    SCOPED_TRACE(int(m.tls));
    Settings.popTls = m.tls;
    Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv(m.portVar);
    Seed(2);
    FetchResult r = FetchMail(store_, false);
    // Each round adds two messages. Getting "2 of 2" again in the second round shows that those of
    // the first are not fetched a second time.
    EXPECT_EQ(r.text, "2 of 2 articles retrieved.") << shown;
    std::string trace = TakeTrace();
    std::size_t stls = trace.find("STLS\n");
    EXPECT_EQ(stls != std::string::npos, m.tls == 1) << trace;
    if (m.tls == 1) {
      // The user name may go out only after the upgrade, so STLS has to come first in the trace.
      EXPECT_LT(stls, trace.find("USER ")) << trace;
    }
    // Implicit TLS: the greeting itself came over TLS.
    if (m.tls == 2) {
      EXPECT_NE(trace.find("+OK"), std::string::npos) << trace;
    }
  }
  std::string folder = Incoming();
  EXPECT_NE(folder.find("Subject: over TLS 1"), std::string::npos);
  ExpectNowhere({password});
}

// ---------------------------------------------------------------- SMTP

class TlsSmtp : public TlsMailServers {
 protected:
  void SetUp() override {
    TlsMailServers::SetUp();
    Settings.user = "tester";
    Settings.site = "example.org";
    Settings.smtpUsername = RequireEnv("KESTREL_SMTP_USER");
    Settings.smtpPassword = RequireEnv("KESTREL_SMTP_PASS");
    WriteFileBytes(dir / "post.msg", "A message over TLS.\r\n");
    mail_.to = "someone@example.org";
    mail_.bodyPath = dir / "post.msg";
  }
  // The message with `token` in the subject, as the server stored it.
  static std::string Delivered(const std::string& token) {
    // Looks through the spool once and does not wait, so the server must have stored the message
    // by the time the send returns. An empty result means not found, which the tests of refused
    // sends check for.
    std::string spool = RequireEnv("KESTREL_SMTP_TLS_SPOOL");
    for (const auto& e : std::filesystem::directory_iterator(spool)) {
      if (e.path().extension() != ".eml") continue;
      std::string text = ReadFileBytes(e.path().string());
      if (text.find(token) != std::string::npos) return text;
    }
    return {};
  }
  static std::string Token(const char* what) {
    // Process id and time keep a message from an earlier run from matching; `what` separates the
    // messages within one run.
    return std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
  }

  OutgoingMail mail_;
};

TEST_F(TlsSmtp, StartTlsSmtpsAndPlainLoginToThisMachineDeliver) {
  // Copied here, because ResetSettings further down clears the fields that they come from.
  const std::string user = Settings.smtpUsername, password = Settings.smtpPassword;
  struct Mode {
    const char* name;
    std::uint8_t tls;
    const char* portVar;
  };
  for (Mode m : {Mode{"starttls", 1, "KESTREL_SMTP_STARTTLS_PORT"}, Mode{"smtps", 2, "KESTREL_SMTPS_PORT"},
                 Mode{"plain", 0, "KESTREL_SMTP_AUTH_PORT"}}) {
    SCOPED_TRACE(m.name);
    Settings.smtpTls = m.tls;
    Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv(m.portVar);
    mail_.subject = Token(m.name);
    EXPECT_TRUE(SendMail(mail_, store_)) << shown;
    std::string stored = Delivered(mail_.subject);
    EXPECT_NE(stored.find("A message over TLS."), std::string::npos) << "not delivered";
    std::string trace = TakeTrace();
    // HELO would mean falling back to the older greeting, which offers neither STARTTLS nor a
    // login.
    EXPECT_EQ(trace.find("HELO "), std::string::npos) << trace;
    std::size_t starttls = trace.find("STARTTLS\n");
    EXPECT_EQ(starttls != std::string::npos, m.tls == 1) << trace;
    std::size_t auth = trace.find("AUTH PLAIN ********");
    // An ASSERT, since the order check below needs a real position. The stars show that the line
    // was traced with its credentials masked.
    ASSERT_NE(auth, std::string::npos) << trace;
    if (m.tls == 1) {
      EXPECT_LT(starttls, auth);
    }
    // 235 is the server's acceptance of the login; finding only the command would not show that it
    // worked.
    EXPECT_NE(trace.find("235 "), std::string::npos) << trace;
  }
  // Queued and sent later: the same login.
  Settings.smtpTls = 1;
  Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_STARTTLS_PORT");
  mail_.subject = Token("queued");
  // QueueMail only puts the message aside; the connection and the login happen in SendQueued,
  // which reads the settings again.
  ASSERT_TRUE(QueueMail(mail_));
  SendQueued(true, store_);
  EXPECT_NE(Delivered(mail_.subject), "") << shown;
  // The login, saved with the settings, is scrambled in the file.
  ASSERT_TRUE(SaveSetup());
  std::string prm = ReadFileBytes(ParameterFilePath);
  EXPECT_NE(prm.find("smtp-username"), std::string::npos);
  EXPECT_NE(prm.find("smtp-password"), std::string::npos);
  ResetSettings();
  LoadSettings({"-maildir=" + dir.path()}, {});
  // The password survives saving and loading, so what the file holds can be turned back into it,
  // while the search below makes sure that it does not stand there as it is.
  EXPECT_EQ(Settings.smtpPassword, password);
  EXPECT_EQ(Settings.smtpTls, 1);
  // AUTH PLAIN sends the base64 of NUL, user, NUL, password. Base64 of the same bytes looks
  // different at another offset, so the whole login and the password alone are both searched for.
  // The first NUL is built by count, because a literal "\0" would make an empty string.
  ExpectNowhere({password, Base64(std::string(1, '\0') + user + '\0' + password), Base64(password)});
}

TEST_F(TlsSmtp, RefusedLoginFailsTheSendAndKeepsTheMessage) {
  const std::string wrong = "Wr0ng-Smtp-Passw0rd";
  Settings.smtpPassword = wrong;
  Settings.smtpTls = 1;
  Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_STARTTLS_PORT");
  mail_.subject = Token("refused");
  EXPECT_FALSE(SendMail(mail_, store_));
  EXPECT_NE(shown.find("refused the login: 535"), std::string::npos) << shown;
  EXPECT_EQ(Delivered(mail_.subject), "");
  std::string trace = TakeTrace();
  // After the 535 the exchange must stop: no sender may be named on a connection whose login was
  // refused.
  EXPECT_EQ(trace.find("MAIL FROM"), std::string::npos) << trace;
  // Queued, it stays in the queue for a run with the right password.
  ASSERT_TRUE(QueueMail(mail_));
  SendQueued(true, store_);
  EXPECT_EQ(Delivered(mail_.subject), "");
  // Only the password changes between the two runs. That the message now arrives shows that the
  // failed run left it in the queue.
  Settings.smtpPassword = RequireEnv("KESTREL_SMTP_PASS");
  SendQueued(true, store_);
  EXPECT_NE(Delivered(mail_.subject), "") << shown;
  ExpectNowhere({wrong, Base64(std::string(1, '\0') + Settings.smtpUsername + '\0' + wrong), Base64(wrong)});
}

TEST_F(TlsSmtp, ServerWithoutStartTlsIsRefusedBeforeTheLogin) {
  // The plain test server offers no STARTTLS.
  Settings.smtpTls = 1;
  Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_PORT");
  mail_.subject = Token("no-upgrade");
  // The send has to fail here; going on without TLS would put the login on the wire unencrypted.
  EXPECT_FALSE(SendMail(mail_, store_));
  EXPECT_NE(shown.find("does not offer TLS (STARTTLS)"), std::string::npos) << shown;
  std::string trace = TakeTrace();
  // Shows that the conversation got as far as the greeting, so the searches below do not succeed
  // merely because nothing was traced.
  EXPECT_NE(trace.find("EHLO "), std::string::npos) << trace;
  for (const char* never : {"AUTH", "MAIL FROM", "STARTTLS\n"})
    EXPECT_EQ(trace.find(never), std::string::npos) << never << " was sent:\n" << trace;
}

}  // namespace
