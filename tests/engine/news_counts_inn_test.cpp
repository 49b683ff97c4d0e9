// Unread counts, the article in one round trip and reading ahead, against
// the harness's INN; the commands on the wire are read back from the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/nntpio.h"
#include "news/session.h"
#include "support/delayproxy.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

class NewsCountsInn : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings;
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    host_ = RequireEnv("KESTREL_NNTP_HOST");
    port_ = RequireEnv("KESTREL_NNTP_PORT");
    Settings.nntpHost = host_ + ":" + port_;
    Settings.timeout = 30;
    Settings.batching = true;
    session = std::make_unique<NntpSession>(connection);
  }
  void TearDown() override {
    CloseTraceFile();
    if (connection.IsConnected()) session->Quit();
    session.reset();
    SetReportErrorHook(oldError_);
    Settings = saved_;
  }
  NewsGroup& Subscribe(const std::string& name) {
    if (!session->allGroups.Find(name)) session->allGroups.Insert(new NewsGroup{name});
    session->SetSubscribed(name, true);
    return *session->allGroups.Find(name);
  }
  void Select(const std::string& name) { session->SelectGroup(session->FindSubscribed(name)); }
  // The window's connect: OpenNews, which also asks for the counts.
  void Open() {
    bool connected = false;
    ASSERT_TRUE(OpenNews(*session, connected));
  }
  // The (count, first, last) of a GROUP reply asked for directly.
  std::vector<long long> ServerRange(const std::string& name) {
    std::string reply = Command(connection, "GROUP " + name);
    long long code = 0, count = 0, first = 0, last = 0;
    EXPECT_EQ(std::sscanf(reply.c_str(), "%lld %lld %lld %lld", &code, &count, &first, &last), 4) << reply;
    return {count, first, last};
  }
  void StartTrace() {
    Settings.debug = true;
    ASSERT_TRUE(OpenTraceFile(dir / "trace.log"));
  }
  // The commands traced since StartTrace that begin with `verb`.
  std::vector<std::string> Traced(const std::string& verb) {
    std::ifstream in(dir / "trace.log");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(verb, 0) == 0) found.push_back(line);
    return found;
  }
  std::string ArticleCommand(int index) {
    return "ARTICLE " + std::to_string(session->summaries.At(static_cast<std::size_t>(index)).number);
  }
  // Scans test.big from scratch and returns the index of an article of it
  // that was cross-posted to test.other (by its Xref), or -1.
  int ScanBigAndFindCrossPost() {
    Select("test.big");
    session->ScanGroup();
    for (int i = 0; i < 200; ++i) {
      Command(connection, "XHDR XREF " + std::to_string(session->summaries.At(static_cast<std::size_t>(i)).number));
      std::string line;
      bool found = false;
      while (ReadDataLine(connection, line) && line != ".")
        found |= line.find("test.other:") != std::string::npos;
      if (found) return i;
    }
    return -1;
  }

  TempDir dir;
  LineConnection connection;
  std::unique_ptr<NntpSession> session;
  std::vector<std::string> errors;
  std::string host_, port_;

 private:
  SettingsRecord saved_;
  TextHook oldError_;
};

// At connect every subscribed group gets its count, from pipelined GROUP
// replies with the current group sent last (so it stays selected); a group
// the server does not have has none. Reading and marking lower the counts
// at once, the cross-posted copy's group included.
TEST_F(NewsCountsInn, CountsAtConnectFollowReadingAndMarking) {
  NewsGroup& big = Subscribe("test.big");
  NewsGroup& other = Subscribe("test.other");
  NewsGroup& small = Subscribe("test.small");
  NewsGroup& gone = Subscribe("test.gone" + std::to_string(getpid()));
  // test.big: read up to 100 but 50; test.other never opened.
  big.State().readTo = 100;
  big.State().Add(50);
  small.State().readTo = 1000000;  // everything read
  Select("test.other");
  StartTrace();
  Open();
  std::vector<std::string> groups = Traced("GROUP ");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups.back(), "GROUP test.other") << "the current group goes last";
  EXPECT_EQ(Traced("LIST").size(), 0u);
  // The current group is the one selected on the server.
  std::string stat = Command(connection, "STAT");
  ASSERT_EQ(ReplyCode(stat), 223) << stat;
  Command(connection, "XHDR XREF " + stat.substr(4, stat.find(' ', 4) - 4));
  std::string xref;
  std::string line;
  while (ReadDataLine(connection, line) && line != ".") xref += line;
  EXPECT_NE(xref.find("test.other:"), std::string::npos) << xref;

  const std::vector<long long> bigRange = ServerRange("test.big");
  const std::vector<long long> otherRange = ServerRange("test.other");
  ASSERT_GE(bigRange[2], 101);
  EXPECT_EQ(big.UnreadCount(), std::min(bigRange[0], bigRange[2] - 100 + 1));
  EXPECT_EQ(other.UnreadCount(), otherRange[0]);
  EXPECT_EQ(small.UnreadCount(), 0);
  EXPECT_EQ(gone.UnreadCount(), -1);
  EXPECT_EQ(UnreadCountText(gone), "");
  EXPECT_EQ(UnreadCountText(small), "0");
  EXPECT_TRUE(session->vanishedGroups.empty()) << "the counts offer nothing for unsubscribing";
  EXPECT_TRUE(errors.empty()) << errors.front();

  // Reading an article lowers its group's count; marking a cross-post
  // lowers the other group's too.
  CloseTraceFile();
  Settings.debug = false;
  session->prefetchArticles = false;
  const int crossPosted = ScanBigAndFindCrossPost();
  ASSERT_GE(crossPosted, 0);
  const long long bigBefore = big.UnreadCount();
  const long long otherBefore = other.UnreadCount();
  ASSERT_TRUE(LoadArticleCommand(*session, crossPosted, NewsActionHooks{}));
  EXPECT_EQ(big.UnreadCount(), bigBefore - 1);
  EXPECT_EQ(other.UnreadCount(), otherBefore - 1);
  session->MarkWithXref(crossPosted, false);
  EXPECT_EQ(big.UnreadCount(), bigBefore);
  session->MarkAllRead();
  EXPECT_EQ(big.UnreadCount(), 0);
}

// The article's own Xref header marks its copies: ARTICLE is the only
// command of the load. Marking from the list without the article (no Xref
// at hand) still asks the server.
TEST_F(NewsCountsInn, ArticleTakesItsXrefFromItsOwnHeader) {
  Subscribe("test.big");
  NewsGroup& other = Subscribe("test.other");
  Open();
  session->prefetchArticles = false;
  const int crossPosted = ScanBigAndFindCrossPost();
  ASSERT_GE(crossPosted, 0);
  other.State().readTo = 0;
  other.State().ClearSet();
  StartTrace();
  ASSERT_TRUE(LoadArticleCommand(*session, crossPosted, NewsActionHooks{}));
  EXPECT_EQ(Traced("XHDR").size(), 0u);
  EXPECT_EQ(Traced("ARTICLE ").size(), 1u);
  EXPECT_NE(session->articleText.xref.find("test.big:"), std::string::npos) << session->articleText.xref;
  EXPECT_TRUE(session->IsSummaryRead(crossPosted));
  EXPECT_GT(other.State().readTo, 0) << "marked in the other subscribed group";
  EXPECT_TRUE(errors.empty()) << errors.front();
  other.State().readTo = 0;
  session->MarkWithXref(crossPosted + 1, true);
  EXPECT_EQ(Traced("XHDR XREF").size(), 1u);
}

// Over a 50 ms round trip: after an article the next line's article is
// asked for at once and its load sends nothing; any other command first
// reads that reply through, so it gets its own, and a dropped read-ahead
// leaves its article unread.
TEST_F(NewsCountsInn, ReadAheadServesTheNextArticleAndNeverConfusesAnotherCommand) {
  DelayProxy proxy(host_, static_cast<std::uint16_t>(std::stoi(port_)), 25);
  Settings.nntpHost = "127.0.0.1:" + std::to_string(proxy.Port());
  Subscribe("test.big");
  Subscribe("test.other");
  Open();
  Select("test.big");
  session->ScanGroup();
  ASSERT_GE(session->summaries.Count(), 20u);
  StartTrace();

  ASSERT_TRUE(LoadArticleCommand(*session, 0, NewsActionHooks{}));
  EXPECT_EQ(Traced("ARTICLE ").size(), 2u) << "the article and the next one ahead";
  EXPECT_EQ(Traced("ARTICLE ").back(), ArticleCommand(1));
  ASSERT_TRUE(LoadArticleCommand(*session, 1, NewsActionHooks{}));
  EXPECT_EQ(session->articleText.subject, session->summaries.At(1).Subject());
  EXPECT_TRUE(session->IsSummaryRead(1));
  std::vector<std::string> sent = Traced("ARTICLE ");
  ASSERT_EQ(sent.size(), 3u) << "no second ARTICLE for the one read ahead";
  EXPECT_EQ(sent[2], ArticleCommand(2));

  // Article 2 is owed. Each of these commands gets its own reply: an XHDR
  // (a mark from the list), then a different article than the one ahead.
  session->MarkWithXref(5, true);
  EXPECT_EQ(Traced("XHDR XREF").size(), 1u);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(session->IsSummaryRead(2)) << "a read-ahead dropped is not read";
  ASSERT_TRUE(LoadArticleCommand(*session, 8, NewsActionHooks{}));
  EXPECT_EQ(session->articleText.subject, session->summaries.At(8).Subject());
  EXPECT_EQ(Traced("ARTICLE ").back(), ArticleCommand(9));
  // A scan of another group while article 9 is owed.
  Select("test.other");
  session->ScanGroup();
  EXPECT_GT(session->summaries.Count(), 0u);
  EXPECT_TRUE(errors.empty()) << errors.front();

  // Quit with an article owed: the reply to QUIT is QUIT's. A new
  // connection owes nothing: the load asks for its article again.
  Select("test.big");
  session->ScanGroup();
  ASSERT_TRUE(LoadArticleCommand(*session, 0, NewsActionHooks{}));
  EXPECT_EQ(ReplyCode(session->Quit()), 205);
  connection.Close();
  Open();
  Select("test.big");
  session->ScanGroup();
  const std::size_t before = Traced("ARTICLE ").size();
  ASSERT_TRUE(LoadArticleCommand(*session, 0, NewsActionHooks{}));
  EXPECT_EQ(session->articleText.subject, session->summaries.At(0).Subject());
  EXPECT_EQ(Traced("ARTICLE ").size(), before + 2);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// What is read ahead: only the next line, only when unread, only when its
// overview line gives a length of at most 5000 lines, and never with
// reading ahead or pipelining off.
TEST_F(NewsCountsInn, ReadAheadTakesOnlyAShortUnreadNextLine) {
  Subscribe("test.big");
  Select("test.big");
  auto add = [&](std::int32_t number, const char* lines) {
    auto s = std::make_unique<ArticleSummary>();
    s->number = number;
    s->lines = LinesCount(lines);
    session->summaries.Insert(std::move(s));
    session->currentGroup->State().Add(number);  // listed unread, as a scan leaves it
  };
  session->summaries.sortMode = kSortUnsorted;
  for (auto [number, lines] : std::vector<std::pair<int, const char*>>{
           {1, "10"}, {2, "5000"}, {3, "5001"}, {4, ""}, {5, "x"}, {6, "-1"}, {7, "3"}})
    add(number, lines);
  session->currentGroup->State().readTo = 7;
  struct Case {
    int index;
    int target;
  };
  for (Case c : {Case{0, 1}, Case{1, -1}, Case{2, -1}, Case{3, -1}, Case{4, -1}, Case{5, 6}, Case{6, -1}})
    EXPECT_EQ(session->PrefetchTarget(c.index), c.target) << c.index;
  session->currentGroup->MarkArticle(7, true);
  EXPECT_EQ(session->PrefetchTarget(5), -1) << "read already";
  EXPECT_EQ(session->PrefetchTarget(0), 1);
  Settings.batching = false;
  EXPECT_EQ(session->PrefetchTarget(0), -1);
  Settings.batching = true;
  EXPECT_FALSE(session->PrefetchAfter(0)) << "nothing sent without a connection";
  session->prefetchArticles = false;
  EXPECT_EQ(session->PrefetchTarget(0), -1);
}

// A server that answers the pipelined GROUP commands badly: numbers that
// are no numbers or out of range, a refusal, then the line cut. Each group
// gets what its own reply says (in order), a name that cannot go on a
// command line is not sent, and the groups after the cut have no count.
TEST_F(NewsCountsInn, BadCountRepliesGiveNoCountAndKeepTheOrder) {
  std::atomic<bool> spaceSent{false};
  ScriptedPeer peer([&spaceSent](PeerLink& link) {
    link.Send("200 ok\r\n");
    for (;;) {
      bool ok = false;
      const std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      if (cmd.find("space") != std::string::npos) spaceSent = true;
      if (cmd == "GROUP a.junk") link.Send("211 many some lots a.junk\r\n");
      else if (cmd == "GROUP b.huge") link.Send("211 99999999999 -99999999999 99999999999 b.huge\r\n");
      else if (cmd == "GROUP c.gone") link.Send("411 no such group\r\n");
      else if (cmd == "GROUP d.fine") link.Send("211 5 11 20 d.fine\r\n");
      else if (cmd == "GROUP e.cut") return;  // the line goes dead
      else link.Send("500 what\r\n");
    }
  });
  Settings.nntpHost = peer.HostText();
  NewsGroup& junk = Subscribe("a.junk");
  NewsGroup& huge = Subscribe("b.huge");
  NewsGroup& gone = Subscribe("c.gone");
  NewsGroup& fine = Subscribe("d.fine");
  NewsGroup& cut = Subscribe("e.cut");
  NewsGroup& after = Subscribe("f.after");
  NewsGroup& spaced = Subscribe("a.with space");
  fine.State().readTo = 15;
  std::string failure;
  ASSERT_TRUE(session->Connect(failure)) << failure;
  EXPECT_FALSE(session->FetchCounts());
  EXPECT_EQ(junk.UnreadCount(), 0);
  EXPECT_GE(huge.UnreadCount(), 0);
  EXPECT_LE(huge.UnreadCount(), std::int64_t(INT32_MAX));
  EXPECT_EQ(gone.UnreadCount(), -1);
  EXPECT_EQ(fine.UnreadCount(), 5);  // 16 to 20
  EXPECT_EQ(cut.UnreadCount(), -1);
  EXPECT_EQ(after.UnreadCount(), -1);
  EXPECT_EQ(spaced.UnreadCount(), -1);
  EXPECT_FALSE(spaceSent);
  EXPECT_TRUE(session->vanishedGroups.empty());
  connection.Close();
  // "nobatch": nothing goes ahead of its turn, so no counts at connect.
  StartTrace();
  Settings.batching = false;
  EXPECT_FALSE(session->FetchCounts());
  EXPECT_TRUE(Traced("GROUP").empty());
  Settings.batching = true;
  EXPECT_FALSE(session->FetchCounts());  // the line is closed
  EXPECT_FALSE(Traced("GROUP").empty());
}

}  // namespace
