// Sending queued mail through a proxy that cuts, stalls or corrupts the
// conversation with the real SMTP server at every step. Whatever breaks,
// the send ends within its time-out; a message counts as sent only when the
// server stored it; a message not sent stays in the queue; the copy in
// "Outgoing Mail" exists only for a message that was sent.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/prompts.h"
#include "app/settings.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "net/hooks.h"
#include "robust/faultproxy.h"
#include "support/testsupport.h"

namespace {

using robust::Direction;
using robust::FaultAction;
using robust::FaultPoint;

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(dir + "/" + n);
    }
    ::closedir(d);
  }
  return names;
}

// Messages in the server's spool carrying `token` in their subject.
int InSpool(const std::string& token) {
  int n = 0;
  for (const std::string& f : FilesIn(RequireEnv("KESTREL_SMTP_SPOOL"), ".eml"))
    if (ReadFileBytes(f).find("Subject: " + token + "\r\n") != std::string::npos) ++n;
  return n;
}

bool InFolders(const std::string& dir, const std::string& token) {
  for (const std::string& f : FilesIn(dir.substr(0, dir.size() - 1), ".MFL"))
    if (ReadFileBytes(f).find(token) != std::string::npos) return true;
  return false;
}

struct Cell {
  FaultPoint point;
  const char* to = "someone@example.org";
};

std::vector<Cell> Cells() {
  return {
      {{"greeting", "", Direction::FromServer, 0}},
      {{"helo_reply", "HELO", Direction::FromServer, 0}},
      {{"mail_reply", "MAIL FROM", Direction::FromServer, 0}},
      {{"rcpt_reply", "RCPT TO", Direction::FromServer, 0}},
      {{"data_reply", "DATA", Direction::FromServer, 0}},
      {{"data_header", "DATA", Direction::FromClient, 1}},
      {{"data_body", "DATA", Direction::FromClient, 12}},
      {{"data_end", "DATA", Direction::FromClient, 30}},
      // The reply to the end of data: the first client line that begins
      // with "." is the terminator (the body has no such line).
      {{"end_reply", ".", Direction::FromServer, 0}},
      {{"quit_reply", "QUIT", Direction::FromServer, 0}},
  };
}

class SmtpFault : public ::testing::TestWithParam<std::tuple<Cell, FaultAction>> {};

struct Sender {
  TempDir dir;
  std::string token;
  std::string errors;
  TextHook oldReport;

  explicit Sender(const std::string& name) {
    static int serial = 0;
    token = "robust-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    ResetSettings();
    MailDir = dir.path();
    Settings.user = "tester";
    Settings.site = "example.org";
    Settings.fullname = "Robust Tester";
    Settings.timeout = 2;
    oldReport = SetReportErrorHook([this](std::string_view t) { errors += std::string(t) + "\n"; });
  }
  ~Sender() { SetReportErrorHook(oldReport); }

  void Queue(const char* to) {
    std::string body;
    for (int i = 0; i < 25; ++i) body += "body line " + std::to_string(i) + "\r\n";
    WriteFileBytes(dir / "post.msg", body);
    OutgoingMail mail;
    mail.to = to;
    mail.subject = token;
    mail.bodyPath = dir / "post.msg";
    ASSERT_TRUE(QueueMail(mail));
    ASSERT_EQ(FilesIn(QueueDirectory(), ".ctl").size(), 1u);
  }
  std::size_t Queued() const { return FilesIn(QueueDirectory(), ".ctl").size(); }
};

TEST_P(SmtpFault, NothingCountedSentThatWasNotStored) {
  const Cell cell = std::get<0>(GetParam());
  const FaultAction action = std::get<1>(GetParam());
  Sender s(cell.point.name);
  s.Queue(cell.to);
  robust::FaultProxy proxy(RequireEnv("KESTREL_SMTP_HOST"),
                           static_cast<std::uint16_t>(std::stoi(RequireEnv("KESTREL_SMTP_PORT"))));
  Settings.smtpHost = proxy.HostText();
  proxy.Arm(cell.point, action);

  MailStore store(s.dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  auto t0 = std::chrono::steady_clock::now();
  int sent = SendQueued(true, store);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(proxy.Fired()) << "the fault point was never reached";
  EXPECT_LT(seconds, 4 * Settings.timeout + 5) << "send took " << seconds << " s";
  proxy.DropAll();

  int stored = InSpool(s.token);
  EXPECT_LE(stored, 1);
  if (sent == 1) {
    EXPECT_EQ(stored, 1) << "counted as sent, but the server has no such message";
    EXPECT_EQ(s.Queued(), 0u);
    EXPECT_TRUE(InFolders(s.dir.path(), s.token)) << "no copy in Outgoing Mail";
  } else {
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(s.Queued(), 1u) << "an unsent message left the queue";
    EXPECT_FALSE(InFolders(s.dir.path(), s.token)) << "copy filed for a message not sent";
  }
  // A connection cut or stalled before the end of data never delivers.
  bool beforeEnd = cell.point.name != "end_reply" && cell.point.name != "quit_reply";
  if (beforeEnd && action != FaultAction::Corrupt && action != FaultAction::Overlong)
    EXPECT_EQ(sent, 0);
  // A clean second run sends what stayed queued.
  if (sent == 0) {
    std::string shown;
    auto oldStatus = SetStatusTextHook([&](std::string_view t) { shown += std::string(t) + "\n"; });
    EXPECT_EQ(SendQueued(true, store), 1) << s.errors << shown;
    SetStatusTextHook(oldStatus);
    EXPECT_EQ(s.Queued(), 0u);
    EXPECT_GE(InSpool(s.token), 1);
  }
}

std::string CellName(const ::testing::TestParamInfo<SmtpFault::ParamType>& info) {
  return std::get<0>(info.param).point.name + "_" + robust::ActionName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Matrix, SmtpFault,
                         ::testing::Combine(::testing::ValuesIn(Cells()),
                                            ::testing::Values(FaultAction::Cut, FaultAction::Stall,
                                                              FaultAction::Corrupt,
                                                              FaultAction::Overlong)),
                         CellName);

// The server's own refusals, with no fault on the wire: a refused
// recipient or refused data fails for good: the message is reported and
// kept aside with its body (never counted sent, no copy), and the queue
// goes on without it.
TEST(SmtpRefusal, RefusedMessageIsKeptAside) {
  for (const char* to : {"refuse.me@example.org", "rejectdata@example.org",
                         "someone@example.org, refuse2@example.org"}) {
    SCOPED_TRACE(to);
    Sender s("refusal");
    s.Queue(to);
    Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_PORT");
    MailStore store(s.dir.path());
    store.LoadFolders();
    store.EnsureStandardFolders();
    ScriptedPrompter prompts;
    Prompter* old = SetPrompter(&prompts);
    EXPECT_EQ(SendQueued(true, store), 0);
    SetPrompter(old);
    EXPECT_EQ(InSpool(s.token), 0);
    EXPECT_EQ(s.Queued(), 0u);
    EXPECT_EQ(FilesIn(RefusedDirectory(), ".ctl").size(), 1u);
    EXPECT_EQ(FilesIn(RefusedDirectory(), ".bdy").size(), 1u);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_NE(prompts.asked[0].find(s.token), std::string::npos) << prompts.asked[0];
    EXPECT_FALSE(InFolders(s.dir.path(), s.token));
  }
}

}  // namespace
