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

#include "base/prompts.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/socket.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

// Lists a directory, leaving out just "." and "..", so other dot files do appear. A directory that
// cannot be opened gives an empty list, which is why tests can check a queue directory for
// emptiness without knowing whether it exists. With a suffix, the name must be longer than the
// suffix itself: "7.eml" matches ".eml", a file called ".eml" does not.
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
    // A name counts as a sequence number if it starts with decimal digits followed directly by a
    // dot: "12.eml" gives 12. A name such as "0000001A.bdy" stops at the "A" and gives -1, as do
    // names without a leading digit and names of digits alone.
    std::size_t digits = n.find_first_not_of("0123456789");
    return digits > 0 && digits != std::string::npos && n[digits] == '.' ? std::stol(n) : -1L;
  };
  // Comparing numbers puts "9.eml" before "10.eml", which text order would swap. Equal numbers
  // fall back to the text, so "7.eml" comes before "7.env", and a queue entry's ".bdy" before its
  // ".ctl". The tests index into these lists and rely on that order.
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
  // Installed for as long as the object lives; the destructor puts the previous prompter back, so
  // no dangling pointer stays behind when the fixture goes away.
  ScriptedPrompts() { old = SetPrompter(this); }
  ~ScriptedPrompts() override { SetPrompter(old); }
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    // A box with nothing but an OK button gets Ok whatever `answer` holds; `answer` decides the
    // boxes that offer a choice.
    return buttons == Buttons::Ok ? Answer::Ok : answer;
  }
  // A request for typed text is treated as cancelled and is not recorded in `shown`.
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// One accepted message as the server wrote it: `env` holds the envelope commands, one per line,
// and `eml` the message bytes after the server has taken off the dot stuffing.
struct Stored {
  std::string env;
  std::string eml;
};

// Fixture for sending to the real test server. The spool belongs to the server and outlives a
// test, while the mail directory, the store and the prompter are made anew for each one.
class Smtp : public ::testing::Test {
 protected:
  // The spool is emptied first because tests count its files and take messages by index. MailDir
  // has to point at the temporary directory before the folders are loaded and the standard ones
  // made. The user, site and full name set here reappear in the expected From headers and
  // envelopes.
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
  // An ASSERT that fails between NetworkStart and NetworkStop leaves the test early. Stopping the
  // network here keeps that from carrying over into a later test, where SubmitMail would then send
  // instead of queueing.
  void TearDown() override { NetworkStopAll(); }

  // Pairs each "<seq>.eml" with its "<seq>.env" by swapping the four-character ending. The result
  // is in sequence order, so a second message sent without emptying the spool is found at index 1.
  std::vector<Stored> Spool() {
    std::vector<Stored> out;
    for (auto& n : Files(spool_, ".eml"))
      out.push_back({ReadFileBytes(spool_ + n.substr(0, n.size() - 4) + ".env"), ReadFileBytes(spool_ + n)});
    return out;
  }
  // There is one body file, and a further call overwrites it. A message must therefore have been
  // sent or queued before the next call; QueueMail takes its own copy of the text.
  std::string Body(const std::string& text) {
    WriteFileBytes(dir_ / "post.msg", text);
    return dir_ / "post.msg";
  }
  // Raw bytes of the folder file, separator lines included. The folder has to exist, since a
  // failed lookup would be used as an index.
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
  // The search needs a line end before the name, so the very first header of a message is not
  // found. It is case-sensitive and takes the first match.
  std::size_t at = eml.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // Skips the line end, the name and the colon with its blank: 2 + 4 + 2 = 8 characters for
  // "Date".
  at += name.size() + 4;
  return eml.substr(at, eml.find("\r\n", at) - at);
}

// The encoded lines between the cut marks of each stored message, joined.
std::string EncodedLines(const std::vector<Stored>& messages, std::size_t from, std::size_t to = SIZE_MAX) {
  // The range is half open: `from` is included, `to` is not. A message in the range without cut
  // marks fails the test, so callers start at index 1 when the first message holds just the text.
  std::string out;
  for (std::size_t i = from; i < messages.size() && i < to; ++i) {
    const std::string& eml = messages[i].eml;
    std::size_t begin = eml.find("BEGIN--cut here--cut here----\r\n");
    std::size_t end = eml.find("END--cut here--cut here----\r\n");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    // 31 is the length of the BEGIN mark searched for above: 29 characters and its line end. From
    // there up to the END mark are the encoded lines alone.
    begin += 31;
    out += eml.substr(begin, end - begin);
  }
  return out;
}

// A fixed seed makes the bytes the same on each run, so a failure can be repeated. The shift takes
// higher bits of the generator's state, because the low bits of such a generator repeat after
// short periods. Unsigned arithmetic wraps by definition, so the multiplication cannot overflow in
// an undefined way.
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
                         "Subject: Hello there\r\nDate: " + date + "\r\ncc: Cy Name <cy@z.org>\r\nMessage-ID: " + id +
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

  // The folder's status line stays home (in any letter case, with its
  // continuation); the same words in the body stay.
  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  mail.bodyPath = Body("From: Orig Sender <orig@h.org>\r\nX-status: R\r\nSubject: old\r\nx-STATUS: F\r\n\tmore\r\n"
                       "X-statuses: kept\r\n\r\ntext\r\nX-status: in the body\r\n");
  ASSERT_TRUE(SendMail(mail, store_));
  stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].eml, "From: Orig Sender <orig@h.org>\r\nSubject: old\r\nX-statuses: kept\r\n\r\ntext\r\n"
                           "X-status: in the body\r\n");
  EXPECT_FALSE(FileExists(dir_ / "mime.bdy"));
}

// The failure must name the stage that refused, the recipient or the message, and pass on the
// server's reply.
TEST_F(Smtp, RefusalsFailWithoutCopy) {
  const struct {
    std::string to, why;
  } cases[] = {
      {"refuse.me@x.org", "The server refused the recipient <refuse.me@x.org>: 550 5.1.1 Recipient refused"},
      {"ok@x.org, rejectdata@x.org", "The server refused the message: 554 5.7.1 Message refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    prompts_.shown.clear();
    OutgoingMail mail;
    mail.to = c.to;
    mail.subject = "s";
    mail.bodyPath = Body("b\r\n");
    // Taken before the attempt: a refused message must leave "Outgoing Mail" exactly as it was.
    std::string before = Outgoing();
    EXPECT_FALSE(SendMail(mail, store_));
    EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Mail failed to be transmitted.\n\n" + c.why});
    EXPECT_EQ(Outgoing(), before);
    EXPECT_TRUE(Spool().empty());
  }
  // A missing body abandons the message before its end.
  OutgoingMail mail;
  mail.to = "ok@x.org";
  mail.bodyPath = dir_ / "missing.msg";
  EXPECT_FALSE(SendMail(mail, store_));
  // Had the end of data been sent in spite of the missing body, the server would have stored an
  // empty message here.
  EXPECT_TRUE(Spool().empty());
}

// A text and its encoded attachment go out as one message up to 900 lines together; beyond that
// the text goes alone and the attachment follows in parts of at most 950 encoded lines.
TEST_F(Smtp, AttachmentsInlineAndInParts) {
  std::string file40 = dir_ / "data40.bin", file100 = dir_ / "data100.bin";
  std::string bytes40 = RandomBytes(40000), bytes100 = RandomBytes(100000);
  WriteFileBytes(file40, bytes40);
  WriteFileBytes(file100, bytes100);
  // Decodes with the system's uudecode, an independent check of the encoder. The bytes are
  // compared inside EXPECT_TRUE so that a failure does not print the whole binary.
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
  // uuencode puts 45 bytes on a line: 40000 bytes need 889 lines, and the begin line, the
  // zero-length line and the end line make 892.
  mail.bodyPath = body(8);  // 8 + 892 = 900 lines: one message
  ASSERT_TRUE(SendMail(mail, store_));
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].eml.find("line 7\r\nUUENCODED by Kestrel\r\n\r\nBEGIN--cut here"), std::string::npos);
  decode(EncodedLines(stored, 0), bytes40);
  // The copy in the folder has the text but not the encoded attachment.
  EXPECT_EQ(Outgoing().find("UUENCODED"), std::string::npos);

  // Emptied between the steps, so that the indexes into the spool start at 0 again.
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
  // The nine-line body stays in use. 100000 bytes give 2223 data lines and 3 framing lines, 2226
  // in all, so the text and three parts make four messages.
  mail.attachmentPath = file100;
  mail.cc = "c@x.org";
  ASSERT_TRUE(SendMail(mail, store_));
  stored = Spool();
  ASSERT_EQ(stored.size(), 4u);
  std::set<std::string> ids;
  // 2226 lines are cut as 950 + 950 + 326. The last part takes what remains.
  const long partLines[] = {950, 950, 326};
  for (int p = 1; p <= 3; ++p) {
    const std::string& eml = stored[static_cast<std::size_t>(p)].eml;
    EXPECT_EQ(HeaderValue(eml, "Subject"), "Files (part " + std::to_string(p) + " of 3)");
    EXPECT_EQ(stored[static_cast<std::size_t>(p)].env, stored[0].env);
    EXPECT_EQ(HeaderValue(eml, "cc"), "c@x.org");
    ids.insert(HeaderValue(eml, "Message-ID"));
    // The range p to p + 1 picks a single message, so the lines of this part alone are counted.
    std::string section = EncodedLines(stored, static_cast<std::size_t>(p), static_cast<std::size_t>(p) + 1);
    EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), partLines[p - 1]);
  }
  ids.insert(HeaderValue(stored[0].eml, "Message-ID"));
  // A set drops duplicates, so a size of 4 shows that the text and the three parts have different
  // Message-IDs.
  EXPECT_EQ(ids.size(), 4u);
  // Joined in order, the parts must decode to the original, which shows that no line is lost or
  // repeated where they are cut.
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
  // The path ends in a slash, so file names can be appended to it directly.
  std::string deep = dir_ / (std::string(100, 'd') + "/");
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  WriteFileBytes(deep + "body.txt", "long path body\r\n");
  // 450 bytes are ten full lines of 45. With the framing and the body they stay far below 900, so
  // one message is expected.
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
  // A directory in place of the folder file cannot be opened for appending, even by root, whom
  // permission bits would not stop.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.bodyPath = Body("b\r\n");
  ASSERT_TRUE(QueueMail(mail));
  // The server has accepted the message, so it counts as sent and must leave the queue; keeping it
  // for the missing copy would deliver it twice.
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
  // True when the flags could be read and then set with the immutable bit added; the comma
  // expression changes `flags` before the second call uses it. Setting the bit needs a privilege
  // that ordinary users lack.
  bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  // The fallback for an ordinary user or a file system without such flags: mode 0400 refuses
  // writing to its owner, though not to root.
  if (!immutable) ::chmod(log.c_str(), 0400);
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.subject = "new";
  mail.bodyPath = Body("b\r\n");
  std::string before = Outgoing();
  bool sent = SendMail(mail, store_);
  // The flag has to come off before the test ends, as an immutable file cannot be removed with the
  // temporary directory. For the same reason no ASSERT stands between setting and clearing it.
  if (immutable) {
    fd = ::open(log.c_str(), O_RDONLY);
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(Spool().size(), 1u);
  // Copying the stale log would have added the earlier message to the folder as if it were this
  // one.
  EXPECT_EQ(Outgoing(), before);
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Error saving mail to folder."});
}

TEST_F(Smtp, QueueWhileOfflineThenSend) {
  // SubmitMail chooses by this state: it queues while the network layer is not in use and sends at
  // once when it is.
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
  // An entry is two files with the same eight hex digits: the body in ".bdy" and the control file
  // in ".ctl". The body sorts first, so the control file's name is built from queue[0].
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_TRUE(std::regex_match(queue[0], std::regex("[0-9A-F]{8}\\.bdy")));
  std::string ctl = QueueDirectory() + queue[0].substr(0, 8) + ".ctl";
  // One field per line. The two blank lines are the sender text and the attachment, which this
  // mail leaves empty; the 1 is the request for a signature and the 0 means that it is not a
  // bounce.
  EXPECT_EQ(ReadFileBytes(ctl), "\r\na@x.org\r\nQueued one\r\nc@x.org\r\n\r\n1\r\n0\r\n");
  // The body is queued without dot stuffing. The dots are added at sending; stuffing here as well
  // would double them.
  EXPECT_EQ(ReadFileBytes(QueueDirectory() + queue[0]), "queued body\r\n.dot\r\n");

  // Answering No sends nothing and keeps the entry, as the second question with the same count
  // shows.
  prompts_.answer = Answer::No;
  EXPECT_EQ(RunQueueCommand(store_), 0);
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Kestrel Mail|There is one queued mail message.  Send it?"});
  prompts_.shown.clear();
  prompts_.answer = Answer::Yes;
  // On adds 1 and off adds 10, so one call of each gives 11. A missing off would leave 1, a second
  // on would give 12.
  int busy = 0;
  EXPECT_EQ(RunQueueCommand(store_, [&](bool on) { busy += on ? 1 : 10; }), 1);
  EXPECT_EQ(busy, 11);
  // Were the network still in use after the run, the next SubmitMail would send at once instead of
  // queueing.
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
  // The message from the queue and the one just sent directly.
  EXPECT_EQ(Spool().size(), 2u);
  EXPECT_TRUE(Files(QueueDirectory()).empty());
}

// A message the server refuses for good (5xx) is reported and kept aside
// with its body, and the rest of the queue goes out; one that may pass (a
// 4xx reply) stops the run with everything after it still queued.
TEST_F(Smtp, QueueSetsRefusedAsideAndStopsAtPassingFailures) {
  auto queue = [&](const std::string& to, const std::string& subject) {
    OutgoingMail mail;
    mail.to = to;
    mail.subject = subject;
    mail.bodyPath = Body(subject + " body\r\n");
    ASSERT_TRUE(QueueMail(mail));
  };
  queue("refuse@x.org", "one");
  queue("fine@x.org", "two");
  EXPECT_EQ(SendQueued(false, store_), 2);
  EXPECT_EQ(RunQueueCommand(store_), 1);
  EXPECT_EQ(prompts_.shown,
            (std::vector<std::string>{"Kestrel Mail|There are 2 queued mail messages.  Send them?",
                                      "Kestrel Mail|The queued message \"one\" to refuse@x.org cannot be sent.\n\n"
                                      "The server refused the recipient <refuse@x.org>: 550 5.1.1 Recipient refused"
                                      "\n\nIt is kept under \"Refused Mail\" in the mail window, to be changed "
                                      "and sent again; the other messages are sent.",
                                      "Kestrel Mail|1 queued message(s) sent."}));
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].eml.find("two body"), std::string::npos);
  EXPECT_EQ(SendQueued(false, store_), 0);
  auto kept = Files(RefusedDirectory());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(ReadFileBytes(RefusedDirectory() + kept[0]), "one body\r\n");
  EXPECT_NE(ReadFileBytes(RefusedDirectory() + kept[1]).find("refuse@x.org"), std::string::npos);

  // A 4xx refusal stops the run; a damaged control file is set aside.
  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  prompts_.shown.clear();
  queue("fullafter0@x.org", "busy");
  queue("fine@x.org", "three");
  EXPECT_EQ(SendQueued(true, store_), 0);
  EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Mail failed to be transmitted.\n\n"
                                                     "The server refused the message: 452 4.5.3 Too many messages"});
  EXPECT_EQ(SendQueued(false, store_), 2);
  EXPECT_TRUE(Spool().empty());
  auto ctls = Files(QueueDirectory(), ".ctl");
  ASSERT_EQ(ctls.size(), 2u);
  WriteFileBytes(QueueDirectory() + ctls[0], "\r\nfullafter0@x.org\r\nbusy\r\n");
  prompts_.shown.clear();
  EXPECT_EQ(SendQueued(true, store_), 1);
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_NE(prompts_.shown[0].find("Its control file is damaged."), std::string::npos) << prompts_.shown[0];
  EXPECT_EQ(Files(RefusedDirectory()).size(), 4u);
  EXPECT_EQ(Spool().size(), 1u);
  // The parked messages as the mail window lists them (the damaged one
  // left out), one taken out again.
  {
    std::vector<RefusedMessage> parked = RefusedMessages();
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].mail.to, "refuse@x.org");
    EXPECT_EQ(parked[0].mail.subject, "one");
    EXPECT_FALSE(parked[0].when.empty());
    std::vector<std::string> body;
    ASSERT_TRUE(ReadRefusedBody(parked[0], body));
    EXPECT_EQ(body, std::vector<std::string>{"one body"});
    EXPECT_FALSE(RemoveRefused("../" + parked[0].name));
    EXPECT_TRUE(RemoveRefused(parked[0].name));
    EXPECT_TRUE(RefusedMessages().empty());
    EXPECT_EQ(Files(RefusedDirectory()).size(), 2u);
  }
}

// Every typed recipient is sent to, or nothing is sent and the failure
// names the one that could not be read. Groups and quoted commas are read
// as RFC 5322 has them.
TEST_F(Smtp, EveryRecipientIsSentToOrNamed) {
  const struct {
    // `rcpts` is the expected envelope and `bad` the piece to be named in the failure; an empty
    // `bad` marks a list that must be sent. An open quote takes in the commas after it, so the
    // piece named runs to the end of the text. An unquoted comma separates, which leaves "Smith"
    // alone. An empty group adds no recipient, and a comment in brackets is skipped.
    std::string to, rcpts, bad;
  } cases[] = {
      {"a@x.test, \"Bob <b@y.test>, c@z.test", "", "\"Bob <b@y.test>, c@z.test"},
      {"a@x.test (note, c@z.test", "", "a@x.test (note, c@z.test"},
      {"Smith, John <js@y.test>", "", "Smith"},
      {"a@x.test, Bob <b@y.test", "", "Bob <b@y.test"},
      // Two addresses without a comma between them: neither is dropped.
      {"<a@x.test> <b@y.test>, c@z.test", "", "<a@x.test> <b@y.test>"},
      {"Bob <b@y.test> c@z.test", "", "Bob <b@y.test> c@z.test"},
      {"friends: a@x.test, b@y.test;", "RCPT TO:<a@x.test>\nRCPT TO:<b@y.test>\n", ""},
      {"\"Smith, John\" <js@y.test>, undisclosed-recipients:;, (c) c@z.test",
       "RCPT TO:<js@y.test>\nRCPT TO:<c@z.test>\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
    prompts_.shown.clear();
    OutgoingMail mail;
    mail.to = c.to;
    mail.bodyPath = Body("b\r\n");
    bool sent = SendMail(mail, store_);
    auto stored = Spool();
    if (c.bad.empty()) {
      EXPECT_TRUE(sent);
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].env, "HELO localhost\nMAIL FROM:<u@example.org>\n" + c.rcpts);
      // The header keeps the text as typed, group names and comments included, while the envelope
      // has the bare addresses.
      EXPECT_NE(stored[0].eml.find("To: " + c.to + "\r\n"), std::string::npos);
    } else {
      EXPECT_FALSE(sent);
      EXPECT_TRUE(stored.empty());
      EXPECT_EQ(prompts_.shown, std::vector<std::string>{"Mail Article|Mail failed to be transmitted.\n\n"
                                                         "The recipient \"" + c.bad + "\" is not a mail address."});
    }
  }

  // A queued To far longer than a line: kept whole, every recipient gets
  // it, and the header is folded after commas.
  std::string to;
  // Builds 2440 characters: 9 entries of 37, 51 of 39 and 59 separators of 2.
  for (int i = 1; i <= 60; ++i) to += (i > 1 ? ", " : "") + ("Person " + std::to_string(i) + " <person" +
                                                             std::to_string(i) + "@recipients.example>");
  ASSERT_GT(to.size(), 2000u);
  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  OutgoingMail mail;
  mail.to = to;
  mail.subject = "many";
  mail.bodyPath = Body("b\r\n");
  ASSERT_TRUE(QueueMail(mail));
  EXPECT_EQ(SendQueued(true, store_), 1);
  auto stored = Spool();
  ASSERT_EQ(stored.size(), 1u);
  // The HELO line, the MAIL FROM line and 60 recipients.
  EXPECT_EQ(std::count(stored[0].env.begin(), stored[0].env.end(), '\n'), 62);
  EXPECT_NE(stored[0].env.find("RCPT TO:<person60@recipients.example>\n"), std::string::npos);
  std::string header = stored[0].eml.substr(0, stored[0].eml.find("\r\nFrom: "));
  // A fold is a line end put before an existing blank. Taking the line ends out must give back the
  // typed text, so folding may neither add nor drop a character.
  std::string unfolded = std::regex_replace(header, std::regex("\r\n "), " ");
  EXPECT_EQ(unfolded, "To: " + to);
  std::size_t start = 0;
  for (std::size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_LE(end - start, 998u);
}

// The third of four messages (the text and a three-part attachment) is
// refused with 452: a later send goes on with the parts the server does
// not have, both from the queue (what was accepted is kept in the control
// file) and from the composer (in the record it keeps between attempts).
TEST_F(Smtp, ResumesAfterWhatTheServerAccepted) {
  // 2226 encoded lines, too many to go with the text, so the message becomes the text and three
  // parts.
  const std::string file = dir_ / "data100.bin";
  const std::string bytes = RandomBytes(100000);
  WriteFileBytes(file, bytes);
  OutgoingMail mail;
  mail.to = "fullafter2@x.org";
  mail.subject = "Parts";
  mail.attachmentPath = file;
  mail.bodyPath = Body("the text\r\n");
  // The order of the subjects shows that no message was repeated or left out across the attempts.
  // Decoding shows that a resumed send cuts the attachment at the same lines as the first attempt
  // did.
  auto check = [&](const std::vector<Stored>& stored) {
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(HeaderValue(stored[0].eml, "Subject"), "Parts");
    for (int p = 1; p <= 3; ++p)
      EXPECT_EQ(HeaderValue(stored[static_cast<std::size_t>(p)].eml, "Subject"),
                "Parts (part " + std::to_string(p) + " of 3)");
    std::string in = dir_ / "enc.uu", out = dir_ / "dec.bin";
    WriteFileBytes(in, EncodedLines(stored, 1));
    ASSERT_EQ(std::system(("uudecode -o " + out + " " + in).c_str()), 0);
    EXPECT_TRUE(ReadFileBytes(out) == bytes);
  };

  // From the queue.
  ASSERT_TRUE(QueueMail(mail));
  EXPECT_EQ(SendQueued(true, store_), 0);
  // The text and part 1, accepted before the 452.
  EXPECT_EQ(Spool().size(), 2u);
  auto ctls = Files(QueueDirectory(), ".ctl");
  ASSERT_EQ(ctls.size(), 1u);
  // After the two flags comes the progress: 2 messages accepted and 1 line of body text, the same
  // pair that SendProgress holds below.
  EXPECT_TRUE(ReadFileBytes(QueueDirectory() + ctls[0]).ends_with("\r\n0\r\n0\r\n2 1\r\n"));
  // Parts 2 and 3 are left, and two messages are within what the server takes for this address.
  EXPECT_EQ(SendQueued(true, store_), 1);
  check(Spool());
  EXPECT_EQ(std::count(prompts_.shown.begin(), prompts_.shown.end(), "Mail Article|Error saving mail to folder."), 0);
  // One copy of the text in "Outgoing Mail".
  std::string copy = Outgoing();
  // Equal first and last positions mean a single occurrence. They would also be equal if the text
  // were absent, which the next check rules out.
  EXPECT_EQ(copy.find("the text"), copy.rfind("the text"));
  EXPECT_NE(copy.find("the text"), std::string::npos);

  // From the composer; its second Send has the network layer no more and
  // queues the message with what the server has of it.
  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  SendProgress progress;
  // With the network in use, SubmitMail sends directly and fails at the third message, leaving its
  // count in `progress`. After NetworkStop the same call queues instead, and the entry takes over
  // that count.
  NetworkStart();
  EXPECT_FALSE(SubmitMail(mail, store_, {}, &progress));
  NetworkStop();
  EXPECT_EQ(progress.accepted, 2);
  EXPECT_EQ(progress.bodyLines, 1);
  ASSERT_TRUE(SubmitMail(mail, store_, {}, &progress));
  EXPECT_EQ(SendQueued(true, store_), 1);
  check(Spool());

  // And straight again with the record.
  for (auto& n : Files(spool_)) ::unlink((spool_ + n).c_str());
  // A fresh record is needed: one that still counts accepted messages would make the send skip
  // those the emptied spool no longer has.
  progress = SendProgress{};
  EXPECT_FALSE(SendMail(mail, store_, &progress));
  EXPECT_TRUE(SendMail(mail, store_, &progress));
  check(Spool());
  // The finished record makes a further send succeed without sending, so an attempt repeated after
  // success delivers nothing twice.
  EXPECT_TRUE(SendMail(mail, store_, &progress)) << "nothing is left to send";
  EXPECT_EQ(Spool().size(), 4u);
}

// The body cannot be copied, so neither a control file nor a partial body may stay behind for a
// later run to pick up.
TEST_F(Smtp, QueueFailureLeavesNoEntry) {
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.bodyPath = dir_ / "no-such-body.msg";
  EXPECT_FALSE(QueueMail(mail));
  EXPECT_TRUE(Files(QueueDirectory()).empty());
}

// A server that falls silent after the end of data: the reply is waited for
// once (the time-out), then the connection is closed at once, without a
// second wait.
TEST(SmtpScripted, StalledServerIsNotWaitedForTwice) {
  TempDir dir;
  MailDir = dir.path();
  Settings.timeout = 2;
  bool closedAtOnce = false;
  ScriptedPeer peer([&](PeerLink& link) {
    link.Send("220 ready\r\n");
    for (const char* reply : {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
      link.ReadLine();
      link.Send(reply);
    }
    bool ok = true;
    while (ok && link.ReadLine(&ok) != ".") {
    }
    // Silence; the client gives up on the reply and closes the connection
    // at once: a reply that came late could only be out of step.
    closedAtOnce = link.WaitForClose(4000);
  }, 1, 20000);
  Settings.smtpHost = peer.HostText();
  MailStore store(dir.path());
  store.EnsureStandardFolders();
  WriteFileBytes(dir / "post.msg", "body\r\n");
  OutgoingMail mail;
  mail.to = "a@x.org";
  mail.bodyPath = dir / "post.msg";
  ScriptedPrompter prompts;
  Prompter* old = SetPrompter(&prompts);
  EXPECT_FALSE(SendMail(mail, store));
  SetPrompter(old);
  peer.Join();
  Settings.timeout = 600;
  EXPECT_TRUE(closedAtOnce) << "the client waited for the reply to QUIT";
}
