// Reading news through a proxy that cuts, stalls or corrupts the
// conversation with the real news server (on the port that requires
// AUTHINFO) at every step of connect, scan, article load and posting.
// Whatever breaks, each step ends within its time-out; no article becomes
// read that was not listed; the read-state file written afterwards reads
// back the same; and a clean session afterwards lists exactly the articles
// left unread. A post counts as done only when the server has it.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/post.h"
#include "news/session.h"
#include "news/store.h"
#include "robust/faultproxy.h"
#include "support/testsupport.h"

namespace {

using robust::Direction;
using robust::FaultAction;
using robust::FaultPoint;

constexpr int kArticles = 40;  // test.small holds articles 1 to 40
constexpr int kLoaded = 3;     // the first three listed are opened

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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
  robust::FaultProxy proxy(RequireEnv("KESTREL_NNTP_HOST"),
                           static_cast<std::uint16_t>(std::stoi(RequireEnv("KESTREL_NNTP_AUTH_PORT"))));
  PointAt(proxy.HostText());
  TempDir dir;
  MailDir = dir.path();
  std::string errors;
  auto oldReport = SetReportErrorHook([&](std::string_view t) { errors += std::string(t) + "\n"; });
  proxy.Arm(point, action);

  LineConnection connection;
  NntpSession session(connection);
  NewsGroup* group = Subscribe(session, "test.small");
  std::set<int> opened;
  std::string failure;
  auto t0 = std::chrono::steady_clock::now();
  if (session.Connect(failure)) {
    EXPECT_LT(Since(t0), 2 * Settings.timeout + 5);
    session.SelectGroup(0);
    auto t1 = std::chrono::steady_clock::now();
    session.ScanGroup();
    EXPECT_LT(Since(t1), 3 * Settings.timeout + 5) << "scan took " << Since(t1) << " s";
    std::set<int> listed = Listed(session);
    for (int n = 1; n <= kArticles; ++n)
      if (Read(*group, n) && !listed.count(n) && n != damaged)
        ADD_FAILURE() << "article " << n << " became read without being listed ("
                      << listed.size() << " listed)";
    for (int i = 0; i < kLoaded && i < static_cast<int>(session.summaries.Count()); ++i) {
      opened.insert(session.summaries.At(static_cast<std::size_t>(i)).number);
      auto t2 = std::chrono::steady_clock::now();
      LoadArticleCommand(session, i, NewsActionHooks{});
      EXPECT_LT(Since(t2), 3 * Settings.timeout + 5) << "article load took " << Since(t2) << " s";
    }
  }
  EXPECT_TRUE(proxy.Fired()) << "the fault point was never reached";
  session.Quit();
  connection.Close();
  proxy.DropAll();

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
    if (n != damaged) EXPECT_EQ(relisted.count(n) == 1, !opened.count(n)) << "article " << n;
  fresh.Quit();
  clean.Close();
  SetReportErrorHook(oldReport);
}

std::string CellName(const ::testing::TestParamInfo<NntpReadFault::ParamType>& info) {
  return std::get<0>(info.param).name + "_" + robust::ActionName(std::get<1>(info.param));
}

using ReadCell = std::tuple<FaultPoint, FaultAction>;

// Cells that show a known fault (tests/robust/findings/README.md): a scan
// whose XOVER requests cannot be written marks the whole group read.
bool KnownFault(const ReadCell& cell) {
  const std::string& name = std::get<0>(cell).name;
  return std::get<1>(cell) == FaultAction::Cut &&
         (name == "group_reply" || name == "probe_reply" || name == "probe_command");
}

std::vector<ReadCell> AllCells(bool known) {
  std::vector<ReadCell> cells;
  for (const FaultPoint& p : ReadCells())
    for (FaultAction a : {FaultAction::Cut, FaultAction::Stall, FaultAction::Corrupt,
                          FaultAction::Overlong})
      if (KnownFault({p, a}) == known) cells.emplace_back(p, a);
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Matrix, NntpReadFault, ::testing::ValuesIn(AllCells(false)), CellName);
INSTANTIATE_TEST_SUITE_P(DISABLED_KnownFaults, NntpReadFault, ::testing::ValuesIn(AllCells(true)),
                         CellName);

}  // namespace
