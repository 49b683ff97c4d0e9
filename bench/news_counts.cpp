// Over a 50 ms round trip to the harness's INN (tests/support/delayproxy.h):
//   news.counts_200_rtt50_s         the unread counts of 200 subscribed groups
//                                   (FetchCounts, as at connect)
//   news.article_rtt50_ms           opening one article of test.big as the
//                                   user does (LoadArticleCommand, nothing
//                                   read ahead): the median of 20
//   news.article_next_prefetched_ms going on to the next article (Page Down)
//                                   once it was read ahead while the one
//                                   before was read: the median of 20
// and their baselines over the same proxy:
//   news.rtt50_stat_ms              one STAT, the round trip alone
//   news.counts_200_rtt50_vs_rtt    the counts against that round trip
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "benchsupport.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/session.h"
#include "support/delayproxy.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Subscribe(NntpSession& session, const std::string& name) {
  if (!session.allGroups.Find(name)) session.allGroups.Insert(new NewsGroup{name});
  session.SetSubscribed(name, true);
}

}  // namespace

int main() {
  Settings.timeout = 60;
  Settings.batching = true;
  const std::string host = bench::Env("KESTREL_NNTP_HOST");
  const std::string port = bench::Env("KESTREL_NNTP_PORT");
  DelayProxy proxy(host, static_cast<std::uint16_t>(std::stoi(port)), 25);
  const std::string slow = "127.0.0.1:" + std::to_string(proxy.Port());

  LineConnection connection;
  NntpSession session(connection);
  bench::ConnectNews(session, slow);
  // 200 subscribed groups: the harness's own and names it does not carry
  // (answered 411, as fast as a group it has).
  for (const char* name : {"test.big", "test.small", "test.other", "test.post", "test.empty"}) Subscribe(session, name);
  for (int i = 0; session.subscribedGroups.Count() < 200; ++i) Subscribe(session, "test.absent" + std::to_string(i));

  std::vector<double> stat;
  Command(connection, "GROUP test.big");
  for (int i = 0; i < 9; ++i) {
    auto start = Clock::now();
    std::string reply = Command(connection, "STAT 1");
    stat.push_back(Ms(start));
    if (ReplyCode(reply) != 223) {
      std::fprintf(stderr, "STAT: %s\n", reply.c_str());
      return 1;
    }
  }

  double counts = 1e9;
  for (int i = 0; i < 5; ++i) {
    for (std::size_t g = 0; g < session.subscribedGroups.Count(); ++g) session.subscribedGroups.At(g)->server = {};
    auto start = Clock::now();
    session.FetchCounts();
    counts = std::min(counts, Ms(start) / 1000.0);
  }
  if (session.allGroups.Find("test.big")->UnreadCount() <= 0) {
    std::fprintf(stderr, "no count for test.big\n");
    return 1;
  }

  session.SelectGroup(session.FindSubscribed("test.big"));
  session.ScanGroup();
  const std::size_t count = session.summaries.Count();
  if (count < 200) {
    std::fprintf(stderr, "only %zu articles in test.big\n", count);
    return 1;
  }
  std::vector<double> load, next;
  session.prefetchArticles = false;
  for (int i = 0; i < 20; ++i) {
    const int index = static_cast<int>((count / 40) * static_cast<std::size_t>(i));
    auto start = Clock::now();
    if (!LoadArticleCommand(session, index, NewsActionHooks{}) || session.articleText.textLines.Count() == 0) {
      std::fprintf(stderr, "article %d did not load\n", index);
      return 1;
    }
    load.push_back(Ms(start));
  }
  session.prefetchArticles = true;
  for (int i = 0; i < 20; ++i) {
    const int index = static_cast<int>((count / 40) * static_cast<std::size_t>(i) + count / 2);
    if (!LoadArticleCommand(session, index, NewsActionHooks{})) return 1;
    // The user reads: the article asked for ahead arrives meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto start = Clock::now();
    if (!LoadArticleCommand(session, index + 1, NewsActionHooks{}) || session.articleText.textLines.Count() == 0) {
      std::fprintf(stderr, "article %d did not load\n", index + 1);
      return 1;
    }
    next.push_back(Ms(start));
  }
  session.Quit();
  const double rtt = Median(stat);
  std::printf("news.rtt50_stat_ms %.2f ms\n", rtt);
  std::printf("news.counts_200_rtt50_s %.3f s\n", counts);
  std::printf("news.counts_200_rtt50_vs_rtt %.2f ratio\n", counts * 1000.0 / rtt);
  std::printf("news.article_rtt50_ms %.2f ms\n", Median(load));
  std::printf("news.article_next_prefetched_ms %.2f ms\n", Median(next));
  return 0;
}
