// The news engine against the harness's INN: logins, group lists, scans by
// XOVER and XHDR, articles, posting with attachments and cancelling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <canlock.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/lowmem.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/mailstore.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/archive.h"
#include "news/cancellock.h"
#include "news/extract.h"
#include "text/messageid.h"
#include "news/nntpio.h"
#include "news/post.h"
#include "news/session.h"
#include "support/delayproxy.h"
#include "support/testsupport.h"
#include "text/dates.h"
#include "text/replies.h"
#include "text/uudecode.h"
#include "text/uuencode.h"

namespace {

// The test group is shared and searched by subject, so a subject must not repeat. The process id
// separates parallel processes, the clock separates runs that get the same process id, and the
// counter separates calls within one clock tick.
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
  // Creates a group on the harness's INN (its script beside these sources).
  std::string NewGroup(const std::string& stem) {
    std::string name = stem + std::to_string(getpid()) + "x" +
                       std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
    std::string innDir = RequireEnv("KESTREL_INN_DIR");
    std::string runDir = innDir.substr(0, innDir.rfind('/'));
    std::string source = __FILE__;
    std::string root = source.substr(0, source.rfind("/tests/"));
    std::string cmd = root + "/scripts/servers newgroup " + runDir + " " + name + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return name;
  }
  // The lines of article `number` of the current group as the server holds
  // them (whole, dot-unstuffed).
  std::vector<std::string> ServerLines(std::int32_t number) {
    std::vector<std::string> lines;
    EXPECT_TRUE(session->StreamArticle(number, false, [&](std::string_view l) { lines.emplace_back(l); }));
    return lines;
  }
  static std::string HeaderOf(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines) {
      if (l.empty()) break;
      if (l.rfind(name + ": ", 0) == 0) return l.substr(name.size() + 2);
    }
    return "<none>";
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
      if (session->summaries.At(i).Subject() == subject) return static_cast<int>(i);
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

// Runs one session through the open port, a good login, a bad login and a connection without a
// login. The failure string is filled on success as well, there with the 200 reply, so both cases
// check its first three digits.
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
    // The reply text may be shown to the user, so the password must not turn up in it.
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

// Archiving: each article goes into the folder whole, every header line
// with it and no line wrapped; an article that is not in the list stops
// the copy, and what was copied before it stays.
TEST_F(NewsInn, ArchiveCopiesWholeArticlesAndStopsAtTheFirstFailure) {
  Connect();
  Open("test.small");
  session->ScanGroup();
  ASSERT_EQ(session->summaries.Count(), 40u);
  MailStore store(dir.path());
  store.LoadFolders();
  ASSERT_TRUE(store.CreateFolder(ArchiveFolderTitle("test.small")));
  const MailFolder folder = store.folders[static_cast<std::size_t>(store.FindFolder("News: test.small"))];
  const std::vector<std::string> first = ServerLines(session->summaries.At(0).number);
  const std::vector<std::string> second = ServerLines(session->summaries.At(1).number);

  ArchiveOutcome outcome = CopyArticlesToFolder(*session, store, {0, 1, 99, 2}, folder, false);
  EXPECT_TRUE(outcome.loaded);
  EXPECT_TRUE(outcome.failed);
  store.SelectFolder(store.FindFolder("News: test.small"));
  store.ScanFolder();
  ASSERT_EQ(store.items.Count(), 2u);
  // The folder holds every line of the two articles, headers first and in
  // the server's order, each a message of its own; not the third.
  const std::string bytes = ReadFileBytes(folder.path);
  std::size_t at = 0;
  for (const std::vector<std::string>* server : {&first, &second}) {
    at = bytes.find("\r\nFrom ", at);
    ASSERT_NE(at, std::string::npos);
    for (const std::string& l : *server) {
      if (l.empty()) continue;
      const std::size_t found = bytes.find("\r\n" + l + "\r\n", at);
      ASSERT_NE(found, std::string::npos) << l;
      at = found + 2;
    }
  }
  EXPECT_EQ(bytes.find("\r\nSubject: " + std::string(session->summaries.At(2).Subject()) + "\r\n"), std::string::npos);

  // Nothing in the list at all: no article text was loaded.
  outcome = CopyArticlesToFolder(*session, store, {-1}, folder, false);
  EXPECT_FALSE(outcome.loaded);
  EXPECT_TRUE(outcome.failed);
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
  // The extra line is the date at the top of the file.
  EXPECT_EQ(file.size(), session->allGroups.Count() + 1);

  // A group created now is found by NEWGROUPS with today's date.
  std::string name = "test.new" + std::to_string(getpid()) + "x" +
                     std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
  std::string innDir = RequireEnv("KESTREL_INN_DIR");
  // The script wants the run directory, which is the parent of the INN directory.
  std::string runDir = innDir.substr(0, innDir.rfind('/'));
  std::string cmd = KESTREL_SOURCE_DIR "/scripts/servers newgroup " + runDir + " " + name + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::size_t before = session->allGroups.Count();
  EXPECT_TRUE(session->FetchNewGroups());
  ASSERT_NE(session->allGroups.Find(name), nullptr);
  EXPECT_TRUE(session->allGroups.Find(name)->isNew);
  EXPECT_FALSE(session->allGroups.Find("test.big")->isNew);
  // Other tests may make groups on the same server meanwhile: at least
  // this one came, and asking again never adds a known group twice.
  EXPECT_GE(session->allGroups.Count(), before + 1);
  session->FetchNewGroups();
  // A strict "less than" between neighbours proves two things at once: the list is in order and no
  // name occurs twice.
  for (std::size_t i = 1; i < session->allGroups.Count(); ++i)
    ASSERT_LT(session->allGroups.At(i - 1)->name, session->allGroups.At(i)->name) << "known groups are not added again";
  EXPECT_TRUE(errors.empty());
}

// A full server's list: every one of its 120,000 groups is merged in byte
// order (also those far past the first 16,380 names), saved, loaded back,
// and subscribable; a group there keeps its subscription through NEWS.INI.
TEST_F(NewsInn, FullSizeGroupListMergesSavesAndLoads) {
  Settings.nntpHost = host_ + ":" + RequireEnv("KESTREL_NNTP_BIGLIST_PORT");
  std::size_t listed = std::stoul(RequireEnv("KESTREL_NNTP_BIGLIST_COUNT"));
  Connect();
  // This group is known and subscribed before the list arrives. The merge has to keep it and its
  // subscription although the server does not list it, which is why listed + 1 groups are
  // expected.
  session->allGroups.Insert(new NewsGroup{"aaa.mine"});
  session->SetSubscribed("aaa.mine", true);
  session->FetchGroupList();
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(session->allGroups.Count(), listed + 1);
  for (std::size_t i = 1; i < session->allGroups.Count(); ++i)
    ASSERT_LT(session->allGroups.At(i - 1)->name, session->allGroups.At(i)->name) << i;
  // In byte order "A" (65) comes before "a" (97), so an "Alt." name precedes even aaa.mine.
  EXPECT_EQ(session->allGroups.At(0)->name.substr(0, 4), "Alt.") << "upper case first";
  EXPECT_EQ(session->allGroups.At(listed)->name.substr(0, 3), "uk.");
  EXPECT_TRUE(session->allGroups.Find("aaa.mine")->subscribed);
  std::string last = session->allGroups.At(listed)->name;
  session->SetSubscribed(last, true);
  // aaa.mine is at index 0 of the subscribed groups, so the group at the very end of the list gets
  // index 1.
  EXPECT_EQ(session->FindSubscribed(last), 1);

  session->SaveGroupList(MailDir + "NEWS.GRP");
  session->SaveReadState(MailDir + "NEWS.INI");
  LineConnection other;
  NntpSession later(other);
  // The read state is loaded first and the group list second. The subscriptions must survive that
  // merge just as they survive one with a list from the server.
  later.LoadReadState(MailDir + "NEWS.INI");
  ASSERT_TRUE(later.LoadGroupList(MailDir + "NEWS.GRP"));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(later.allGroups.Count(), session->allGroups.Count());
  for (std::size_t i = 0; i < later.allGroups.Count(); ++i)
    ASSERT_EQ(later.allGroups.At(i)->name, session->allGroups.At(i)->name) << i;
  EXPECT_EQ(later.groupListDate, session->groupListDate);
  EXPECT_TRUE(later.allGroups.Find(last)->subscribed);
  EXPECT_EQ(later.subscribedGroups.Count(), 2u);
}

// Memory running low in the middle of the list: the groups merged so far
// stay, the message comes once, and the rest of the reply is still read, so
// the next command gets its own reply.
TEST_F(NewsInn, LowMemoryDuringTheFullListKeepsTheConnectionInStep) {
  Settings.nntpHost = host_ + ":" + RequireEnv("KESTREL_NNTP_BIGLIST_PORT");
  Connect();
  int asked = 0;
  // The test answers yes from its 50,000th call on, and the number of groups kept has to match
  // that count exactly. Every later call would also answer yes, so a single error shows that the
  // message is not repeated.
  auto old = SetMemoryLowTest([&] { return ++asked >= 50000; });
  session->FetchGroupList();
  SetMemoryLowTest(old);
  EXPECT_EQ(errors, (std::vector<std::string>{"Memory is low - too many groups"}));
  EXPECT_EQ(session->allGroups.Count(), 50000u);
  for (std::size_t i = 1; i < session->allGroups.Count(); ++i)
    ASSERT_LT(session->allGroups.At(i - 1)->name, session->allGroups.At(i)->name) << i;
  EXPECT_TRUE(session->groupListLoaded);
  // If any line of the list were still unread, Command would take it for the reply and the 211
  // would not come first.
  EXPECT_EQ(Command(connection, "GROUP test.big").substr(0, 4), "211 ");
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
    longSubject |= s.Subject().size() == 255;
    EXPECT_FALSE(s.author.Empty());
    EXPECT_LE(s.Subject().size(), 255u);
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

// Over a 20 ms round trip the scan keeps many chunks in flight; a Cancel
// after the fifth chunk drops the replies already asked for, leaves the
// mark exactly after that chunk, and the next scan on the same connection
// lists the unread articles and the rest.
TEST_F(NewsInn, ScanOverALongRoundTripCancelsExactly) {
  // A delay of 10 ms in each direction makes the 20 ms round trip.
  DelayProxy proxy(host_, static_cast<std::uint16_t>(std::stoi(port_)), 10);
  Settings.nntpHost = "127.0.0.1:" + std::to_string(proxy.Port());
  Settings.batching = true;
  Connect();
  NewsGroup& big = Open("test.big");
  int chunks = 0;
  SetCancelRequestedHook([&] { return ++chunks >= 5; });
  session->ScanGroup();
  // Removed before the second scan for two reasons: it would go on answering yes, since chunks
  // stays at 5 or more, and it refers to a local variable of this test.
  SetCancelRequestedHook(nullptr);
  // Five chunks of 50 articles make 250. The scan moves readTo past them, but they stay unread, so
  // the next scan must list them again.
  EXPECT_EQ(big.readState->readTo, 250);
  ASSERT_EQ(session->summaries.Count(), 250u);
  session->summaries.sortMode = kSortUnsorted;
  session->ScanGroup();
  EXPECT_EQ(big.readState->readTo, 16000);
  // The first 250 are still unread: listed again with all the rest, once each.
  ASSERT_EQ(session->summaries.Count(), 16000u);
  // One slot more than there are articles, so that the article number 1 to 16000 can be the index.
  // A number that comes twice finds its slot already set.
  std::vector<bool> seen(16001, false);
  for (std::size_t i = 0; i < session->summaries.Count(); ++i) {
    std::int32_t n = session->summaries.At(i).number;
    ASSERT_TRUE(n >= 1 && n <= 16000 && !seen[n]) << n;
    seen[n] = true;
  }
  EXPECT_TRUE(errors.empty());
  // The proxy is a local and is gone when TearDown runs, so the session quits here while the line
  // still passes through it.
  session->Quit();
}

TEST_F(NewsInn, HeaderScanMatchesOverviewScan) {
  Connect();
  // XHDR LINES answers "(none)" for an article without a Lines header where
  // the overview counts its lines: such lines are compared as none (-1).
  std::vector<std::int32_t> lines;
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
      out.push_back(std::to_string(s.number) + "|" + std::string(s.Subject()) + "|" + s.author.Text() + "|" + std::string(s.Date()));
      lines.push_back(s.lines);
    }
    return out;
  };
  std::vector<std::string> byOverview = scan("test.other", true, true);
  std::vector<std::int32_t> overviewLines = lines;
  EXPECT_EQ(byOverview.size(), 1600u);
  lines.clear();
  EXPECT_EQ(scan("test.other", false, true), byOverview);
  std::size_t withoutLines = 0;
  for (std::size_t i = 0; i < lines.size() && i < overviewLines.size(); ++i) {
    if (lines[i] < 0) ++withoutLines;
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
  session->LoadArticle({false, false, false, 80});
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
  session->LoadArticle({false, true, false, 80});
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
  // The group does not exist, so the refusal comes after the whole article was sent. That is why
  // the log is already written when the 441 arrives.
  std::string result = PostArticle(h, "", "", *session);
  EXPECT_EQ(result.substr(0, 3), "441");
  EXPECT_TRUE(FileExists(MailDir + "news.log")) << "the log already holds the article";
  // The composer shows the reply.
  EXPECT_FALSE(SendComposedArticle(*session, {"x"}, h, "", nullptr, {}));
  ASSERT_FALSE(prompter.asked.empty());
  // The first 32 characters reach just past the "44" of the code; what follows is the server's own
  // wording.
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
      if (session->summaries.At(i).Subject() == want) parts.push_back(static_cast<int>(i));
  }
  ASSERT_EQ(parts.size(), 3u);
  TempDir out;
  UuDecoder decoder;
  decoder.Start(out.path());
  for (int index : parts) {
    session->SelectSummary(index);
    session->LoadArticle({false, true, false, 80});
    for (const std::string& line : session->articleText.textLines) decoder.FeedLine(line);
    decoder.EndOfItem();
  }
  decoder.Finish();
  EXPECT_FALSE(decoder.Failed()) << decoder.Error();
  EXPECT_EQ(ReadFileBytes(out / name), bytes);
}

TEST_F(NewsInn, ExtractsPartsPostedInScrambledOrder) {
  Connect();
  const std::string data = RandomBytes(100000, 21);
  const std::string name = "parts" + std::to_string(getpid()) + ".jpg";
  // uuenview's parts, and sharutils uuencode's lines cut in three with a
  // "-- " signature after each.
  auto uuenview = UuenviewParts(dir, data, name, 1000);
  ASSERT_EQ(uuenview.size(), 3u);
  auto lines = SharutilsEncode(dir, data, name);
  std::vector<std::vector<std::string>> signedParts;
  for (std::size_t p = 0; p < 3; ++p) {
    std::vector<std::string> body(lines.begin() + static_cast<long>(lines.size() * p / 3),
                                  lines.begin() + static_cast<long>(lines.size() * (p + 1) / 3));
    body.insert(body.end(), {"-- ", "Test Poster, somewhere"});
    signedParts.push_back(body);
  }
  struct Case {
    const char* tool;
    const std::vector<std::vector<std::string>>* parts;
    std::vector<int> posted;
  } cases[] = {{"uuenview", &uuenview, {1, 2, 0}}, {"uuencode", &signedParts, {2, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    std::string prefix = "kestrel " + std::string(c.tool) + " " + Unique() + " - " + name;
    for (int p : c.posted) {
      const std::string number = " (0" + std::to_string(p + 1) + "/03)";
      ASSERT_EQ(Post(prefix + number, (*c.parts)[static_cast<std::size_t>(p)]), "");
    }
    NewsGroup& g = Open("test.post");
    g.readState.reset();
    session->SelectGroup(session->FindSubscribed("test.post"));
    session->summaries.sortMode = kSortUnsorted;
    session->ScanGroup();
    std::vector<int> listed;
    for (std::size_t i = 0; i < session->summaries.Count(); ++i)
      if (session->summaries.At(i).Subject().rfind(prefix, 0) == 0) listed.push_back(static_cast<int>(i));
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(session->summaries.At(static_cast<std::size_t>(listed[0])).Subject().substr(prefix.size()),
              c.posted[0] == 1 ? " (02/03)" : " (03/03)");

    // Part 2 left out of the selection: named, nothing loaded or written.
    TempDir out;
    std::vector<int> without2;
    for (int i : listed)
      if (session->summaries.At(static_cast<std::size_t>(i)).Subject().find("(02/03)") == std::string::npos)
        without2.push_back(i);
    NewsExtractItems some(*session, without2, false);
    ExtractResult r = ExtractItems(out.path(), some, nullptr);
    EXPECT_EQ(r.message, "Decoding error - part 2 of 3 missing");
    EXPECT_FALSE(FileExists(out / name));

    std::vector<int> marked;
    NewsExtractItems all(*session, listed, false);
    all.markedRead = [&](int index) { marked.push_back(index); };
    r = ExtractItems(out.path(), all, nullptr);
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(ReadFileBytes(out / name), data);
    EXPECT_EQ(marked.size(), 3u);
    for (int i : listed) EXPECT_TRUE(session->IsSummaryRead(i));
  }
}

// One article of more lines than the display lines once held (16,380)
// shows whole, and read as a stream it comes out whole.
TEST_F(NewsInn, ExtractsASinglePostLongerThanTheDisplayLines) {
  Connect();
  const std::string data = RandomBytes(45 * (kCollectionLimit + 200), 22);
  const std::string name = "long" + std::to_string(getpid()) + ".jpg";
  auto lines = SharutilsEncode(dir, data, name);
  ASSERT_GT(lines.size(), kCollectionLimit);
  std::string subject = "kestrel long " + Unique();
  ASSERT_EQ(Post(subject, lines), "");
  int index = FindBySubject("test.post", subject);
  ASSERT_GE(index, 0);
  session->SelectSummary(index);
  session->LoadArticle({false, true, false, 80});
  EXPECT_FALSE(session->articleText.textLines.overflow);
  EXPECT_GT(session->articleText.textLines.Count(), lines.size());  // the header lines as well
  errors.clear();
  TempDir out;
  NewsExtractItems item(*session, {index}, false);
  ExtractResult r = ExtractItems(out.path(), item, nullptr);
  EXPECT_TRUE(r.done) << r.message;
  EXPECT_EQ(ReadFileBytes(out / name), data);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Articles 51-120 of a group cancelled: the scan passes over the empty
// chunks by XOVER and by XHDR alike. (INN answers them with an empty list;
// servers that answer 420 or 423 are scripted in the session tests.)
TEST_F(NewsInn, CancelledRangeIsPassedOver) {
  Connect();
  // A group of its own starts numbering at 1 and gets no articles from other tests, so posting n
  // becomes article n. The ranges below depend on that.
  const std::string group = NewGroup("test.cancelled");
  WriteFileBytes(dir / "body.txt", "numbered\n");
  std::vector<std::string> ids;
  for (int n = 1; n <= 130; ++n) {
    PostHeader h;
    h.newsgroups = group;
    h.subject = "kestrel range " + std::to_string(n);
    ASSERT_EQ(PostArticle(h, dir / "body.txt", "", *session), "") << n;
    std::vector<std::string> log;
    ASSERT_TRUE(ReadAllLines(MailDir + "news.log", log));
    // HeaderOf takes the first Message-ID in the log, so the log has to be read after each
    // posting, while it holds that article.
    ids.push_back(HeaderOf(log, "Message-ID"));
  }
  for (int n = 51; n <= 120; ++n) {
    PostHeader h;
    h.newsgroups = group;
    h.subject = "cmsg cancel " + ids[static_cast<std::size_t>(n - 1)];
    h.control = "cancel " + ids[static_cast<std::size_t>(n - 1)];
    ASSERT_EQ(PostArticle(h, dir / "body.txt", "", *session), "") << n;
  }
  ASSERT_EQ(Command(connection, "GROUP " + group).substr(0, 3), "211");
  // Shows that the cancels have taken effect on the server before the scans start. Article 60 lies
  // inside the cancelled range.
  ASSERT_EQ(Command(connection, "STAT 60").substr(0, 3), "423") << "cancelled";
  std::vector<std::int32_t> want;
  for (int n = 1; n <= 130; ++n)
    if (n <= 50 || n > 120) want.push_back(n);
  // Method 0 scans by XOVER, 1 by XHDR with batching and 2 by XHDR without batching. The probe is
  // switched off so that the choice holds.
  for (int method = 0; method < 3; ++method) {
    SCOPED_TRACE(method);
    session->overviewProbePending = false;
    session->overviewSupported = method == 0;
    Settings.batching = method != 2;
    NewsGroup& g = Open(group);
    g.readState.reset();
    session->SelectGroup(session->FindSubscribed(group));
    session->summaries.sortMode = kSortUnsorted;
    session->ScanGroup();
    std::vector<std::int32_t> got;
    for (std::size_t i = 0; i < session->summaries.Count(); ++i) got.push_back(session->summaries.At(i).number);
    EXPECT_EQ(got, want);
    // The mark reaches the last article although 70 numbers before it are gone. It also shows that
    // the cancel messages took no numbers in this group.
    EXPECT_EQ(g.readState->readTo, 130);
    EXPECT_TRUE(errors.empty()) << errors.front();
    errors.clear();
  }
}

// A thread eleven follow-ups deep with Message-IDs of about 45 bytes: each
// follow-up's References, as the server holds it, lists every ancestor's
// ID whole, the parent's last.
TEST_F(NewsInn, DeepThreadKeepsEveryReference) {
  Connect();
  Settings.site = "kestrel.test.deep-threads.example";
  std::string subject = "kestrel thread " + Unique();
  ASSERT_EQ(Post(subject, {"the question"}), "");
  std::vector<std::string> ancestors;
  for (int depth = 1; depth <= 11; ++depth) {
    SCOPED_TRACE(depth);
    int index = FindBySubject("test.post", depth == 1 ? subject : "Re: " + subject + " " + std::to_string(depth - 1));
    ASSERT_GE(index, 0);
    session->SelectSummary(index);
    ASSERT_TRUE(session->LoadArticle({false, false, false, 80}));
    const ArticleText& parent = session->articleText;
    ASSERT_GE(parent.messageId.size(), 40u);
    ancestors.push_back(parent.messageId);
    std::string expected;
    for (std::size_t i = 0; i + 1 < ancestors.size(); ++i) expected += (i ? " " : "") + ancestors[i];
    EXPECT_EQ(parent.references, expected) << "the parent's References as loaded";
    std::string refs = FollowUpReferences(parent.references, parent.messageId);
    ASSERT_EQ(Post("Re: " + subject + " " + std::to_string(depth), {"answer"}, "", refs), "");
  }
  int last = FindBySubject("test.post", "Re: " + subject + " 11");
  ASSERT_GE(last, 0);
  std::string onServer = HeaderOf(ServerLines(session->summaries.At(static_cast<std::size_t>(last)).number), "References");
  std::string all;
  for (const std::string& id : ancestors) all += (all.empty() ? "" : " ") + id;
  ASSERT_GT(all.size(), 367u);
  EXPECT_EQ(onServer, all);
}

// What is posted arrives as it was written: a 410-byte line whole; an
// inline attachment counted in Lines; a long attachment after an empty
// body posted as its parts alone; the "Outgoing News" copy with the lines
// the server holds.
TEST_F(NewsInn, PostedLinesArriveAsWritten) {
  Connect();
  const std::string longLine(410, 'w');
  std::string subject = "kestrel lines " + Unique();
  WriteFileBytes(dir / "small.jpg", RandomBytes(2000, 31));
  ASSERT_EQ(Post(subject, {"short", longLine, ".hidden", "."}, dir / "small.jpg"), "");
  int index = FindBySubject("test.post", subject);
  ASSERT_GE(index, 0);
  std::vector<std::string> lines = ServerLines(session->summaries.At(static_cast<std::size_t>(index)).number);
  auto blank = std::find(lines.begin(), lines.end(), "");
  ASSERT_NE(blank, lines.end());
  std::vector<std::string> body(blank + 1, lines.end());
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + 4),
            (std::vector<std::string>{"short", longLine, ".hidden", "."}));
  EXPECT_EQ(HeaderOf(lines, "Lines"), std::to_string(body.size()));

  // An empty body with a long attachment: only the parts go out, and they
  // extract whole.
  const std::string data = RandomBytes(100000, 32);
  const std::string name = "empty" + std::to_string(getpid()) + ".jpg";
  WriteFileBytes(dir / name, data);
  std::string quiet = "kestrel quiet " + Unique();
  Settings.signame.clear();
  ASSERT_EQ(Post(quiet, {}, dir / name), "");
  NewsGroup& g = Open("test.post");
  g.readState.reset();
  session->SelectGroup(session->FindSubscribed("test.post"));
  session->summaries.sortMode = kSortUnsorted;
  session->ScanGroup();
  std::vector<int> parts;
  for (std::size_t i = 0; i < session->summaries.Count(); ++i)
    if (session->summaries.At(i).Subject().find(quiet) != std::string::npos) parts.push_back(static_cast<int>(i));
  ASSERT_EQ(parts.size(), 3u);
  std::reverse(parts.begin(), parts.end());
  TempDir out;
  NewsExtractItems items(*session, parts, false);
  ExtractResult r = ExtractItems(out.path(), items, nullptr);
  EXPECT_TRUE(r.done) << r.message;
  EXPECT_EQ(ReadFileBytes(out / name), data);

  // The copy in "Outgoing News".
  MailStore store(dir.path());
  store.EnsureStandardFolders();
  store.LoadFolders();
  PostHeader h;
  h.newsgroups = "test.post";
  h.subject = "kestrel copy " + Unique();
  ASSERT_TRUE(SendComposedArticle(*session, {".hidden", ".", "..two"}, h, "", &store, {}));
  store.SelectFolder(store.FindFolder(kOutgoingNewsTitle));
  store.ScanFolder();
  ASSERT_EQ(store.items.Count(), 1u);
  store.SelectItem(0);
  store.LoadItemText();
  std::vector<std::string> copy = Lines(store.itemText);
  auto at = std::find(copy.begin(), copy.end(), ".hidden");
  ASSERT_NE(at, copy.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 3), (std::vector<std::string>{".hidden", ".", "..two"}));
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
  hooks.loadCurrentArticle = [&] { session->LoadArticle({false, false, false, 80}); };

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

namespace {

// The header lines of an article as the server holds it (HEAD by Message-ID).
std::vector<std::string> ServerHead(LineConnection& connection, const std::string& messageId) {
  std::vector<std::string> lines;
  // A refusal is a single line with no list after it. Reading on would wait for lines that do not
  // come.
  if (Command(connection, "HEAD " + messageId).substr(0, 3) != "221") return lines;
  std::string line;
  bool end = false;
  while (ReadNntpLine(connection, line, end) && !end) lines.push_back(line);
  return lines;
}

// Returns an empty string when the header is absent, unlike HeaderOf. compare copes with lines
// shorter than the name.
std::string HeaderValue(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& l : lines)
    if (l.compare(0, name.size() + 2, name + ": ") == 0) return l.substr(name.size() + 2);
  return std::string();
}

TEST_F(NewsInn, CancelLockLetsOnlyThePosterCancel) {
  Connect();
  std::string subject = "kestrel cancel-lock " + Unique();
  ASSERT_EQ(Post(subject, {"locked"}), "");
  int index = FindBySubject("test.post", subject);
  ASSERT_GE(index, 0);
  session->SelectSummary(index);
  ASSERT_TRUE(session->LoadArticle({false, false, false, 80}));
  std::string messageId = session->articleText.messageId;
  ArticleText posted = session->articleText;

  // The lock made from the article's Message-ID reaches the server, and the
  // key of a cancel opens it.
  std::vector<std::string> head = ServerHead(connection, messageId);
  std::string lock = HeaderValue(head, "Cancel-Lock");
  ASSERT_EQ(lock.rfind("sha256:", 0), 0u) << lock;
  EXPECT_EQ(lock, CancelLockFor(messageId));
  std::string key = CancelKeyFor(messageId);
  ASSERT_EQ(key.rfind("sha256:", 0), 0u) << key;
  EXPECT_EQ(cl_verify(CL_SHA256, key.c_str() + 7, lock.c_str() + 7), 0) << "the key opens the lock";
  struct stat st {};
  ASSERT_EQ(stat((MailDir + "NEWS.KEY").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret is the poster's alone";

  auto cancel = [&] {
    PostHeader h = CancelHeaderFor(posted);
    return PostArticle(h, std::string(), std::string(), *session);
  };
  auto present = [&] { return Command(connection, "STAT " + messageId).substr(0, 3) == "223"; };

  // Another poster's secret: the server takes the cancel but keeps the
  // article.
  std::string secret = ReadFileBytes(MailDir + "NEWS.KEY");
  std::filesystem::remove(MailDir + "NEWS.KEY");
  EXPECT_EQ(cancel(), "");
  std::string log = ReadFileBytes(MailDir + "news.log");
  EXPECT_NE(log.find("Cancel-Key: sha256:"), std::string::npos);
  EXPECT_EQ(log.find("Cancel-Key: " + key), std::string::npos);
  EXPECT_TRUE(present());

  // The poster's own cancel withdraws it.
  std::ofstream(MailDir + "NEWS.KEY", std::ios::binary | std::ios::trunc) << secret;
  EXPECT_EQ(cancel(), "");
  log = ReadFileBytes(MailDir + "news.log");
  EXPECT_NE(log.find("Control: cancel " + messageId + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("Cancel-Key: " + key + "\r\n"), std::string::npos);
  EXPECT_FALSE(present());
}

// With a secret that cannot be used, the article goes out without a lock instead of being held
// back. The byte comparison shows that the file is neither repaired nor replaced.
TEST_F(NewsInn, DamagedCancelLockSecretIsKeptAndPostsGoOut) {
  Connect();
  std::ofstream(MailDir + "NEWS.KEY", std::ios::binary) << "not a secret\r\n";
  std::string subject = "kestrel no lock " + Unique();
  ASSERT_EQ(Post(subject, {"unlocked"}), "");
  std::string log = ReadFileBytes(MailDir + "news.log");
  EXPECT_EQ(log.find("Cancel-Lock:"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(MailDir + "NEWS.KEY"), "not a secret\r\n");
  EXPECT_GE(FindBySubject("test.post", subject), 0);
}

}  // namespace

// The folder of a group's archive: found when it is there, else created on
// Yes, chosen by the user on No, none on Cancel.
TEST(NewsArchive, TargetFolderFoundCreatedChosenOrNone) {
  TempDir dir;
  MailStore store(dir.path());
  store.LoadFolders();
  ScriptedPrompter prompter;
  Prompter* old = SetPrompter(&prompter);
  const std::string title = ArchiveFolderTitle("comp.lang.x");
  EXPECT_EQ(title, "News: comp.lang.x");
  EXPECT_EQ(ArchiveFolderTitle(std::string(400, 'g')).size(), kShortMax);
  std::vector<std::string> created;
  int chooses = 0;
  auto choose = [&chooses] { return ++chooses, 0; };
  auto tell = [&created](const std::string& t) { created.push_back(t); };

  prompter.answers = {Answer::Cancel};
  EXPECT_EQ(ArchiveTargetFolder(store, title, choose, tell), -1);
  prompter.answers = {Answer::No};
  EXPECT_EQ(ArchiveTargetFolder(store, title, choose, tell), 0);
  EXPECT_EQ(chooses, 1);
  EXPECT_EQ(store.FindFolder(title), -1);
  EXPECT_TRUE(created.empty());
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0], "Archive article(s)|The folder \"News: comp.lang.x\" does not exist. Create it?");

  prompter.answers = {Answer::Yes};
  const int made = ArchiveTargetFolder(store, title, choose, tell);
  EXPECT_GE(made, 0);
  EXPECT_EQ(made, store.FindFolder(title));
  EXPECT_EQ(created, (std::vector<std::string>{title}));
  // Once it is there nobody is asked.
  prompter.asked.clear();
  EXPECT_EQ(ArchiveTargetFolder(store, title, choose, tell), made);
  EXPECT_TRUE(prompter.asked.empty());
  SetPrompter(old);
}
