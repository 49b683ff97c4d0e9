/*
 * Turns the text of a rules file into rules, adds up the scores of those an article matches and
 * judges the sum against two thresholds. Parse keeps the good lines and reports the bad ones by
 * number; ForGroup then narrows the set to one group and moment, and the smaller set shares the
 * rule objects with the full one. Score and Judge are applied to that set for each article. The
 * remaining functions go the other way and write rule text that Parse can read, either from a
 * single article's author, thread or subject, or from a score file built of blocks.
 */
#include "news/score.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/shortstring.h"
#include "text/regexpattern.h"

namespace {

// The order counts: the first five values index the array of lowered texts in Score and Matches,
// so a new text field needs a place there too, and the number fields stay behind them.
enum class Field { kSubject, kFrom, kMessageId, kReferences, kXref, kLines, kAge };
enum class Op { kContains, kIs, kMatches, kAbove, kBelow };

// Only ASCII letters are folded, whatever the locale; other bytes pass unchanged, so accented
// letters still differ by case.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// At most 12 characters, sign included, are taken, so the sum below cannot overflow. A sign alone
// is refused, and `out` keeps its old value on failure.
bool ReadInt(std::string_view s, long long& out) {
  if (s.empty() || s.size() > 12) return false;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long long v = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  out = s[0] == '-' ? -v : v;
  return true;
}

// "*" matches any text, every other character itself (case ignored).
bool GlobMatches(std::string_view pattern, std::string_view text) {
  // `star` is the place of the last "*" and `mark` the text position where its match ends. On a
  // mismatch the star takes one more character and matching resumes behind it: with "comp.*.c" and
  // "comp.lang.c" the mark moves from 5 to 9, where ".c" fits.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The end of a day YYYY-MM-DD in local time (the rule counts that whole day).
bool ReadDay(std::string_view s, std::int64_t& endOfDay) {
  int y = 0, m = 0, d = 0;
  char extra = 0;
  const std::string text(s);
  // The trailing %c catches anything behind the day: "2027-03-31x" gives 4 conversions instead of
  // 3 and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3) return false;
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  // Midnight of the following day less one second is the end of this one. mktime carries the
  // overflow, so March 32 becomes April 1, and -1 lets it work out daylight saving itself.
  tm.tm_mday = d + 1;
  tm.tm_isdst = -1;
  endOfDay = static_cast<std::int64_t>(std::mktime(&tm)) - 1;
  return true;
}

}  // namespace

// One parsed rule line. Sets hold it by shared pointer, so a rule lives on in the subset of
// ForGroup after the full set is gone. Which of text, number and regex is used depends on the
// operator.
struct ScoreRules::Rule {
  int score = 0;
  Field field = Field::kSubject;
  Op op = Op::kContains;
  std::string text;  // lowered for contains and is
  long long number = 0;
  std::int64_t expires = 0;  // 0: never
  // Patterns for GlobMatches, of which one must fit; empty means the rule holds in every group.
  std::vector<std::string> groups;
  RegexPattern regex;

  bool Compile(std::string_view pattern, bool caseless, std::string& why) {
    return regex.Compile(pattern, caseless ? RegexPattern::kCaseless : 0, why);
  }

  // `lowered` holds the five text fields in lower case, in Field order.
  bool Matches(const ScoredArticle& a, const std::string (&lowered)[5], std::int64_t now) const {
    // The unlowered text is kept for the regex, which has its own case flag; contains and is
    // compare the lowered copy with a lowered pattern.
    std::string_view value;
    switch (field) {
      case Field::kSubject: value = a.subject; break;
      case Field::kFrom: value = a.from; break;
      case Field::kMessageId: value = a.messageId; break;
      case Field::kReferences: value = a.references; break;
      case Field::kXref: value = a.xref; break;
      case Field::kLines:
        // A negative count matches neither above nor below.
        if (a.lines < 0) return false;
        return op == Op::kAbove ? a.lines > number : a.lines < number;
      case Field::kAge: {
        if (a.date == 0) return false;
        // Only full days count: an article 60 hours old has 2 days, so "age above 2" first matches
        // at 72 hours. A date in the future gives zero or less and can match below.
        const long long days = (now - a.date) / 86400;
        return op == Op::kAbove ? days > number : days < number;
      }
    }
    // Lines and age have returned by now, so the index is from 0 to 4.
    const std::string& low = lowered[static_cast<int>(field)];
    switch (op) {
      case Op::kContains: return low.find(text) != std::string::npos;
      case Op::kIs: return low == text;
      case Op::kMatches: return regex.Matches(value);
      // Not reached by parsed rules, since Parse refuses above and below on a text field.
      default: return false;
    }
  }
};

ScoreRules::ScoreRules() = default;
ScoreRules::~ScoreRules() = default;
ScoreRules::ScoreRules(ScoreRules&&) noexcept = default;
ScoreRules& ScoreRules::operator=(ScoreRules&&) noexcept = default;

namespace {

// The pattern at the start of `s`: a quoted text, a /regex/flags or one word.
bool TakePattern(std::string_view& s, std::string& pattern, bool& regex, bool& caseless, std::string& why) {
  s = TrimLineSpace(s);
  // Quoted texts and single words ignore case; a regex heeds it unless the flag i follows.
  regex = false;
  caseless = true;
  pattern.clear();
  if (s.empty()) {
    why = "the pattern is missing";
    return false;
  }
  if (s[0] == '"' || s[0] == '/') {
    const char close = s[0];
    std::size_t i = 1;
    for (; i < s.size() && s[i] != close; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        // In a quoted text \" and \\ stand for themselves; a regex keeps
        // every escape for the expression.
        if (close == '/' && s[i + 1] != '/') pattern += '\\';
        // Stepping over the escaped character here keeps an escaped delimiter from ending the
        // loop. Only the escape of the slash itself is dropped from a regex: /a\/b\d/ yields
        // a/b\d.
        pattern += s[++i];
        continue;
      }
      pattern += s[i];
    }
    if (i >= s.size()) {
      why = close == '"' ? "the quoted text is not closed" : "the regular expression is not closed by \"/\"";
      return false;
    }
    s.remove_prefix(i + 1);
    if (close == '/') {
      regex = true;
      caseless = false;
      while (!s.empty() && !IsLineSpace(s[0])) {
        if (s[0] != 'i') {
          why = "unknown flag after the regular expression";
          return false;
        }
        caseless = true;
        s.remove_prefix(1);
      }
    }
    return true;
  }
  pattern = std::string(TakeLineWord(s));
  return true;
}

// The value a table names by `word` (case ignored).
template <typename T, std::size_t N>
bool Named(std::string_view word, const std::pair<const char*, T> (&table)[N], T& value) {
  // Only the word is lowered, so the names in the tables must be written in lower case.
  const std::string w = Lowered(word);
  for (const auto& [name, v] : table)
    if (w == name) {
      value = v;
      return true;
    }
  return false;
}

constexpr std::pair<const char*, Field> kFields[] = {
    {"subject", Field::kSubject},       {"from", Field::kFrom}, {"message-id", Field::kMessageId},
    {"references", Field::kReferences}, {"xref", Field::kXref}, {"lines", Field::kLines},
    {"age", Field::kAge}};
constexpr std::pair<const char*, Op> kOps[] = {
    {"contains", Op::kContains}, {"is", Op::kIs}, {"matches", Op::kMatches}, {"above", Op::kAbove}, {"below", Op::kBelow}};

bool FieldOf(std::string_view word, Field& field) { return Named(word, kFields, field); }
bool OpOf(std::string_view word, Op& op) { return Named(word, kOps, op); }

}  // namespace

// A bad line is reported and skipped while the others still count. Blank lines and comments are
// counted too, so the numbers in the problems are those of the text. Of repeated settings the last
// one wins.
ScoreRules ScoreRules::Parse(std::string_view text, std::vector<Problem>& problems) {
  ScoreRules rules;
  int number = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = TrimLineSpace(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::string why;
    std::string_view rest = line;
    const std::string first = Lowered(TakeLineWord(rest));
    long long value = 0;
    if (first == "hide" || first == "markread" || first == "highlight") {
      // The limits are those Score clamps its sum to, so a threshold at the very end of the range
      // is one that no score can pass.
      if (!ReadInt(TakeLineWord(rest), value) || !TrimLineSpace(rest).empty() || value < INT_MIN / 2 || value > INT_MAX / 2) {
        problems.push_back({number, first + " needs one whole number"});
        continue;
      }
      if (first == "highlight") {
        rules.highlightAbove = static_cast<int>(value);
      } else {
        // Both hide and markread set this one threshold, so a later line of either kind replaces
        // the earlier one along with its effect.
        rules.killBelow = static_cast<int>(value);
        rules.killMarksRead = first == "markread";
      }
      continue;
    }
    // Filled step by step and added to the set only if `why` is still empty at the end. Each check
    // below takes the next word off `rest`, so their order is the order of the words in the line.
    auto rule = std::make_shared<Rule>();
    Field field = Field::kSubject;
    Op op = Op::kContains;
    if (!ReadInt(first, value) || value < -1000000 || value > 1000000) {
      why = "the line does not start with a score (a whole number) or a setting";
    } else if (!FieldOf(TakeLineWord(rest), field)) {
      why = "unknown header: use subject, from, message-id, references, xref, lines or age";
    } else if (!OpOf(TakeLineWord(rest), op)) {
      why = "unknown operator: use contains, is, matches, above or below";
    } else if ((field == Field::kLines || field == Field::kAge) != (op == Op::kAbove || op == Op::kBelow)) {
      // Both sides must agree: "lines contains" and "subject above" end up here alike.
      why = "lines and age take above or below, the other headers contains, is or matches";
    }
    rule->score = static_cast<int>(value);
    rule->field = field;
    rule->op = op;
    std::string pattern;
    bool regex = false, caseless = true;
    if (why.empty() && TakePattern(rest, pattern, regex, caseless, why)) {
      if (op == Op::kAbove || op == Op::kBelow) {
        if (!ReadInt(pattern, rule->number)) why = "above and below take a whole number";
      } else if (op == Op::kMatches) {
        // The result is not looked at; the rule is dropped only if `why` has been filled.
        rule->Compile(pattern, caseless, why);
      } else if (regex) {
        why = "a /regular expression/ goes with matches";
      } else {
        rule->text = Lowered(pattern);
      }
    }
    // The clauses behind the pattern may come in either order. A second expires replaces the
    // first, while a second in adds its groups to those already named.
    while (why.empty() && !TrimLineSpace(rest).empty()) {
      const std::string word = Lowered(TakeLineWord(rest));
      if (word == "expires") {
        if (!ReadDay(TakeLineWord(rest), rule->expires)) why = "expires takes a day as YYYY-MM-DD";
      } else if (word == "in") {
        // The list is a single word, so it holds no blanks; empty names, as in "a,,b", are passed
        // over.
        std::string_view list = TakeLineWord(rest);
        while (!list.empty()) {
          const std::size_t comma = list.find(',');
          if (!list.substr(0, comma).empty()) rule->groups.emplace_back(list.substr(0, comma));
          list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
        if (rule->groups.empty()) why = "in takes group names";
      } else {
        why = "unexpected \"" + word + "\" after the pattern";
      }
    }
    if (!why.empty()) {
      problems.push_back({number, why});
      continue;
    }
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

// Rules that have expired or belong to other groups are left out, and the thresholds are carried
// over. Expiry is tested only here, not in Score, so a set kept for long goes on using rules whose
// day has since passed.
ScoreRules ScoreRules::ForGroup(std::string_view group, std::int64_t now) const {
  ScoreRules subset;
  subset.killBelow = killBelow;
  subset.killMarksRead = killMarksRead;
  subset.highlightAbove = highlightAbove;
  for (const auto& rule : rules_) {
    if (rule->expires != 0 && now > rule->expires) continue;
    if (!rule->groups.empty() &&
        std::none_of(rule->groups.begin(), rule->groups.end(),
                     [&](const std::string& g) { return GlobMatches(g, group); }))
      continue;
    subset.rules_.push_back(rule);
  }
  return subset;
}

std::size_t ScoreRules::Count() const { return rules_.size(); }

int ScoreRules::Score(const ScoredArticle& article, std::int64_t now) const {
  // The text fields in lower case, once for all rules.
  thread_local std::string lowered[5];
  // Must follow the order of Field, because Matches picks the lowered text by the number of the
  // field.
  const std::string_view fields[5] = {article.subject, article.from, article.messageId, article.references,
                                      article.xref};
  for (int i = 0; i < 5; ++i) {
    lowered[i].assign(fields[i]);
    for (char& ch : lowered[i]) ch = Lower(ch);
  }
  // Summed in 64 bits: 100000 rules of 1000000 each come to 100000000000, far beyond an int. The
  // clamp comes only after the last rule, so the order of the rules does not change the result.
  long long score = 0;
  for (const auto& rule : rules_)
    if (rule->Matches(article, lowered, now)) score += rule->score;
  return static_cast<int>(std::clamp<long long>(score, INT_MIN / 2, INT_MAX / 2));
}

// Both comparisons are strict: with "hide -100" a score of -100 stays plain and -101 is hidden.
// The lower threshold is tested first and wins if a score passes both.
ScoreVerdict ScoreRules::Judge(int score) const {
  if (score < killBelow) return killMarksRead ? ScoreVerdict::kMarkedRead : ScoreVerdict::kHidden;
  if (score > highlightAbove) return ScoreVerdict::kHighlighted;
  return ScoreVerdict::kPlain;
}

namespace {

// A pattern as one quoted text of a rule line.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The whole author text must be equal, apart from ASCII case. Like the functions below, it ends
// its text with a line break, so the result can be appended to a rules file.
std::string KillAuthorRule(std::string_view from) { return "-9999 from is " + Quoted(from) + "\n"; }
// Two rules are needed for a thread: the first matches the article itself, the second the replies
// that carry its id among their references.
std::string KillThreadRule(std::string_view messageId) {
  return "-9999 message-id is " + Quoted(messageId) + "\n-9999 references contains " + Quoted(messageId) + "\n";
}
std::string WatchThreadRule(std::string_view messageId) {
  return "+200 message-id is " + Quoted(messageId) + "\n+200 references contains " + Quoted(messageId) + "\n";
}
// Using contains rather than is also catches replies, whose subject has a prefix such as "Re: ".
std::string IgnoreSubjectRule(std::string_view subject) { return "-9999 subject contains " + Quoted(subject) + "\n"; }

namespace {

// "3/31/2027" (month first) or "31-3-2027" (day first) as YYYY-MM-DD.
bool BlockDay(std::string_view s, std::string& day) {
  int a = 0, b = 0, y = 0;
  char extra = 0;
  const std::string text(s);
  int month = 0, dom = 0;
  // Exactly 3 conversions are wanted; text behind the year makes it 4, and the day is refused.
  if (std::sscanf(text.c_str(), "%d/%d/%d%c", &a, &b, &y, &extra) == 3) {
    month = a;
    dom = b;
  } else if (std::sscanf(text.c_str(), "%d-%d-%d%c", &a, &b, &y, &extra) == 3) {
    dom = a;
    month = b;
  } else {
    return false;
  }
  if (month < 1 || month > 12 || dom < 1 || dom > 31 || y < 1970 || y > 9999) return false;
  char out[16];
  // The form ReadDay takes: "31-3-2027" becomes "2027-03-31". The year was limited to four digits
  // above, so the text fits the buffer.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, month, dom);
  day = out;
  return true;
}

}  // namespace

// Gathers the header lines under a Score line in `block` and writes them out when the block ends,
// one rule line each, as text for Parse. What cannot be expressed is reported with its line number
// and left out.
std::string ImportBlockScoreFile(std::string_view text, std::vector<ScoreRules::Problem>& problems) {
  std::string out;
  std::string groups;  // " in a,b" or empty for every group
  struct Block {
    int line = 0;
    long long score = 0;
    bool any = false;
    std::string expires;
    std::vector<std::pair<int, std::string>> rules;  // line, rule text without the score
  } block;
  bool inBlock = false;
  // Writes the open block and closes it; without one it does nothing, so it can be called at every
  // boundary.
  auto finish = [&] {
    if (!inBlock) return;
    inBlock = false;
    // Each rule line adds its score independently, so several lines that must match together have
    // no equivalent; a single line needs no such distinction.
    if (block.rules.size() > 1 && !block.any) {
      problems.push_back({block.line, "a rule whose header lines must all match cannot be taken"});
      return;
    }
    for (const auto& [line, rule] : block.rules) {
      // In the section [a, b], a score of -50 with "Subject: spam" and the expiry 3/31/2027 gives
      // "-50 subject matches /spam/i expires 2027-03-31 in a,b".
      out += (block.score > 0 ? "+" : "") + std::to_string(block.score) + " " + rule;
      if (!block.expires.empty()) out += " expires " + block.expires;
      out += groups + "\n";
    }
  };
  int number = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = TrimLineSpace(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    ++number;
    if (line.empty() || line[0] == '%' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Must run before `groups` changes, since the open block still belongs to the section above.
      finish();
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        problems.push_back({number, "the group list is not closed by \"]\""});
        groups = " in -";  // nothing until the next good one
        continue;
      }
      std::string list;
      std::string_view names = line.substr(1, close - 1);
      while (!names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view name = TrimLineSpace(names.substr(0, comma));
        // Joined again without blanks, because Parse reads the list as one word.
        if (!name.empty()) list += (list.empty() ? "" : ",") + std::string(name);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
      }
      groups = list.empty() || list == "*" ? "" : " in " + list;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      problems.push_back({number, "not a \"Name: value\" line"});
      continue;
    }
    std::string name = Lowered(TrimLineSpace(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    bool any = false;
    if (!value.empty() && value[0] == ':') {
      // A second colon, as in "Score:: 10", means that any one of the header lines is enough.
      any = true;
      value.remove_prefix(1);
    }
    value = TrimLineSpace(value);
    if (name == "score") {
      finish();
      block = Block{};
      block.line = number;
      block.any = any;
      if (value.size() > 1 && value[0] == '=') value.remove_prefix(1);  // "=N" sets: taken as N
      // If this fails no block is open, so the header lines that follow are reported as well, up
      // to the next good Score line.
      if (!ReadInt(value, block.score)) {
        problems.push_back({number, "Score needs a whole number"});
        continue;
      }
      inBlock = true;
      continue;
    }
    if (!inBlock) {
      problems.push_back({number, "a header line before any Score line"});
      continue;
    }
    if (name == "expires") {
      // Kept for the whole block and written by finish, so the line may stand before or after the
      // headers it applies to.
      if (!BlockDay(value, block.expires)) problems.push_back({number, "Expires needs a day such as 3/31/2027"});
      continue;
    }
    if (!name.empty() && name[0] == '~') {
      problems.push_back({number, "negated header lines cannot be taken"});
      block.rules.clear();
      block.any = true;
      continue;
    }
    Field field = Field::kSubject;
    // Age is known to the rule lines but is not accepted as a header here.
    if (!FieldOf(name, field) || field == Field::kAge) {
      problems.push_back({number, "the header \"" + name + "\" cannot be taken"});
      continue;
    }
    // The value becomes a caseless regex between slashes, so a slash in it is escaped: a/b is
    // written as /a\/b/i, and TakePattern turns it back.
    std::string regex = "/";
    for (char c : value) {
      if (c == '/') regex += '\\';
      regex += c;
    }
    regex += "/i";
    if (field == Field::kLines) {
      long long n = 0;
      if (!ReadInt(value, n)) {
        problems.push_back({number, "Lines needs a whole number"});
        continue;
      }
      block.rules.emplace_back(number, "lines above " + std::to_string(n));
    } else {
      block.rules.emplace_back(number, name + " matches " + regex);
    }
  }
  // No further line closes the last block, so it is written here.
  finish();
  return out;
}
