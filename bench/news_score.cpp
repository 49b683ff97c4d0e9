// Score rules on test.big: 100 rules, half of them regular expressions, on
// the 16,000 articles of the news server's overview.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "news/score.h"
#include "text/dates.h"

// Times 100 score rules over the articles of test.big. The overview lines are fetched and turned
// into ScoredArticle records first, then the rules are written as text, parsed and narrowed to the
// group, so that the clock covers nothing but the calls to Score. The fastest of nine passes is
// reported.
int main() {
  const bench::Overview big =
      bench::BigGroupOverview(bench::Env("KESTREL_NNTP_HOST"), std::stoi(bench::Env("KESTREL_NNTP_PORT")));
  std::vector<ScoredArticle> articles;
  for (const bench::OverviewFields& f : big.fields) {
    ScoredArticle a;
    a.subject = f.subject;
    a.from = f.from;
    a.messageId = f.messageId;
    a.references = f.references;
    a.xref = f.xref;
    // An empty field becomes -1, which keeps an unknown line count apart from a real 0.
    a.lines = f.lines.empty() ? -1 : std::stoi(std::string(f.lines));
    a.date = DateToSeconds(f.date);
    articles.push_back(a);
  }
  if (articles.size() != 16000) std::fprintf(stderr, "warning: %zu overview lines\n", articles.size());

  std::string text;
  const char* fields[] = {"subject", "from", "references", "message-id", "xref"};
  // Each turn writes two rules on one field with opposite scores. For i = 3 they are -4 on
  // message-id with a pattern holding "111\b", and +4 on message-id containing "303".
  for (int i = 0; i < 50; ++i) {
    const char* field = fields[i % 5];
    text += "-" + std::to_string(i + 1) + " " + field + " matches /(topic|poster) " + std::to_string(i * 37) +
            "\\b|^Re: [a-z]+ " + std::to_string(i) + "$/i\n";
    text += "+" + std::to_string(i + 1) + " " + field + " contains \"" + std::to_string(i * 101) + "\"\n";
  }
  std::vector<ScoreRules::Problem> problems;
  // A fixed time keeps the outcome independent of the day the benchmark runs.
  const std::int64_t now = 1800000000;
  const ScoreRules rules = ScoreRules::Parse(text, problems).ForGroup("test.big", now);
  if (!problems.empty() || rules.Count() != 100) std::fprintf(stderr, "warning: %zu rules\n", rules.Count());

  double best = 1e18;
  long long total = 0;
  for (int round = 0; round < 9; ++round) {
    const auto start = std::chrono::steady_clock::now();
    long long sum = 0;
    for (const ScoredArticle& a : articles) sum += rules.Score(a, now);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The sum is printed after the loop, so the compiler can't drop the scoring as unused work.
    total = sum;
  }
  std::fprintf(stderr, "score sum %lld\n", total);
  std::printf("news.score_100rules_16k_ms %.2f ms\n", best);
}
