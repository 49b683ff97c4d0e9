// SMTP sending and the outgoing queue against the harness's SMTP server,
// which stores every accepted message byte for byte.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/prompts.h"
#include "app/settings.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "net/hooks.h"
#include "net/socket.h"
#include "support/testsupport.h"

namespace {

std::vector<std::string> Files(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (suffix.empty() || (n.size() > suffix.size() && n.ends_with(suffix))) names.push_back(n);
    }
    ::closedir(d);
  }
  // The spool's "<seq>.eml" in sequence order, other names as text.
  auto seq = [](const std::string& n) {
    std::size_t digits = n.find_first_not_of("0123456789");
    return digits > 0 && digits != std::string::npos && n[digits] == '.' ? std::stol(n) : -1L;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return seq(a) != seq(b) ? seq(a) < seq(b) : a < b;
  });
  return names;
}

// Answers every box with `answer` and keeps what was shown.
struct ScriptedPrompts : Prompter {
  std::vector<std::string> shown;
  Answer answer = Answer::Yes;
  Prompter* old;
  ScriptedPrompts() { old = SetPrompter(this); }
  ~ScriptedPrompts() override { SetPrompter(old); }
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : answer;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

struct Stored {
  std::string env;
  std::string eml;
};

class Smtp : public ::testing::Test {
 protected:
  void SetUp() override {
    spool_ = RequireEnv("KESTREL_SMTP_SPOOL") + "/";
    Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_PORT");
    Settings.user = "u";
    Settings.site = "example.org";
    Settings.fullname = "Full Name";
    Settings.signame.clear();
    MailDir = dir_.path();
    for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
    store_.LoadFolders();
    store_.EnsureStandardFolders();
  }
  void TearDown() override { NetworkStopAll(); }

  std::vector<Stored> Spool() {
    std::vector<Stored> out;
    for (auto& n : Files(spool_, ".eml"))
      out.push_back({ReadFileBytes(spool_ + n.substr(0, n.size() - 4) + ".env"), ReadFileBytes(spool_ + n)});
    return out;
  }
  std::string Body(const std::string& text) {
    WriteFileBytes(dir_ / "post.msg", text);
    return dir_ / "post.msg";
  }
  std::string Outgoing() {
    return ReadFileBytes(store_.folders[static_cast<std::size_t>(store_.FindFolder("Outgoing Mail"))].path);
  }

  std::string spool_;
  TempDir dir_;
  MailStore store_;
  ScriptedPrompts prompts_;
};

// The Date and Message-ID values of a stored message.
std::string HeaderValue(const std::string& eml, const std::string& name) {
  std::size_t at = eml.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return eml.substr(at, eml.find("\r\n", at) - at);
}

// The encoded lines between the cut marks of each stored message, joined.
std::string EncodedLines(const std::vector<Stored>& messages, std::size_t from, std::size_t to = SIZE_MAX) {
  std::string out;
  for (std::size_t i = from; i < messages.size() && i < to; ++i) {
    const std::string& eml = messages[i].eml;
    std::size_t begin = eml.find("BEGIN--cut here--cut here----\r\n");
    std::size_t end = eml.find("END--cut here--cut here----\r\n");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    begin += 31;
    out += eml.substr(begin, end - begin);
  }
  return out;
}

std::string RandomBytes(std::size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  for (auto& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  return s;
}

}  // namespace

TEST_F(Smtp, EnvelopeAndDataAsStored) {
  WriteFileBytes(dir_ / "sig.txt", "-- \r\n.sig line\r\n");
  Settings.signame = dir_ / "sig.txt";
  OutgoingMail mail;
  mail.to = "Ann Other <ann@x.org>, bob@y.org";
  mail.cc = "Cy Name <cy@z.org>";
  mail.subject = "Hello there";
  mail.bodyPath = Body("first line\r\n.starts with a dot\r\n\r\nFrom the middle\r\n" + std::string(1500, 'w') +
                       "\r\n");
  mail.addSignature = true;
  ASSERT_TRUE(SendMail(mail, store_));
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].env,
            "HELO localhost\nMAIL FROM:<u@example.org>\nRCPT TO:<ann@x.org>\nRCPT TO:<bob@y.org>\n"
            "RCPT TO:<cy@z.org>\n");
  const std::string& eml = stored[0].eml;
  std::string date = HeaderValue(eml, "Date"), id = HeaderValue(eml, "Message-ID");
  EXPECT_TRUE(std::regex_match(id, std::regex("<u\\.[0-9]+\\.[0-9A-F]{8}@example\\.org>"))) << id;
  EXPECT_FALSE(date.empty());
  std::string expected = "To: Ann Other <ann@x.org>, bob@y.org\r\nFrom: u@example.org (Full Name)\r\n"
                         "Subject: Hello there\r\nDate: " + date + "\r\ncc: CyName<cy@z.org>\r\nMessage-ID: " + id +
                         "\r\n\r\nfirst line\r\n.starts with a dot\r\n\r\nFrom the middle\r\n" +
                         std::string(998, 'w') + "\r\n" + std::string(502, 'w') + "\r\n-- \r\n.sig line\r\n";
  EXPECT_EQ(eml, expected);

  // The copy keeps the added dots, and its From lines are quoted.
  std::string copy = Outgoing();
  EXPECT_NE(copy.find("From Full \r\nTo: Ann Other"), std::string::npos) << copy;
  EXPECT_NE(copy.find("\r\n..starts with a dot\r\n\r\n>From the middle\r\n"), std::string::npos);
  EXPECT_NE(copy.find("X-status: N\r\n\r\nfirst line"), std::string::npos);
  EXPECT_TRUE(prompts_.shown.empty());

  // Without a full name the From header is the bare sender.
  Settings.fullname.clear();
  mail.cc.clear();
  ASSERT_TRUE(SendMail(mail, store_));
  EXPECT_NE(Spool()[1].eml.find("\r\nFrom: u@example.org\r\nSubject"), std::string::npos);
  EXPECT_EQ(Spool()[1].eml.find("cc:"), std::string::npos);
}

TEST_F(Smtp, BounceSendsBodyAsItStands) {
  OutgoingMail mail;
  mail.fromText = "Orig Sender <orig@h.org>";
  mail.to = "dest@x.org";
  mail.bounce = true;
  mail.bodyPath = Body("From: Orig Sender <orig@h.org>\r\nSubject: old\r\n\r\ntext\r\n");
  ASSERT_TRUE(SendMail(mail, store_));
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].env.find("MAIL FROM:<orig@h.org>\n"), std::string::npos);
  EXPECT_EQ(stored[0].eml, "From: Orig Sender <orig@h.org>\r\nSubject: old\r\n\r\ntext\r\n");
}

TEST_F(Smtp, RefusalsFailWithoutCopy) {
  const std::vector<std::string> recipients = {"refuse.me@x.org", "ok@x.org, rejectdata@x.org"};
  for (const std::string& to : recipients) {
    SCOPED_TRACE(to);
    prompts_.shown.clear();
    OutgoingMail mail;
    mail.to = to;
    mail.subject = "s";
    mail.bodyPath = Body("b\r\n");
    std::string before = Outgoing();
    EXPECT_FALSE(SendMail(mail, store_));
    EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Mail failed to be transmitted."});
    EXPECT_EQ(Outgoing(), before);
    EXPECT_TRUE(Spool().empty());
  }
  // A missing body abandons the message before its end.
  OutgoingMail mail;
  mail.to = "ok@x.org";
  mail.bodyPath = dir_ / "missing.msg";
  EXPECT_FALSE(SendMail(mail, store_));
  EXPECT_TRUE(Spool().empty());
}

TEST_F(Smtp, AttachmentsInlineAndInParts) {
  std::string file40 = dir_ / "data40.bin", file100 = dir_ / "data100.bin";
  std::string bytes40 = RandomBytes(40000), bytes100 = RandomBytes(100000);
  WriteFileBytes(file40, bytes40);
  WriteFileBytes(file100, bytes100);
  auto decode = [&](const std::string& encoded, const std::string& original) {
    std::string in = dir_ / "enc.uu", out = dir_ / "dec.bin";
    WriteFileBytes(in, encoded);
    std::string cmd = "uudecode -o " + out + " " + in;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(ReadFileBytes(out) == original);
  };
  auto body = [&](int lines) {
    std::string b;
    for (int i = 0; i < lines; ++i) b += "line " + std::to_string(i) + "\r\n";
    return Body(b);
  };

  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.subject = "Files";
  mail.attachmentPath = file40;
  mail.bodyPath = body(8);  // 8 + 892 = 900 lines: one message
  ASSERT_TRUE(SendMail(mail, store_));
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].eml.find("line 7\r\nUUENCODED by Kestrel\r\n\r\nBEGIN--cut here"), std::string::npos);
  decode(EncodedLines(stored, 0), bytes40);
  EXPECT_EQ(Outgoing().find("UUENCODED"), std::string::npos);

  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  mail.bodyPath = body(9);  // 901 lines: the text, then one part
  ASSERT_TRUE(SendMail(mail, store_));
  stored = Spool();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].eml.find("UUENCODED"), std::string::npos);
  EXPECT_EQ(HeaderValue(stored[1].eml, "Subject"), "Files (part 1 of 1)");
  EXPECT_NE(stored[1].eml.find("\r\n\r\nUUENCODED by Kestrel\r\n\r\nBEGIN"), std::string::npos);
  decode(EncodedLines(stored, 1), bytes40);

  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  mail.attachmentPath = file100;
  mail.cc = "c@x.org";
  ASSERT_TRUE(SendMail(mail, store_));
  stored = Spool();
  ASSERT_EQ(stored.size(), 4u);
  std::set<std::string> ids;
  const long partLines[] = {950, 950, 326};
  for (int p = 1; p <= 3; ++p) {
    const std::string& eml = stored[static_cast<std::size_t>(p)].eml;
    EXPECT_EQ(HeaderValue(eml, "Subject"), "Files (part " + std::to_string(p) + " of 3)");
    EXPECT_EQ(stored[static_cast<std::size_t>(p)].env, stored[0].env);
    EXPECT_EQ(HeaderValue(eml, "cc"), "c@x.org");
    ids.insert(HeaderValue(eml, "Message-ID"));
    std::string section = EncodedLines(stored, static_cast<std::size_t>(p), static_cast<std::size_t>(p) + 1);
    EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), partLines[p - 1]);
  }
  ids.insert(HeaderValue(stored[0].eml, "Message-ID"));
  EXPECT_EQ(ids.size(), 4u);
  decode(EncodedLines(stored, 1), bytes100);

  // An attachment that has gone: nothing is sent at all.
  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  mail.attachmentPath = dir_ / "gone.bin";
  EXPECT_FALSE(SendMail(mail, store_));
  EXPECT_TRUE(Spool().empty());
}

// Body and attachment in a directory whose path is far longer than 79
// characters, sent through the queue.
TEST_F(Smtp, LongPathsAreUsedWhole) {
  std::string deep = dir_ / (std::string(100, 'd') + "/");
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  WriteFileBytes(deep + "body.txt", "long path body\r\n");
  WriteFileBytes(deep + "file.bin", RandomBytes(450));
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.subject = "deep";
  mail.bodyPath = deep + "body.txt";
  mail.attachmentPath = deep + "file.bin";
  ASSERT_TRUE(QueueMail(mail));
  EXPECT_EQ(SendQueued(true, store_), 1);
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].eml.find("long path body\r\nUUENCODED by Kestrel"), std::string::npos);
}

TEST_F(Smtp, CopyFailureStillCountsAsSent) {
  // The folder file of "Outgoing Mail" cannot be appended to.
  std::string path = store_.folders[static_cast<std::size_t>(store_.FindFolder("Outgoing Mail"))].path;
  ::unlink(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.bodyPath = Body("b\r\n");
  ASSERT_TRUE(QueueMail(mail));
  EXPECT_EQ(SendQueued(true, store_), 1);
  EXPECT_EQ(Spool().size(), 1u);
  EXPECT_EQ(SendQueued(false, store_), 0);  // not sent a second time
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Error saving mail to folder."});
}

// A "mail.log" that cannot be rewritten still holds the message sent
// before: it is not copied as this one's copy.
TEST_F(Smtp, UnwritableLogIsNotCopied) {
  const std::string log = dir_ / "mail.log";
  WriteFileBytes(log, "Subject: the message sent before\r\n\r\nold\r\n");
  // Read-only for root too where the file system allows it.
  int fd = ::open(log.c_str(), O_RDONLY);
  int flags = 0;
  bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  if (!immutable) ::chmod(log.c_str(), 0400);
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.subject = "new";
  mail.bodyPath = Body("b\r\n");
  std::string before = Outgoing();
  bool sent = SendMail(mail, store_);
  if (immutable) {
    fd = ::open(log.c_str(), O_RDONLY);
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(Spool().size(), 1u);
  EXPECT_EQ(Outgoing(), before);
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Error saving mail to folder."});
}

TEST_F(Smtp, QueueWhileOfflineThenSend) {
  ASSERT_FALSE(NetworkInUse());
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.subject = "Queued one";
  mail.cc = "c@x.org";
  mail.attachmentPath = "";
  mail.addSignature = true;
  mail.bodyPath = Body("queued body\r\n.dot\r\n");
  ASSERT_TRUE(SubmitMail(mail, store_));
  EXPECT_TRUE(Spool().empty());
  auto queue = Files(QueueDirectory());
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_TRUE(std::regex_match(queue[0], std::regex("[0-9A-F]{8}\\.bdy")));
  std::string ctl = QueueDirectory() + queue[0].substr(0, 8) + ".ctl";
  EXPECT_EQ(ReadFileBytes(ctl), "\r\na@x.org\r\nQueued one\r\nc@x.org\r\n\r\n1\r\n0\r\n");
  EXPECT_EQ(ReadFileBytes(QueueDirectory() + queue[0]), "queued body\r\n.dot\r\n");

  prompts_.answer = Answer::No;
  EXPECT_EQ(RunQueueCommand(store_), 0);
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Kestrel Mail|There is one queued mail message.  Send it?"});
  prompts_.shown.clear();
  prompts_.answer = Answer::Yes;
  int busy = 0;
  EXPECT_EQ(RunQueueCommand(store_, [&](bool on) { busy += on ? 1 : 10; }), 1);
  EXPECT_EQ(busy, 11);
  EXPECT_FALSE(NetworkInUse());
  EXPECT_EQ(prompts_.shown, (std::vector<std::string>{"Kestrel Mail|There is one queued mail message.  Send it?",
                                                      "Kestrel Mail|1 queued message(s) sent."}));
  EXPECT_TRUE(Files(QueueDirectory()).empty());
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].eml.find("\r\n\r\nqueued body\r\n.dot\r\n"), std::string::npos);

  // With the network layer in use, Submit sends at once.
  NetworkStart();
  ASSERT_TRUE(SubmitMail(mail, store_));
  NetworkStop();
  EXPECT_EQ(Spool().size(), 2u);
  EXPECT_TRUE(Files(QueueDirectory()).empty());
}

TEST_F(Smtp, QueueStopsAtFirstFailureAndAtDamagedEntries) {
  OutgoingMail bad, good;
  bad.to = "refuse@x.org";
  bad.bodyPath = Body("one\r\n");
  ASSERT_TRUE(QueueMail(bad));
  good.to = "fine@x.org";
  good.bodyPath = Body("two\r\n");
  ASSERT_TRUE(QueueMail(good));
  EXPECT_EQ(SendQueued(false, store_), 2);
  EXPECT_EQ(RunQueueCommand(store_), 0);
  EXPECT_EQ(prompts_.shown, (std::vector<std::string>{"Kestrel Mail|There are 2 queued mail messages.  Send them?",
                                                      "Mail Article|Mail failed to be transmitted.",
                                                      "Kestrel Mail|0 queued message(s) sent."}));
  EXPECT_EQ(Files(QueueDirectory()).size(), 4u);
  EXPECT_TRUE(Spool().empty());

  // A control file cut short: reported, left in place, nothing sent.
  auto ctls = Files(QueueDirectory(), ".ctl");
  ASSERT_EQ(ctls.size(), 2u);
  WriteFileBytes(QueueDirectory() + ctls[0], "\r\nrefuse@x.org\r\nsubject\r\n");
  std::vector<std::string> errors;
  TextHook old = SetReportErrorHook([&](std::string_view t) { errors.emplace_back(t); });
  EXPECT_EQ(SendQueued(true, store_), 0);
  SetReportErrorHook(old);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Files(QueueDirectory()).size(), 4u);
  EXPECT_TRUE(Spool().empty());
}

TEST_F(Smtp, QueueFailureLeavesNoEntry) {
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.bodyPath = dir_ / "no-such-body.msg";
  EXPECT_FALSE(QueueMail(mail));
  EXPECT_TRUE(Files(QueueDirectory()).empty());
}
