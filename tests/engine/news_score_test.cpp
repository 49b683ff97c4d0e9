/*
 * Checks the scoring of articles by rules written as text. ScoreRules::Parse reads one rule or
 * setting per line and reports bad lines as problems; ForGroup narrows the rules to one group and
 * day; Score adds up the matching rules; Judge turns a sum into a verdict. The rule-making
 * functions and ImportBlockScoreFile produce text in this same form, so their tests feed the
 * result back to Parse.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "news/score.h"

namespace {

constexpr std::int64_t kNow = 1800000000;  // 2027-01-15
constexpr std::int64_t kDay = 86400;

// The id, references and xref are the same for every article, so rules on them match each time.
// The defaults of 10 lines and an age of zero keep clear of the "above" rules unless a case sets
// them.
ScoredArticle Article(const char* subject, const char* from, int lines = 10, std::int64_t date = kNow) {
  ScoredArticle a;
  a.subject = subject;
  a.from = from;
  a.messageId = "<m1@x>";
  a.references = "<root@x> <parent@x>";
  a.xref = "news.example test.big:12";
  a.lines = lines;
  a.date = date;
  return a;
}

TEST(ScoreRules, EveryFieldAndOperator) {
  std::vector<ScoreRules::Problem> problems;
  const ScoreRules rules = ScoreRules::Parse(
      "# comments and blank lines are passed over\n"
      "\n"
      "-1000 from contains SPAMMER@example.com\n"
      "+50 subject matches /kest(rel|er)/i\n"
      "+7 subject matches \"^Re: \"\n"
      "-20 lines above 5000\n"
      "-10 age above 30\n"
      "-9999 references contains <parent@x>\n"
      "+1 message-id is <M1@X>\n"
      "+2 xref matches test\\.big:\n"
      "+4 subject contains \"two words\"\n",
      problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(rules.Count(), 9u);
  // None of the nine rules names a group or a last day, so all of them stay.
  const ScoreRules all = rules.ForGroup("test.big", kNow);
  const struct {
    ScoredArticle article;
    int score;
  } cases[] = {
      {Article("About Kestrel", "A <a@b>"), 50 - 9999 + 1 + 2},
      {Article("Re: KESTER", "Spammer@Example.com"), -1000 + 50 + 7 - 9999 + 1 + 2},
      {Article("two words here", "A", 6000, kNow - 40 * kDay), 4 - 20 - 10 - 9999 + 1 + 2},
  };
  // Every sum holds -9999 + 1 + 2 from the fixed fields. The third article adds 4 for its subject,
  // -20 for 6000 lines and -10 for 40 days, which makes -10022.
  for (const auto& c : cases) EXPECT_EQ(all.Score(c.article, kNow), c.score) << c.article.subject;
  // Taken literally, date 0 would be an age of over 20000 days and match "age above 30"; it has to
  // count as unknown instead.
  ScoredArticle unknown = Article("x", "y", -1, 0);  // no Lines, no Date: those rules do not match
  EXPECT_EQ(all.Score(unknown, kNow), -9999 + 1 + 2);
}

TEST(ScoreRules, ThresholdsDecideHiddenReadOrHighlighted) {
  std::vector<ScoreRules::Problem> problems;
  ScoreRules rules = ScoreRules::Parse("hide -100\nhighlight 40\n", problems);
  // A threshold has to be passed, not just reached: with "hide -100" the score -100 is still plain
  // and -101 is hidden.
  EXPECT_EQ(rules.Judge(-101), ScoreVerdict::kHidden);
  EXPECT_EQ(rules.Judge(-100), ScoreVerdict::kPlain);
  EXPECT_EQ(rules.Judge(41), ScoreVerdict::kHighlighted);
  // The new rules replace the old ones whole, so "highlight 40" is gone for the checks below.
  rules = ScoreRules::Parse("markread -5\n", problems);
  EXPECT_EQ(rules.Judge(-6), ScoreVerdict::kMarkedRead);
  EXPECT_EQ(rules.Judge(101), ScoreVerdict::kHighlighted);  // the default
  EXPECT_TRUE(problems.empty());
}

TEST(ScoreRules, ExpiryAndGroupScope) {
  std::vector<ScoreRules::Problem> problems;
  const ScoreRules rules = ScoreRules::Parse(
      "-1 subject contains a expires 2027-01-15\n"
      "-2 subject contains a expires 2027-01-14\n"
      "-4 subject contains a in comp.*,alt.test\n",
      problems);
  ASSERT_TRUE(problems.empty());
  // Noon in local time is the 15th wherever the test runs. kNow would not do: it is 08:00 UTC,
  // still the 14th in zones more than eight hours west. Years count from 1900 and months from 0,
  // and tm_isdst = -1 leaves summer time to mktime.
  std::tm noon{};
  noon.tm_year = 127;
  noon.tm_mon = 0;
  noon.tm_mday = 15;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const std::int64_t now = std::mktime(&noon);
  const ScoredArticle a = Article("a", "b");
  // The -2 rule ended the day before, and the -4 rule is for other groups.
  EXPECT_EQ(rules.ForGroup("test.big", now).Score(a, now), -1);  // the rule expiring today still counts
  EXPECT_EQ(rules.ForGroup("comp.lang.c", now).Score(a, now), -1 - 4);
  EXPECT_EQ(rules.ForGroup("ALT.TEST", now).Score(a, now), -1 - 4);
  // "alt.test" without a star stands for the whole name, so a group below it is not covered, while
  // case does not matter.
  EXPECT_EQ(rules.ForGroup("alt.test.x", now).Score(a, now), -1);
}

TEST(ScoreRules, MalformedLinesAreNamedAndTheRestCount) {
  std::vector<ScoreRules::Problem> problems;
  const ScoreRules rules = ScoreRules::Parse(
      "+1 subject contains ok\n"
      "subject contains x\n"             // 2: no score
      "+1 body contains x\n"             // 3: unknown header
      "+1 subject like x\n"              // 4: unknown operator
      "+1 lines contains 5\n"            // 5: lines takes above/below
      "+1 subject matches /(unclosed/\n" // 6: bad regex
      "+1 subject matches /x\n"          // 7: regex not closed
      "+1 subject contains \"x\n"        // 8: quote not closed
      "+1 subject contains x expires soon\n"  // 9: bad day
      "+1 subject contains x trailing\n" // 10: unexpected word
      "hide lots\n"                      // 11: setting without a number
      "+1 age above many\n"              // 12: not a number
      "+1 subject contains\n"            // 13: no pattern
      "+2 subject contains ok\n",
      problems);
  std::vector<int> lines;
  for (const auto& p : problems) {
    lines.push_back(p.line);
    EXPECT_FALSE(p.text.empty());
  }
  // One problem for each bad line, in order, numbered from 1.
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(rules.Count(), 2u);
  EXPECT_EQ(rules.ForGroup("g", kNow).Score(Article("ok", "x"), kNow), 3);
}

TEST(ScoreRules, TheWindowsRulesReadBackAndMatch) {
  // The texts are joined directly, so each has to end its own line. Quotes and backslashes in
  // names and subjects must be escaped by the rule makers, or Parse would end the pattern too
  // early or read it differently.
  const std::string text = KillAuthorRule("Odd \"Name\" <odd@x>") + KillThreadRule("<root@x>") +
                           WatchThreadRule("<m1@x>") + IgnoreSubjectRule("Buy \\ now");
  std::vector<ScoreRules::Problem> problems;
  const ScoreRules rules = ScoreRules::Parse(text, problems).ForGroup("g", kNow);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(rules.Count(), 6u);
  // Six rules, but four match: the author, the killed <root@x> among the references, the watched
  // <m1@x> as the article's own id, and the subject.
  EXPECT_EQ(rules.Score(Article("Buy \\ now!", "Odd \"Name\" <odd@x>"), kNow), -9999 - 9999 + 200 - 9999);
}

TEST(ScoreRules, BlockLayoutOfOtherReadersIsImported) {
  std::vector<ScoreRules::Problem> problems;
  // A bracketed line sets the groups for the blocks after it. "Score:" wants all its conditions
  // met, "Score::" any one of them, so the latter becomes a separate rule for each condition.
  const std::string ours = ImportBlockScoreFile(
      "% a comment\n"
      "[comp.lang.*, alt.test]\n"
      "Score: -100\n"
      "  Subject: make money/fast\n"
      "Score:: 20\n"
      "Expires: 3/31/2027\n"
      "  From: kestrel\n"
      "  Subject: kestrel\n"
      "[*]\n"
      "Score: -5\n"
      "  Lines: 1000\n"
      "Score: 1\n"
      "  Subject: a\n"
      "  From: b\n"
      "  Body: x\n",
      problems);
  // The slash is escaped because the pattern now stands between slashes, the date 3/31/2027 is
  // turned to year-month-day, and [*] needs no group part.
  EXPECT_EQ(ours,
            "-100 subject matches /make money\\/fast/i in comp.lang.*,alt.test\n"
            "+20 from matches /kestrel/i expires 2027-03-31 in comp.lang.*,alt.test\n"
            "+20 subject matches /kestrel/i expires 2027-03-31 in comp.lang.*,alt.test\n"
            "-5 lines above 1000\n");
  ASSERT_EQ(problems.size(), 2u);  // Body: cannot be taken; the all-must-match block is named
  EXPECT_EQ(problems[0].line, 15);
  EXPECT_EQ(problems[1].line, 12);
  std::vector<ScoreRules::Problem> again;
  EXPECT_EQ(ScoreRules::Parse(ours, again).Count(), 4u);
  EXPECT_TRUE(again.empty());
}

}  // namespace
