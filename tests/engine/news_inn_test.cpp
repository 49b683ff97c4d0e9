// The news engine against the harness's INN: logins, group lists, scans by
// XOVER and XHDR, articles, posting with attachments and cancelling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/prompts.h"
#include "app/settings.h"
#include "app/textfile.h"
#include "mail/mailstore.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
#include "news/messageid.h"
#include "news/post.h"
#include "news/session.h"
#include "support/testsupport.h"
#include "text/dates.h"
#include "text/replies.h"
#include "text/uudecode.h"
#include "text/uuencode.h"

namespace {

std::string Unique() {
  static int n = 0;
  return std::to_string(getpid()) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "." +
         std::to_string(++n);
}

class NewsInn : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings;
    savedMailDir_ = MailDir;
    MailDir = dir.path();
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    host_ = RequireEnv("KESTREL_NNTP_HOST");
    port_ = RequireEnv("KESTREL_NNTP_PORT");
    Settings.nntpHost = host_ + ":" + port_;
    // Parallel test processes each count Message-IDs from 1 in their own
    // directory: the user name keeps their IDs apart.
    Settings.user = "tester" + std::to_string(getpid());
    Settings.site = "kestrel.test";
    Settings.fullname = "Test Poster";
    Settings.timeout = 30;
    session = std::make_unique<NntpSession>(connection);
    oldPrompter_ = SetPrompter(&prompter);
  }
  void TearDown() override {
    if (connection.IsConnected()) session->Quit();
    session.reset();
    SetPrompter(oldPrompter_);
    SetReportErrorHook(oldError_);
    Settings = saved_;
    MailDir = savedMailDir_;
  }
  void Connect() {
    std::string failure;
    ASSERT_TRUE(session->Connect(failure)) << failure;
  }
  // Subscribes (creating it when unknown) and selects the group.
  NewsGroup& Open(const std::string& name) {
    if (!session->allGroups.Find(name)) session->allGroups.Insert(new NewsGroup{name});
    session->SetSubscribed(name, true);
    session->SelectGroup(session->FindSubscribed(name));
    return *session->currentGroup;
  }
  // Scans the group from scratch and returns the index of the summary with
  // this subject, or -1.
  int FindBySubject(const std::string& group, const std::string& subject) {
    NewsGroup& g = Open(group);
    g.readState.reset();
    session->SelectGroup(session->FindSubscribed(group));
    session->ScanGroup();
    for (std::size_t i = 0; i < session->summaries.Count(); ++i)
      if (session->summaries.At(i).subject == subject) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> Lines(const ArticleText& t) {
    return std::vector<std::string>(t.textLines.begin(), t.textLines.end());
  }
  std::string Post(const std::string& subject, const std::vector<std::string>& body,
                   const std::string& attachment = "", const std::string& references = "") {
    std::ofstream(dir / "body.txt", std::ios::binary) << [&] {
      std::string all;
      for (const auto& l : body) all += l + "\n";
      return all;
    }();
    PostHeader h;
    h.newsgroups = "test.post";
    h.subject = subject;
    h.references = references;
    return PostArticle(h, dir / "body.txt", attachment, *session);
  }

  TempDir dir;
  LineConnection connection;
  std::unique_ptr<NntpSession> session;
  std::vector<std::string> errors;
  ScriptedPrompter prompter;
  std::string host_, port_;

 private:
  SettingsRecord saved_;
  std::string savedMailDir_;
  TextHook oldError_;
  Prompter* oldPrompter_ = nullptr;
};

TEST_F(NewsInn, LoginsOnBothPorts) {
  Connect();
  EXPECT_EQ(session->Quit().substr(0, 3), "205");
  std::string authHost = host_ + ":" + RequireEnv("KESTREL_NNTP_AUTH_PORT");
  struct Case {
    std::string user, pass;
    bool ok;
    std::string failurePrefix;
  } cases[] = {
      {RequireEnv("KESTREL_NNTP_USER"), RequireEnv("KESTREL_NNTP_PASS"), true, "200"},
      {RequireEnv("KESTREL_NNTP_USER"), "wrong-password", false, "481"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    Settings.nntpHost = authHost;
    Settings.nntpUsername = c.user;
    Settings.nntpPassword = c.pass;
    std::string failure;
    EXPECT_EQ(session->Connect(failure), c.ok);
    EXPECT_EQ(failure.substr(0, 3), c.failurePrefix);
    EXPECT_EQ(failure.find(c.pass), std::string::npos);
    if (c.ok) {
      Open("test.small");
      session->ScanGroup();
      EXPECT_EQ(session->summaries.Count(), 40u);
    }
    session->Quit();
  }
  // The login port without a login: connected, but commands are refused.
  Settings.nntpUsername.clear();
  Connect();
  errors.clear();
  Open("test.small");
  session->ScanGroup();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].substr(0, 3), "480");
}

TEST_F(NewsInn, GroupListAndNewGroups) {
  Connect();
  session->FetchGroupList();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(session->groupListLoaded);
  EXPECT_GT(session->allGroups.Count(), 200u);
  EXPECT_NE(session->allGroups.Find("test.big"), nullptr);
  EXPECT_EQ(session->groupListDate, TodayYymmddGmt());
  session->SaveGroupList(MailDir + "NEWS.GRP");
  std::vector<std::string> file;
  ASSERT_TRUE(ReadAllLines(MailDir + "NEWS.GRP", file));
  EXPECT_EQ(file[0], std::to_string(TodayYymmddGmt()));
  EXPECT_EQ(file.size(), session->allGroups.Count() + 1);

  // A group created now is found by NEWGROUPS with today's date.
  std::string name = "test.new" + std::to_string(getpid()) + "x" +
                     std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
  std::string innDir = RequireEnv("KESTREL_INN_DIR");
  std::string runDir = innDir.substr(0, innDir.rfind('/'));
  std::string cmd = KESTREL_SOURCE_DIR "/scripts/servers newgroup " + runDir + " " + name + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::size_t before = session->allGroups.Count();
  EXPECT_TRUE(session->FetchNewGroups());
  ASSERT_NE(session->allGroups.Find(name), nullptr);
  EXPECT_TRUE(session->allGroups.Find(name)->isNew);
  EXPECT_FALSE(session->allGroups.Find("test.big")->isNew);
  EXPECT_EQ(session->allGroups.Count(), before + 1);
  EXPECT_FALSE(session->FetchNewGroups()) << "known groups are not added again";
  EXPECT_TRUE(errors.empty());
}

TEST_F(NewsInn, ScanBigGroupByOverviewAndMarkCrossPosts) {
  Connect();
  Open("test.other");
  NewsGroup& big = Open("test.big");
  session->ScanGroup();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(session->overviewSupported);
  EXPECT_EQ(session->summaries.Count(), 16000u);
  EXPECT_EQ(big.readState->readTo, 16000);
  bool longSubject = false;
  int crossPosted = -1;
  for (std::size_t i = 0; i < session->summaries.Count(); ++i) {
    const ArticleSummary& s = session->summaries.At(i);
    longSubject |= s.subject.size() == 255;
    EXPECT_FALSE(s.author.empty());
    EXPECT_LE(s.subject.size(), 255u);
  }
  EXPECT_TRUE(longSubject);
  // Find a cross-posted article by its Xref and mark it.
  for (int i = 0; i < 200 && crossPosted < 0; ++i) {
    std::string r = Command(connection, "XHDR XREF " + std::to_string(session->summaries.At(i).number));
    std::string line;
    bool more = true;
    while (more && ReadDataLine(connection, line)) {
      if (line == ".") break;
      if (line.find("test.other:") != std::string::npos) crossPosted = i;
    }
  }
  ASSERT_GE(crossPosted, 0) << "test.big holds cross-posts to test.other";
  NewsGroup& other = *session->allGroups.Find("test.other");
  other.State().readTo = 0;
  session->MarkWithXref(crossPosted, true);
  EXPECT_TRUE(session->IsSummaryRead(crossPosted));
  EXPECT_GT(other.readState->readTo, 0) << "marked in the other subscribed group";
}

TEST_F(NewsInn, HeaderScanMatchesOverviewScan) {
  Connect();
  // XHDR LINES answers "(none)" for an article without a Lines header where
  // the overview counts its lines: such lines are compared as empty.
  std::vector<std::string> lines;
  auto scan = [&](const std::string& group, bool overview, bool batching) {
    session->overviewProbePending = false;
    session->overviewSupported = overview;
    Settings.batching = batching;
    NewsGroup& g = Open(group);
    g.readState.reset();
    session->SelectGroup(session->FindSubscribed(group));
    session->summaries.sortMode = kSortUnsorted;
    session->ScanGroup();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < session->summaries.Count(); ++i) {
      const ArticleSummary& s = session->summaries.At(i);
      out.push_back(std::to_string(s.number) + "|" + s.subject + "|" + s.author + "|" + s.date);
      lines.push_back(s.lines);
    }
    return out;
  };
  std::vector<std::string> byOverview = scan("test.other", true, true);
  std::vector<std::string> overviewLines = lines;
  EXPECT_EQ(byOverview.size(), 1600u);
  lines.clear();
  EXPECT_EQ(scan("test.other", false, true), byOverview);
  std::size_t withoutLines = 0;
  for (std::size_t i = 0; i < lines.size() && i < overviewLines.size(); ++i) {
    if (lines[i].empty()) ++withoutLines;
    else EXPECT_EQ(lines[i], overviewLines[i]);
  }
  EXPECT_GT(withoutLines, 0u);
  EXPECT_LT(withoutLines, lines.size());
  lines.clear();
  std::vector<std::string> small = scan("test.small", true, true);
  lines.clear();
  EXPECT_EQ(scan("test.small", false, false), small);
  EXPECT_TRUE(errors.empty());
}

TEST_F(NewsInn, PostFollowUpReadBackAndFileCopy) {
  Connect();
  std::string subject = "kestrel post " + Unique();
  WriteFileBytes(dir / "sig.txt", "-- \nTest Poster\n");
  Settings.signame = dir / "sig.txt";
  Settings.organization = "Kestrel Testing";
  std::string before = NewMessageId();
  std::vector<std::string> body{"First line", ".", "..two dots", "", "\tTabbed"};
  EXPECT_EQ(Post(subject, body), "");
  EXPECT_TRUE(errors.empty());
  // The log holds what was sent, dot-stuffed.
  std::string log = ReadFileBytes(MailDir + "news.log");
  EXPECT_NE(log.find("Path: "), std::string::npos);
  EXPECT_NE(log.find("\r\nLines: 7\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\n..\r\n...two dots\r\n"), std::string::npos);
  EXPECT_NE(log.find("From: " + Settings.user + "@kestrel.test (Test Poster)\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Keywords:"), std::string::npos);
  // The counter went up by two: one for the test, one for the post.
  std::vector<std::string> id;
  ASSERT_TRUE(ReadAllLines(MailDir + "NEWS.ID", id));
  EXPECT_EQ(before.find("<" + Settings.user + ".1."), 0u);
  EXPECT_EQ(id[0], "2");

  int index = FindBySubject("test.post", subject);
  ASSERT_GE(index, 0);
  session->SelectSummary(index);
  session->LoadArticle(false, false, false, 80);
  const ArticleText& t = session->articleText;
  EXPECT_EQ(t.subject, subject);
  EXPECT_EQ(t.from, Settings.user + "@kestrel.test (Test Poster)");
  std::vector<std::string> lines = Lines(t);
  auto at = std::find(lines.begin(), lines.end(), "First line");
  ASSERT_NE(at, lines.end());
  std::vector<std::string> rest(at, lines.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"First line", ".", "..two dots", "", "        Tabbed",
                                             "-- ", "Test Poster"}));

  // A follow-up carries the References built from the answered article.
  std::string answered = t.messageId;
  std::string refs = FollowUpReferences(t.references, answered);
  EXPECT_EQ(refs, answered);
  std::string answer = "Re: " + subject;
  EXPECT_EQ(Post(answer, {"> quoted", "reply"}, "", refs), "");
  index = FindBySubject("test.post", answer);
  ASSERT_GE(index, 0);
  session->SelectSummary(index);
  session->LoadArticle(false, true, false, 80);
  EXPECT_EQ(session->articleText.references, answered);

  // The composer's send action files the log in "Outgoing News".
  MailStore store(dir.path());
  store.EnsureStandardFolders();
  store.LoadFolders();
  PostHeader h;
  h.newsgroups = "test.post";
  h.subject = "kestrel composed " + Unique();
  EXPECT_TRUE(SendComposedArticle(*session, {"composed body"}, h, "", &store, {}));
  int folder = store.FindFolder(kOutgoingNewsTitle);
  ASSERT_GE(folder, 0);
  store.SelectFolder(folder);
  store.ScanFolder();
  EXPECT_EQ(store.items.Count(), 1u);
  EXPECT_TRUE(prompter.asked.empty());
  // Without the folder the posting still counts, with a notice.
  EXPECT_TRUE(SendComposedArticle(*session, {"again"}, h, "", nullptr, {}));
  EXPECT_EQ(prompter.asked.back(), "Post Article|Unable to open outgoing folder.");
}

TEST_F(NewsInn, RefusedPostingsReportTheReply) {
  Connect();
  PostHeader h;
  h.newsgroups = "no.such.group.anywhere";
  h.subject = "kestrel refused " + Unique();
  std::string result = PostArticle(h, "", "", *session);
  EXPECT_EQ(result.substr(0, 3), "441");
  EXPECT_TRUE(FileExists(MailDir + "news.log")) << "the log already holds the article";
  // The composer shows the reply.
  EXPECT_FALSE(SendComposedArticle(*session, {"x"}, h, "", nullptr, {}));
  ASSERT_FALSE(prompter.asked.empty());
  EXPECT_EQ(prompter.asked.back().substr(0, 32), "Post Article|Posting failed - 44");
}

TEST_F(NewsInn, MultiPartAttachmentDecodesByteExact) {
  Connect();
  std::string bytes(100000, '\0');
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  std::string name = "blob" + std::to_string(getpid()) + ".bin";
  WriteFileBytes(dir / name, bytes);
  std::string subject = "kestrel attach " + Unique();
  ASSERT_EQ(Post(subject, {"see the parts"}, dir / name), "");
  // 100000 bytes: 2226 encoded lines, three parts after the body article.
  std::vector<int> parts;
  NewsGroup& g = Open("test.post");
  g.readState.reset();
  session->SelectGroup(session->FindSubscribed("test.post"));
  session->summaries.sortMode = kSortUnsorted;
  session->ScanGroup();
  for (int part = 1; part <= 3; ++part) {
    std::string want = AttachmentPartSubject(AttachmentStyle::News, name, subject, part, 3);
    for (std::size_t i = 0; i < session->summaries.Count(); ++i)
      if (session->summaries.At(i).subject == want) parts.push_back(static_cast<int>(i));
  }
  ASSERT_EQ(parts.size(), 3u);
  TempDir out;
  UuDecoder decoder;
  decoder.Start(out.path());
  for (int index : parts) {
    session->SelectSummary(index);
    session->LoadArticle(false, true, false, 80);
    for (const std::string& line : session->articleText.textLines) decoder.FeedLine(line);
    decoder.EndOfItem();
  }
  decoder.Finish();
  EXPECT_FALSE(decoder.Failed()) << decoder.Error();
  EXPECT_EQ(ReadFileBytes(out / name), bytes);
}

TEST_F(NewsInn, CancelOwnArticleOnlyAndRetry) {
  Connect();
  std::string subject = "kestrel cancel " + Unique();
  ASSERT_EQ(Post(subject, {"to be cancelled"}), "");
  int index = FindBySubject("test.post", subject);
  ASSERT_GE(index, 0);
  session->SelectSummary(index);
  std::int32_t number = session->currentSummary->number;
  NewsActionHooks hooks;
  hooks.loadCurrentArticle = [&] { session->LoadArticle(false, false, false, 80); };

  // Another site's user of the same name may not cancel it.
  Settings.site = "elsewhere.test";
  EXPECT_FALSE(CancelCurrentArticle(*session, hooks));
  EXPECT_EQ(prompter.asked.back(), "Cancel Article|Not allowed to cancel other peoples articles");
  Settings.site = "kestrel.test";

  prompter.asked.clear();
  prompter.answers = {Answer::Cancel};
  EXPECT_FALSE(CancelCurrentArticle(*session, hooks));
  EXPECT_EQ(prompter.asked, (std::vector<std::string>{"Cancel Article|Do you wish to cancel the article"}));

  prompter.answers = {Answer::Ok};
  EXPECT_TRUE(CancelCurrentArticle(*session, hooks));
  std::string log = ReadFileBytes(MailDir + "news.log");
  EXPECT_NE(log.find("Control: cancel " + session->articleText.messageId), std::string::npos);
  EXPECT_NE(log.find("Lines: 0\r\n"), std::string::npos);
  ArticleText cancelled = session->articleText;
  Open("test.post");
  Command(connection, "GROUP test.post");
  EXPECT_EQ(Command(connection, "STAT " + std::to_string(number)).substr(0, 3), "423");

  // A failed cancel asks whether to try again: here the line is down
  // until the second attempt connects again.
  prompter.asked.clear();
  prompter.answers = {Answer::Ok, Answer::Yes, Answer::Ok};
  session->articleText = cancelled;
  session->Quit();
  int connects = 0;
  hooks.ensureConnected = [&] {
    if (++connects == 2) Connect();
  };
  EXPECT_TRUE(CancelCurrentArticle(*session, hooks));
  ASSERT_EQ(prompter.asked.size(), 3u);
  EXPECT_EQ(prompter.asked[1], "Cancel article|Error cancelling article (POST) - try again?");
}

}  // namespace
