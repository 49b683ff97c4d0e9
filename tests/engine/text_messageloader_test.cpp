// The one message loader: a news article and a folder item holding the same
// message show the same display lines and keep the same values, and the
// rules where news and mail differ come from the kind alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"
#include "text/messageloader.h"

namespace {

// A plain vector lets EXPECT_EQ compare all display lines at once and print both lists when they
// differ.
std::vector<std::string> Lines(const ArticleText& t) { return {t.textLines.begin(), t.textLines.end()}; }

// CR LF line ends, for the wire and the folder file alike.
std::string Crlf(const std::vector<std::string>& lines) {
  // Every line gets its own CR LF, the last one too; an empty list gives an empty string.
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Holds the two results as values, so they outlive the session and the store that LoadBoth creates
// and drops.
struct Loaded {
  ArticleText news, mail;
};

// Header lines stay within the narrowest width used, as news wraps its
// header lines and mail shows them whole.
// Loads `message` (header and body lines) once as article 1 from a scripted
// news server and once as the only item of a folder file.
Loaded LoadBoth(const std::vector<std::string>& message, const ArticleLoadOptions& options) {
  // Changes the global Settings, so call it only from a MessageLoaderTest, whose TearDown puts
  // them back.
  Loaded out;
  std::string wire;
  // On the wire a lone dot ends the article, so lines starting with a dot are stuffed here. The
  // folder file below gets the same lines unstuffed, and both must still load alike.
  for (const std::string& l : message) wire += StuffDataLine(l) + "\r\n";
  ScriptedPeer peer([&](PeerLink& link) {
    link.Send("200 ready\r\n");
    // Serves commands until ReadLine clears ok; the last branch tests ok so that a failed read is
    // not answered with a 500.
    for (bool ok = true; ok;) {
      std::string cmd = link.ReadLine(&ok);
      if (cmd == "ARTICLE 1") link.Send("220 1 <m@x>\r\n" + wire + ".\r\n");
      else if (cmd == "QUIT") link.Send("205 bye\r\n");
      else if (ok) link.Send("500 what\r\n");
    }
  });
  Settings.nntpHost = peer.HostText();
  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(session.Connect(failure)) << failure;
  auto* group = new NewsGroup{"g", true};
  session.allGroups.Insert(group);
  session.subscribedGroups.Insert(group);
  session.SelectGroup(session.FindSubscribed("g"));
  // The summary is made by hand instead of being fetched; its number 1 has to match the "ARTICLE
  // 1" that the peer answers.
  auto summary = std::make_unique<ArticleSummary>();
  summary->number = 1;
  session.summaries.Insert(std::move(summary));
  session.SelectSummary(0);
  EXPECT_TRUE(session.LoadArticle(options));
  out.news = session.articleText;
  EXPECT_EQ(session.Quit(), "205 bye");

  TempDir dir;
  // The title line gives the name FindFolder looks up, and the "From " line, which has no colon,
  // opens the item ahead of the message's own header.
  WriteFileBytes(dir / "MAIL0001.MFL", "/title Box\r\nFrom a@h Mon Jan  1 10:00:00 2024\r\n" + Crlf(message));
  MailStore store(dir.path());
  store.LoadFolders();
  store.SelectFolder(store.FindFolder("Box"));
  store.ScanFolder();
  store.SelectItem(0);
  // Only these three options reach the folder side; any other that a caller sets would affect the
  // news load alone.
  store.LoadItemText({.wordWrap = options.wordWrap, .fullHeaders = options.fullHeaders, .width = options.width});
  out.mail = store.itemText;
  return out;
}

// Saves the global settings and the error hook around each test, and collects reported errors so
// that a test can demand none.
class MessageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings;
    Settings.timeout = 5;
    // The hook captures this, so TearDown must put the old one back before the fixture is
    // destroyed.
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
  }
  void TearDown() override {
    Settings = saved_;
    SetReportErrorHook(std::move(oldError_));
  }
  std::vector<std::string> errors;

 private:
  SettingsRecord saved_;
  TextHook oldError_;
};

TEST_F(MessageLoaderTest, NewsAndFolderShowTheSameMessageAlike) {
  // 320 bytes: over the 255 of one piece and over both wrap widths, with a run of 300 letters that
  // offers no blank to break at and a tab behind it.
  const std::string longLine = "start " + std::string(300, 'q') + " end\tafter tab";
  struct Case {
    const char* name;
    std::vector<std::string> message;
  };
  const std::vector<Case> cases = {
      {"plain", {"From: Ann <ann@h>", "Subject: the same", "Date: 1 Jan 2024 10:00 GMT",
                 "Message-ID: <1@h>", "X-status: N", "", "first line", ".starts with a dot", "..two dots",
                 longLine, "", "short words of a line that is longer than the eighty columns of the wrap width",
                 "last"}},
      {"mime", {"From: =?UTF-8?Q?J=C3=BCrgen?= <j@h>", "Subject: =?UTF-8?B?R3LDvMOfZQ==?=",
                "Date: 1 Jan 2024 10:00 GMT", "MIME-Version: 1.0",
                "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: quoted-printable",
                "X-status: N", "", "Gr=C3=BC=C3=9Fe aus", "soft=", "break", longLine}},
      {"yenc", {"From: b@h", "Subject: a file", "X-status: N", "", "before",
                "=ybegin line=128 size=3 name=x.bin", "abc", "=yend size=3", "after"}},
  };
  for (const Case& c : cases) {
    // Three runs per message: no wrap, wrap at the default width and wrap at 30.
    for (const ArticleLoadOptions& options :
         {ArticleLoadOptions{}, ArticleLoadOptions{.wordWrap = true}, ArticleLoadOptions{.wordWrap = true, .width = 30}}) {
      SCOPED_TRACE(std::string(c.name) + (options.wordWrap ? " wrap " + std::to_string(options.width) : " cut"));
      Loaded t = LoadBoth(c.message, options);
      // Two empty results would compare equal, so first make sure that something was loaded.
      EXPECT_GT(t.news.textLines.Count(), 4u);
      EXPECT_EQ(Lines(t.news), Lines(t.mail));
      EXPECT_EQ(t.news.from, t.mail.from);
      EXPECT_EQ(t.news.subject, t.mail.subject);
      EXPECT_EQ(t.news.date, t.mail.date);
      EXPECT_EQ(t.news.mime, t.mail.mime);
      EXPECT_EQ(t.news.raw, t.mail.raw);
      EXPECT_EQ(t.news.longestLine, t.mail.longestLine);
    }
  }
  // Checked once, for all nine pairs of loads.
  EXPECT_TRUE(errors.empty());
}

// The lines of a message handed to the loader directly, in 255-byte pieces.
class ListSource : public MessageSource {
 public:
  explicit ListSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Takes one line per call, the empty one between header and body included; whole is uncut, while
  // shown stops at 255 bytes.
  Read HeaderLine(std::string& shown, std::string& whole) override {
    if (next_ >= lines_.size()) return Read::End;
    whole = lines_[next_++];
    shown = whole.substr(0, 255);
    return Read::Line;
  }
  // Hands out a line in pieces and sets complete with the last: 600 bytes come as 255, 255 and 90.
  // An empty line is one empty, complete piece, and 510 bytes end with the second piece, with no
  // empty third.
  Read BodyPiece(std::string& piece, bool& complete) override {
    if (next_ >= lines_.size()) return Read::End;
    const std::string& line = lines_[next_];
    piece = line.substr(at_, 255);
    at_ += piece.size();
    complete = at_ >= line.size();
    if (complete) {
      ++next_;
      at_ = 0;
    }
    return Read::Line;
  }

 private:
  std::vector<std::string> lines_;
  // Both readers share next_, so the body starts where the header stopped; at_ is the offset
  // within the current body line.
  std::size_t next_ = 0, at_ = 0;
};

TEST_F(MessageLoaderTest, KindDecidesHeaderValuesShownLinesAndRot13) {
  const std::vector<std::string> message = {
      "To: me@h",        "Cc: you@h",      "Followup-To: poster", "References: <a@h>",
      "  <b@h>",         "Subject: Hi",    "",                    "Uryyb"};
  ArticleText news, mail;
  // Reading uses a source up, so each load needs its own.
  ListSource newsSource(message), mailSource(message);
  // Both loads get the same options, so any difference below comes from the kind.
  const ArticleLoadOptions options{.fullHeaders = true, .rot13 = true};
  EXPECT_TRUE(LoadMessage(news, newsSource, MessageKind::News, options));
  EXPECT_TRUE(LoadMessage(mail, mailSource, MessageKind::Mail, options));

  // The continuation line's two leading blanks become a single one in the joined value.
  EXPECT_EQ(news.references, "<a@h> <b@h>") << "news unfolds References";
  EXPECT_EQ(mail.references, "<a@h>");
  EXPECT_EQ(news.followupTo, "poster");
  EXPECT_EQ(mail.followupTo, "");
  EXPECT_EQ(news.to, "");
  EXPECT_EQ(mail.to, "me@h");
  EXPECT_EQ(mail.cc, "you@h");
  // With fullHeaders the folded line is still shown as it came, even for news, where the stored
  // value is joined.
  const std::vector<std::string> header = {"To: me@h", "Cc: you@h", "Followup-To: poster",
                                           "References: <a@h>", "  <b@h>", "Subject: Hi"};
  std::vector<std::string> newsLines = header, mailLines = header;
  newsLines.insert(newsLines.end(), {"", "", "Hello"});  // the empty line shown, then the body's own
  mailLines.insert(mailLines.end(), {"", "Uryyb"});      // mail is never rotated
  EXPECT_EQ(Lines(news), newsLines);
  EXPECT_EQ(Lines(mail), mailLines);
}

}  // namespace
