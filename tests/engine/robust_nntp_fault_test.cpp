// Reading news through a proxy that cuts, stalls or corrupts the
// conversation with the real news server (on the port that requires
// AUTHINFO) at every step of connect, scan, article load and posting.
// Whatever breaks, each step ends within its time-out; no article becomes
// read that was not listed; the read-state file written afterwards reads
// back the same; and a clean session afterwards lists exactly the articles
// left unread. A post counts as done only when the server has it.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/post.h"
#include "news/session.h"
#include "news/store.h"
#include "robust/faultmatrix.h"
#include "support/testsupport.h"

namespace {

using robust::Direction;
using robust::FaultAction;
using robust::FaultPoint;

constexpr int kArticles = 40;  // test.small holds articles 1 to 40
constexpr int kLoaded = 3;     // the first three listed are opened

void PointAt(const std::string& host) {
  ResetSettings();
  Settings.nntpHost = host;
  Settings.nntpUsername = RequireEnv("KESTREL_NNTP_USER");
  Settings.nntpPassword = RequireEnv("KESTREL_NNTP_PASS");
  Settings.timeout = 2;
}

std::string DirectHost() {
  return RequireEnv("KESTREL_NNTP_HOST") + ":" + RequireEnv("KESTREL_NNTP_AUTH_PORT");
}

NewsGroup* Subscribe(NntpSession& session, const std::string& name) {
  auto* g = new NewsGroup;
  g->name = name;
  g->subscribed = true;
  session.allGroups.Insert(g);
  session.subscribedGroups.Insert(g);
  return g;
}

// Read: at or below the read-to mark and not explicitly unread (numbers
// above the mark have not been seen yet).
bool Read(NewsGroup& g, int n) { return n <= g.State().readTo && g.IsRead(n); }

std::set<int> Listed(NntpSession& session) {
  std::set<int> numbers;
  for (std::size_t i = 0; i < session.summaries.Count(); ++i)
    numbers.insert(session.summaries.At(i).number);
  return numbers;
}

// The article whose overview line a cell damages: a garbled or overlong
// line cannot be told from a number missing on the server (an expired or
// cancelled article), so that one article may pass as read.
int DamagedArticle(const std::string& cell) {
  if (cell == "xover_first") return 1;
  if (cell == "xover_middle") return 20;
  if (cell == "xover_last") return kArticles;
  return 0;
}

std::vector<FaultPoint> ReadCells() {
  const int xoverLines = kArticles;  // one line per article, then "."
  return {
      {"greeting", "", Direction::FromServer, 0},
      {"authinfo_user_reply", "AUTHINFO USER", Direction::FromServer, 0},
      {"authinfo_pass_reply", "AUTHINFO PASS", Direction::FromServer, 0},
      {"group_reply", "GROUP", Direction::FromServer, 0},
      {"probe_reply", "XOVER 0", Direction::FromServer, 0},
      {"probe_command", "GROUP", Direction::FromClient, 0},
      {"xover_status", "XOVER 1", Direction::FromServer, 0},
      {"xover_first", "XOVER 1", Direction::FromServer, 1},
      {"xover_middle", "XOVER 1", Direction::FromServer, 20},
      {"xover_last", "XOVER 1", Direction::FromServer, xoverLines},
      {"xover_end", "XOVER 1", Direction::FromServer, xoverLines + 1},
      {"article_status", "ARTICLE", Direction::FromServer, 0},
      {"article_header", "ARTICLE", Direction::FromServer, 3},
      {"article_body", "ARTICLE", Direction::FromServer, 12},
      {"xref_reply", "XHDR XREF", Direction::FromServer, 0},
      {"xref_line", "XHDR XREF", Direction::FromServer, 1},
  };
}

class NntpReadFault : public ::testing::TestWithParam<std::tuple<FaultPoint, FaultAction>> {};

TEST_P(NntpReadFault, NothingReadThatWasNotListed) {
  const FaultPoint point = std::get<0>(GetParam());
  const FaultAction action = std::get<1>(GetParam());
  const bool garbled = action == FaultAction::Corrupt || action == FaultAction::Overlong;
  const int damaged = garbled ? DamagedArticle(point.name) : 0;
  robust::FaultWire wire("KESTREL_NNTP_HOST", "KESTREL_NNTP_AUTH_PORT", point.tls);
  PointAt(wire.HostText());
  if (point.tls) Settings.nntpTls = 2;
  TempDir dir;
  MailDir = dir.path();
  robust::ReportedErrors errors;
  wire.Arm(point, action);

  LineConnection connection;
  NntpSession session(connection);
  NewsGroup* group = Subscribe(session, "test.small");
  std::set<int> opened;
  std::string failure;
  auto t0 = std::chrono::steady_clock::now();
  if (session.Connect(failure)) {
    EXPECT_LT(robust::SecondsSince(t0), 2 * Settings.timeout + 5);
    session.SelectGroup(0);
    auto t1 = std::chrono::steady_clock::now();
    session.ScanGroup();
    EXPECT_LT(robust::SecondsSince(t1), 3 * Settings.timeout + 5) << "scan took " << robust::SecondsSince(t1) << " s";
    std::set<int> listed = Listed(session);
    for (int n = 1; n <= kArticles; ++n)
      if (Read(*group, n) && !listed.count(n) && n != damaged)
        ADD_FAILURE() << "article " << n << " became read without being listed ("
                      << listed.size() << " listed)";
    for (int i = 0; i < kLoaded && i < static_cast<int>(session.summaries.Count()); ++i) {
      int number = session.summaries.At(static_cast<std::size_t>(i)).number;
      auto t2 = std::chrono::steady_clock::now();
      LoadArticleCommand(session, i, NewsActionHooks{});
      EXPECT_LT(robust::SecondsSince(t2), 3 * Settings.timeout + 5) << "article load took " << robust::SecondsSince(t2) << " s";
      // Read only when it came whole; a load the fault broke leaves it unread.
      if (Read(*group, number)) {
        opened.insert(number);
        EXPECT_FALSE(session.articleText.Empty()) << "article " << number << " read without its text";
      }
    }
    // A mark from the list (F6): no article text at hand, so the server is
    // asked for the Xref. The article itself is read whatever the reply.
    if (session.summaries.Count() > kLoaded) {
      const int number = session.summaries.At(kLoaded).number;
      auto t3 = std::chrono::steady_clock::now();
      session.MarkWithXref(kLoaded, true);
      EXPECT_LT(robust::SecondsSince(t3), 3 * Settings.timeout + 5) << "the mark took " << robust::SecondsSince(t3) << " s";
      if (Read(*group, number)) opened.insert(number);
    }
  }
  EXPECT_TRUE(wire.Fired()) << "the fault point was never reached";
  session.Quit();
  connection.Close();
  wire.DropAll();

  // Read now: only what was opened.
  for (int n = 1; n <= kArticles; ++n)
    if (Read(*group, n) && !opened.count(n) && n != damaged)
      ADD_FAILURE() << "article " << n << " is read but was never opened";

  // The read-state file written now reads back the same.
  const std::string ini = dir / "NEWS.INI";
  session.SaveReadState(ini);
  LineConnection unused;
  NntpSession reread(unused);
  reread.LoadReadState(ini);
  NewsGroup* again = reread.allGroups.Find("test.small");
  ASSERT_NE(again, nullptr);
  for (int n = 1; n <= kArticles; ++n)
    EXPECT_EQ(Read(*again, n), Read(*group, n))
        << "article " << n << ": written \"" << ReadStateLineText(*group) << "\", read back \""
        << ReadStateLineText(*again) << "\"";

  // A clean session lists exactly what is unread.
  LineConnection clean;
  NntpSession fresh(clean);
  PointAt(DirectHost());
  NewsGroup* g2 = Subscribe(fresh, "test.small");
  g2->readState = std::make_unique<ReadState>(group->State());
  ASSERT_TRUE(fresh.Connect(failure)) << failure;
  fresh.SelectGroup(0);
  fresh.ScanGroup();
  std::set<int> relisted = Listed(fresh);
  for (int n = 1; n <= kArticles; ++n)
    if (n != damaged) { EXPECT_EQ(relisted.count(n) == 1, !opened.count(n)) << "article " << n; }
  fresh.Quit();
  clean.Close();
}

INSTANTIATE_TEST_SUITE_P(Matrix, NntpReadFault, robust::FaultMatrix(ReadCells()), robust::CellName<FaultPoint>);

// The same over TLS from the first byte: the stream cut (no close_notify)
// or stalled at the greeting, in the middle of XOVER and of an article.
std::vector<FaultPoint> TlsReadCells() {
  std::vector<FaultPoint> cells;
  for (const FaultPoint& p : ReadCells()) {
    if (p.name != "greeting" && p.name != "xover_middle" && p.name != "article_body") continue;
    FaultPoint tls = p;
    tls.name = "tls_" + p.name;
    tls.tls = true;
    cells.push_back(tls);
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(TlsMatrix, NntpReadFault, robust::TlsFaultMatrix(TlsReadCells()),
                         robust::CellName<FaultPoint>);

// ----------------------------------------------------------- posting

// True when the news server has an article with this Message-ID (asked on
// the reader port, past the proxy).
bool ServerHas(const std::string& messageId) {
  LineConnection c;
  EXPECT_TRUE(c.Open(RequireEnv("KESTREL_NNTP_HOST") + ":" + RequireEnv("KESTREL_NNTP_PORT"), 119));
  ReadReply(c);
  std::string reply = Command(c, "STAT " + messageId);
  c.Close();
  return ReplyCode(reply) == 223;
}

std::string SentMessageId(const std::string& logPath) {
  std::string log = ReadFileBytes(logPath);
  std::size_t at = log.find("Message-ID: ");
  if (at == std::string::npos) return {};
  std::size_t end = log.find_first_of("\r\n", at);
  return log.substr(at + 12, end - at - 12);
}

std::vector<FaultPoint> PostCells() {
  return {
      {"post_reply", "POST", Direction::FromServer, 0},
      {"post_header", "POST", Direction::FromClient, 2},
      {"post_body", "POST", Direction::FromClient, 14},
      // The first client line that begins with "." is the terminator (the
      // body has no such line).
      {"post_end_reply", ".", Direction::FromServer, 0},
  };
}

class NntpPostFault : public ::testing::TestWithParam<std::tuple<FaultPoint, FaultAction>> {};

TEST_P(NntpPostFault, PostedOnlyWhenTheServerHasIt) {
  const FaultPoint point = std::get<0>(GetParam());
  const FaultAction action = std::get<1>(GetParam());
  robust::FaultWire wire("KESTREL_NNTP_HOST", "KESTREL_NNTP_AUTH_PORT");
  PointAt(wire.HostText());
  TempDir dir;
  MailDir = dir.path();
  static int serial = 0;
  Settings.user = "robust" + std::to_string(::getpid()) + "x" + std::to_string(++serial);
  Settings.site = "example.org";
  std::string body;
  for (int i = 0; i < 30; ++i) body += "posted body line " + std::to_string(i) + "\r\n";
  WriteFileBytes(dir / "post.msg", body);
  wire.Arm(point, action);

  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  ASSERT_TRUE(session.Connect(failure)) << failure;
  PostHeader header;
  header.newsgroups = "test.post";
  header.subject = "fault " + point.name + " " + robust::ActionName(action);
  auto t0 = std::chrono::steady_clock::now();
  std::string result = PostArticle(header, dir / "post.msg", "", session);
  EXPECT_LT(robust::SecondsSince(t0), 3 * Settings.timeout + 5) << "post took " << robust::SecondsSince(t0) << " s";
  EXPECT_TRUE(wire.Fired()) << "the fault point was never reached";
  session.Quit();
  connection.Close();
  wire.DropAll();

  std::string id = SentMessageId(dir / "news.log");
  if (result.empty()) {
    ASSERT_FALSE(id.empty()) << "posted, but no Message-ID in news.log";
    EXPECT_TRUE(ServerHas(id)) << "reported as posted, but the server has no " << id;
  }
  // Cut or stalled before the end of the article: never posted.
  if (point.name != "post_end_reply" &&
      (action == FaultAction::Cut || action == FaultAction::Stall)) {
    EXPECT_FALSE(result.empty()) << "a broken post reported success";
    if (!id.empty()) { EXPECT_FALSE(ServerHas(id)) << "a half-sent article reached the server"; }
  }
}

// The same post with nothing broken goes through (so the cells above do
// not pass merely because posting never works).
TEST(NntpPostClean, PostReachesServer) {
  robust::FaultWire wire("KESTREL_NNTP_HOST", "KESTREL_NNTP_AUTH_PORT");
  PointAt(wire.HostText());
  TempDir dir;
  MailDir = dir.path();
  Settings.user = "robustclean" + std::to_string(::getpid());
  Settings.site = "example.org";
  WriteFileBytes(dir / "post.msg", "a clean post\r\n");
  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  ASSERT_TRUE(session.Connect(failure)) << failure;
  PostHeader header;
  header.newsgroups = "test.post";
  header.subject = "clean post";
  EXPECT_EQ(PostArticle(header, dir / "post.msg", "", session), "");
  session.Quit();
  connection.Close();
  EXPECT_TRUE(ServerHas(SentMessageId(dir / "news.log")));
}

INSTANTIATE_TEST_SUITE_P(Matrix, NntpPostFault, robust::FaultMatrix(PostCells()), robust::CellName<FaultPoint>);

}  // namespace
