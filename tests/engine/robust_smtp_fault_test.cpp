// Sending queued mail through a proxy that cuts, stalls or corrupts the
// conversation with the real SMTP server at every step. Whatever breaks,
// the send ends within its time-out; a message counts as sent only when the
// server stored it; a message not sent stays in the queue; the copy in
// "Outgoing Mail" exists only for a message that was sent.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/safefile.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "robust/faultmatrix.h"
#include "robust/killloop.h"
#include "support/testsupport.h"

namespace {

using robust::Direction;
using robust::FaultAction;
using robust::FaultPoint;
using robust::FilesIn;
using robust::FolderFiles;

// Messages in the server's spool carrying `token` in their subject.
int InSpool(const std::string& token) {
  int n = 0;
  for (const std::string& f : FilesIn(RequireEnv("KESTREL_SMTP_SPOOL"), ".eml"))
    if (ReadFileBytes(f).find("Subject: " + token + "\r\n") != std::string::npos) ++n;
  return n;
}

bool InFolders(const std::string& dir, const std::string& token) {
  for (const std::string& f : FolderFiles(dir))
    if (ReadFileBytes(f).find(token) != std::string::npos) return true;
  return false;
}

struct Cell {
  FaultPoint point;
  const char* to = "someone@example.org";
};

void PrintTo(const Cell& c, std::ostream* os) {
  PrintTo(c.point, os);
  *os << " to " << c.to;
}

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
  robust::ReportedErrors errors;

  explicit Sender(const std::string& name) {
    static int serial = 0;
    token = "robust-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    ResetSettings();
    MailDir = dir.path();
    Settings.user = "tester";
    Settings.site = "example.org";
    Settings.fullname = "Robust Tester";
    Settings.timeout = 2;
  }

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
  robust::FaultWire wire("KESTREL_SMTP_HOST", "KESTREL_SMTP_PORT", cell.point.tls);
  Settings.smtpHost = wire.HostText();
  if (cell.point.tls) Settings.smtpTls = 2;
  wire.Arm(cell.point, action);

  MailStore store(s.dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  auto t0 = std::chrono::steady_clock::now();
  int sent = SendQueued(true, store);
  double seconds = robust::SecondsSince(t0);
  EXPECT_TRUE(wire.Fired()) << "the fault point was never reached";
  EXPECT_LT(seconds, 4 * Settings.timeout + 5) << "send took " << seconds << " s";
  wire.DropAll();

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
  bool beforeEnd = cell.point.name != "end_reply" && cell.point.name != "quit_reply" &&
                   cell.point.name != "tls_end_reply";
  if (beforeEnd && action != FaultAction::Corrupt && action != FaultAction::Overlong) {
    EXPECT_EQ(sent, 0);
  }
  // A clean second run sends what stayed queued.
  if (sent == 0) {
    std::string shown;
    auto oldStatus = SetStatusTextHook([&](std::string_view t) { shown += std::string(t) + "\n"; });
    EXPECT_EQ(SendQueued(true, store), 1) << s.errors.text << shown;
    SetStatusTextHook(oldStatus);
    EXPECT_EQ(s.Queued(), 0u);
    EXPECT_GE(InSpool(s.token), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, SmtpFault, robust::FaultMatrix(Cells()), robust::CellName<Cell>);

// The same over TLS from the first byte: the stream cut (no close_notify)
// or stalled in the middle of the data, and at its end.
std::vector<Cell> TlsCells() {
  std::vector<Cell> cells = {
      {{"tls_greeting", "", Direction::FromServer, 0, true}},
      {{"tls_data_body", "DATA", Direction::FromClient, 12, true}},
      {{"tls_end_reply", ".", Direction::FromServer, 0, true}},
  };
  return cells;
}

INSTANTIATE_TEST_SUITE_P(TlsMatrix, SmtpFault, robust::TlsFaultMatrix(TlsCells()), robust::CellName<Cell>);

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

// ------------------------------------------------ a mail sent in parts

// Messages in the spool whose subject is exactly `subject`.
int WithSubject(const std::string& subject) {
  int n = 0;
  for (const std::string& f : FilesIn(RequireEnv("KESTREL_SMTP_SPOOL"), ".eml"))
    if (ReadFileBytes(f).find("\r\nSubject: " + subject + "\r\n") != std::string::npos) ++n;
  return n;
}

void RemoveFromSpool(const std::string& token) {
  const std::string spool = RequireEnv("KESTREL_SMTP_SPOOL");
  for (const std::string& f : FilesIn(spool, ".eml")) {
    if (ReadFileBytes(f).find(token) == std::string::npos) continue;
    std::remove(f.c_str());
    std::remove(ReplaceExtension(f, ".env").c_str());
  }
}

// The subjects of the text and the three parts of a 100 KB attachment.
std::vector<std::string> PartSubjects(const std::string& token) {
  std::vector<std::string> subjects = {token};
  for (int p = 1; p <= 3; ++p) subjects.push_back(token + " (part " + std::to_string(p) + " of 3)");
  return subjects;
}

// Queues the text with a 100 KB attachment: four messages for the server.
void QueueInParts(Sender& s) {
  std::string body;
  for (int i = 0; i < 25; ++i) body += "body line " + std::to_string(i) + "\r\n";
  WriteFileBytes(s.dir / "post.msg", body);
  WriteFileBytes(s.dir / "data.bin", RandomBytes(100000, 7));
  OutgoingMail mail;
  mail.to = "someone@example.org";
  mail.subject = s.token;
  mail.bodyPath = s.dir / "post.msg";
  mail.attachmentPath = s.dir / "data.bin";
  ASSERT_TRUE(QueueMail(mail));
}

// Copies of the text in "Outgoing Mail".
int CopiesFiled(const std::string& dir, const std::string& token) {
  int n = 0;
  for (const std::string& f : FolderFiles(dir)) {
    std::string bytes = ReadFileBytes(f);
    for (std::size_t at = 0; (at = bytes.find("Subject: " + token + "\r\n", at)) != std::string::npos; ++at) ++n;
  }
  return n;
}

// Faults after the server accepted the text, while the parts go out. The
// points count from the text's end of data: server lines 1 to 4 answer part
// 1's MAIL, RCPT, DATA and end of data; client lines are part 1's envelope
// and data.
std::vector<FaultPoint> PartPoints() {
  return {
      {"part1_mail", ".", Direction::FromClient, 0},
      {"part1_data_reply", ".", Direction::FromServer, 3},
      {"part1_body", ".", Direction::FromClient, 200},
      {"part1_end_reply", ".", Direction::FromServer, 4},
  };
}

class SmtpPartsFault : public ::testing::TestWithParam<std::tuple<FaultPoint, FaultAction>> {};

// Whatever breaks, a later clean run sends only what the server had not
// accepted: every message reaches the server, and only the one whose
// acceptance was lost on the wire may arrive twice. The text is filed in
// "Outgoing Mail" once.
TEST_P(SmtpPartsFault, ResumesWithoutSendingAcceptedMessagesAgain) {
  const FaultPoint point = std::get<0>(GetParam());
  const FaultAction action = std::get<1>(GetParam());
  Sender s(point.name);
  QueueInParts(s);
  robust::FaultWire wire("KESTREL_SMTP_HOST", "KESTREL_SMTP_PORT");
  Settings.smtpHost = wire.HostText();
  wire.Arm(point, action);
  MailStore store(s.dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  ScriptedPrompter prompts;
  Prompter* old = SetPrompter(&prompts);
  auto t0 = std::chrono::steady_clock::now();
  int sent = SendQueued(true, store);
  double seconds = robust::SecondsSince(t0);
  EXPECT_TRUE(wire.Fired()) << "the fault point was never reached";
  EXPECT_LT(seconds, 4 * Settings.timeout + 5) << "send took " << seconds << " s";
  wire.DropAll();
  if (sent == 0) {
    EXPECT_EQ(s.Queued(), 1u);
    EXPECT_EQ(SendQueued(true, store), 1) << s.errors.text;
  }
  SetPrompter(old);
  EXPECT_EQ(s.Queued(), 0u);
  EXPECT_TRUE(FilesIn(RefusedDirectory(), ".ctl").empty());
  const std::vector<std::string> subjects = PartSubjects(s.token);
  for (std::size_t m = 0; m < subjects.size(); ++m) {
    int copies = WithSubject(subjects[m]);
    EXPECT_GE(copies, 1) << subjects[m] << " never reached the server";
    bool lostReply = m == 1 && point.name == "part1_end_reply";
    EXPECT_LE(copies, lostReply ? 2 : 1) << subjects[m] << " was sent again after the server accepted it";
  }
  EXPECT_EQ(CopiesFiled(s.dir.path(), s.token), 1);
  RemoveFromSpool(s.token);
}

INSTANTIATE_TEST_SUITE_P(Matrix, SmtpPartsFault, robust::FaultMatrix(PartPoints()),
                         robust::CellName<FaultPoint>);

// Sudden death while the queue is sent: a message the server refuses (set
// aside) and a mail in four messages. After a kill at any moment every
// entry is whole in the queue or among the refused ones, never in both and
// never a control file without its body; a clean run then delivers the rest
// with at most the message in flight at the kill a second time.
TEST(SmtpKill, QueueSurvivesKillWhileSending) {
  Sender s("kill");
  Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_PORT");
  Settings.timeout = 5;
  ScriptedPrompter prompts;
  Prompter* old = SetPrompter(&prompts);
  const std::string refusedSubject = s.token + " refused";
  const std::vector<std::string> subjects = PartSubjects(s.token);
  auto entries = [](const std::string& dir) {
    return std::make_pair(FilesIn(dir, ".ctl").size(), FilesIn(dir, ".bdy").size());
  };
  robust::KillPlan plan;
  plan.prepare = [&] {
    std::filesystem::remove_all(QueueDirectory());
    RemoveFromSpool(s.token);
    WriteFileBytes(s.dir / "refused.msg", "refused body\r\n");
    OutgoingMail refused;
    refused.to = "refuse.kill@example.org";
    refused.subject = refusedSubject;
    refused.bodyPath = s.dir / "refused.msg";
    ASSERT_TRUE(QueueMail(refused));
    QueueInParts(s);
  };
  plan.save = [&] {
    MailStore store(s.dir.path());
    store.LoadFolders();
    store.EnsureStandardFolders();
    SendQueued(true, store);
  };
  plan.rounds = 30;
  plan.check = [&]() -> std::string {
    auto queued = entries(QueueDirectory());
    auto refused = entries(RefusedDirectory());
    if (queued.first > queued.second || refused.first > refused.second)
      return "a control file without its body";
    if (queued.first + refused.first < 1 || queued.first + refused.first > 2) return "entries lost or doubled";
    if (refused.first > 1) return "the refused message was set aside twice";
    MailStore store(s.dir.path());
    store.LoadFolders();
    store.EnsureStandardFolders();
    SendQueued(true, store);
    if (!FilesIn(QueueDirectory(), ".ctl").empty()) return "the clean run left entries queued";
    if (FilesIn(RefusedDirectory(), ".ctl").size() != 1) return "the refused message is not kept aside";
    if (WithSubject(refusedSubject) != 0) return "the refused message reached the server";
    int extra = 0;
    for (const std::string& subject : subjects) {
      int copies = WithSubject(subject);
      if (copies == 0) return "\"" + subject + "\" never reached the server";
      extra += copies - 1;
    }
    if (extra > 1) return "more than the message in flight was sent twice";
    return {};
  };
  auto stats = robust::KillLoop(plan);
  SetPrompter(old);
  std::printf("[ kills    ] SendQueued: %d kills (%d during the send), one send %.0f us\n", stats.kills,
              stats.inSave, stats.saveMicros);
  EXPECT_EQ(stats.kills, plan.rounds);
  EXPECT_GT(stats.inSave, 0);
  std::filesystem::remove_all(QueueDirectory());
  RemoveFromSpool(s.token);
}

}  // namespace
