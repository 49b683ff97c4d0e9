// Score and kill rules: a plain-text file of the user's (kScoreFileName,
// "SCORE.TXT" in the mail directory) that gives articles a score from their headers while a
// group is scanned. Below one threshold an article is hidden (or marked
// read), above another it is highlighted. Kestrel reads the file and never
// rewrites it; the window's own rules (kill this author, watch this thread)
// are lines appended at the user's request.
//
// A rule is one line:  SCORE FIELD OPERATOR PATTERN [expires DATE] [in GROUPS]
//   SCORE     a whole number, "+50" or "-1000"; the scores of matching rules add up
//   FIELD     subject, from, message-id, references, xref, lines, age (days)
//   OPERATOR  contains, is (both ignoring case), matches (a regular
//             expression; "/re/" or "/re/i", a bare pattern ignores case),
//             above, below (lines and age)
//   PATTERN   one word, or "in quotes" (\" and \\ inside), or /a regex/
//   DATE      YYYY-MM-DD: the rule counts up to and including that day
//   GROUPS    group names with * for any text, separated by commas
// and the settings
//   hide N       articles scoring below N are hidden (default -1000)
//   markread N   the same, but they are listed and marked read instead
//   highlight N  articles scoring above N are highlighted (default 100)
// "#" starts a comment line. A line that cannot be read is named by its
// number and passed over; the other rules still count.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The rules file's name in the mail directory.
inline constexpr const char* kScoreFileName = "SCORE.TXT";

// What a rule is matched against: the overview fields of one article.
struct ScoredArticle {
  std::string_view subject, from, messageId, references, xref;
  std::int32_t lines = -1;  // -1 when unknown
  std::int64_t date = 0;    // DateToSeconds of the Date header, 0 when unknown
};

enum class ScoreVerdict { kHidden, kMarkedRead, kPlain, kHighlighted };

class ScoreRules {
 public:
  struct Problem {
    int line;          // from 1
    std::string text;  // what is wrong
  };

  ScoreRules();
  ~ScoreRules();
  ScoreRules(ScoreRules&&) noexcept;
  ScoreRules& operator=(ScoreRules&&) noexcept;

  // Reads a rules file; what cannot be read goes to `problems`.
  static ScoreRules Parse(std::string_view text, std::vector<Problem>& problems);

  // The rules that count in `group` at the moment `now` (seconds since
  // 1970): those scoped to other groups and those expired are left out.
  ScoreRules ForGroup(std::string_view group, std::int64_t now) const;
  std::size_t Count() const;

  int Score(const ScoredArticle& article, std::int64_t now) const;
  ScoreVerdict Judge(int score) const;

  int killBelow = -1000;
  bool killMarksRead = false;
  int highlightAbove = 100;

 private:
  struct Rule;
  std::vector<std::shared_ptr<const Rule>> rules_;
};

// The rule lines the window offers, each with its line feed: every article
// of an author scored -9999; a thread (the article's Message-ID and its
// answers) killed or watched (+100); a subject ignored.
std::string KillAuthorRule(std::string_view from);
std::string KillThreadRule(std::string_view messageId);
std::string WatchThreadRule(std::string_view messageId);
std::string IgnoreSubjectRule(std::string_view subject);

// Rules from a score file in the block layout other readers use:
//   [group.pattern, other.*]
//   Score: -100            ("Score:: N" when any one header line suffices)
//   Expires: 3/31/2027     (or 31-3-2027)
//   Subject: regex         (a "~" before the name negates: not taken)
// Each header line becomes a rule of ours (a block of several lines that
// must all match becomes one rule per line only when "::" says any one
// suffices; other multi-line blocks are named as problems, not guessed).
std::string ImportBlockScoreFile(std::string_view text, std::vector<ScoreRules::Problem>& problems);
