// Threading by References: test.big's 16,000 articles as the news server's
// overview gives them, and a made-up group of 1,000,000 articles in threads
// of up to 40 answers, a tenth of them answering articles that are gone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "text/dates.h"
#include "text/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times BuildThreads on two inputs, the overview of test.big and a generated group of a million
// articles, and keeps the fastest round of each. All article records are ready before the clock
// starts, and it is read before the tree goes out of scope, so freeing the tree isn't counted. The
// number of roots comes back through a reference and goes to stderr as a check on the shape of the
// result.
double BestMs(const std::vector<ThreadArticle>& articles, int rounds, std::size_t& roots) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    ThreadTree tree = BuildThreads(articles);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    roots = tree.roots.size();
  }
  return best;
}

}  // namespace

int main() {
  const bench::Overview big = bench::BigGroupOverview(bench::Env("KESTREL_NNTP_HOST"), std::stoi(bench::Env("KESTREL_NNTP_PORT")));
  std::vector<ThreadArticle> articles;
  for (const bench::OverviewFields& f : big.fields)
    articles.push_back({f.messageId, f.references, "", f.subject, DateToSeconds(f.date)});
  if (articles.size() != 16000) std::fprintf(stderr, "warning: %zu overview lines\n", articles.size());
  std::size_t roots = 0;
  const double bigMs = BestMs(articles, 9, roots);
  std::fprintf(stderr, "test.big: %zu threads\n", roots);

  std::vector<std::string> ids, refs, subjects;
  const int count = 1000000;
  ids.reserve(count);
  refs.reserve(count);
  subjects.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Articles come in 25,000 blocks of 40, with place 0 as the original. Place p answers place (p
    // - 1) / 2, which makes a binary tree: i = 83 is thread 2, place 3, and its parent is article
    // 80 + 1 = 81.
    const int thread = i / 40, place = i % 40;
    ids.push_back("<" + std::to_string(i) + ".bench@example.invalid>");
    std::string r;
    if (place > 0) {
      if (thread % 10 == 0) r = "<gone" + std::to_string(thread) + "@example.invalid> ";
      const int parent = thread * 40 + (place - 1) / 2;
      r += "<" + std::to_string(thread * 40) + ".bench@example.invalid> <" + std::to_string(parent) +
           ".bench@example.invalid>";
    }
    refs.push_back(r);
    subjects.push_back((place ? "Re: Topic " : "Topic ") + std::to_string(thread));
  }
  std::vector<ThreadArticle> million;
  million.reserve(count);
  // Dates rise by one second per article, so a parent is always older than its answers.
  for (int i = 0; i < count; ++i) million.push_back({ids[i], refs[i], "", subjects[i], 1000000000 + i});
  const double millionMs = BestMs(million, 3, roots);
  std::fprintf(stderr, "1,000,000: %zu threads\n", roots);

  std::printf("news.thread_tree_16k_ms %.2f ms\n", bigMs);
  std::printf("news.thread_tree_1m_ms %.1f ms\n", millionMs);
}
