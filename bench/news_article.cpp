// Opening one article of test.big from the harness's INN as the user does
// (ARTICLE, its lines read into the article text): the median of 100
// different articles, next to the median of STAT for the same articles on
// the same connection (one round trip with no data after it).
//   news.article_load_ms   the article
//   news.article_stat_ms   STAT, the round trip alone
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/settings.h"
#include "benchsupport.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/session.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  Settings.timeout = 60;
  LineConnection connection;
  NntpSession session(connection);
  bench::ConnectNews(session, bench::Env("KESTREL_NNTP_HOST") + ":" + bench::Env("KESTREL_NNTP_PORT"));
  auto* g = new NewsGroup{"test.big", true};
  session.allGroups.Insert(g);
  session.subscribedGroups.Insert(g);
  session.SelectGroup(session.FindSubscribed("test.big"));
  session.ScanGroup();
  const std::size_t count = session.summaries.Count();
  if (count < 100) {
    std::fprintf(stderr, "only %zu articles in test.big\n", count);
    return 1;
  }
  std::vector<double> load, stat;
  for (int i = 0; i < 100; ++i) {
    int index = static_cast<int>((count / 100) * static_cast<std::size_t>(i));
    auto start = Clock::now();
    if (!LoadArticleCommand(session, index, NewsActionHooks{}) || session.articleText.textLines.Count() == 0) {
      std::fprintf(stderr, "article %d did not load\n", index);
      return 1;
    }
    load.push_back(Ms(start));
    start = Clock::now();
    std::string reply = Command(connection, "STAT " + std::to_string(session.summaries.At(static_cast<std::size_t>(index)).number));
    stat.push_back(Ms(start));
    if (ReplyCode(reply) != 223) {
      std::fprintf(stderr, "STAT: %s\n", reply.c_str());
      return 1;
    }
  }
  session.Quit();
  std::printf("news.article_load_ms %.2f ms\n", Median(load));
  std::printf("news.article_stat_ms %.2f ms\n", Median(stat));
  return 0;
}
