#include "news/binaries.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "base/shortstring.h"
#include "news/session.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kDigitsMax = 5;

struct Counter {
  std::size_t begin = 0, end = 0;  // the counter's text in the subject
  long long part = -1, total = -1;
};

// Digits from `at` (at most kDigitsMax, else -2); -1 when there are none.
long long Number(std::string_view s, std::size_t& at) {
  const std::size_t first = at;
  long long v = 0;
  while (at < s.size() && IsDigit(s[at])) {
    if (at - first >= kDigitsMax) {
      while (at < s.size() && IsDigit(s[at])) ++at;
      return -2;
    }
    v = v * 10 + (s[at++] - '0');
  }
  return at > first ? v : -1;
}

void Blanks(std::string_view s, std::size_t& at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
}

// "n/m" then `close` (0: none), blanks allowed around the numbers.
bool Fraction(std::string_view s, std::size_t at, char close, Counter& c) {
  Blanks(s, at);
  c.part = Number(s, at);
  if (c.part == -1) return false;
  Blanks(s, at);
  if (at >= s.size() || s[at] != '/') return false;
  ++at;
  Blanks(s, at);
  c.total = Number(s, at);
  if (c.total == -1) return false;
  if (close) {
    Blanks(s, at);
    if (at >= s.size() || s[at] != close) return false;
    ++at;
  }
  c.end = at;
  return true;
}

// "part n of m" from `at` (at "part").
bool PartOf(std::string_view s, std::size_t at, Counter& c) {
  at += 4;
  if (at >= s.size() || !IsBlank(s[at])) return false;
  Blanks(s, at);
  c.part = Number(s, at);
  if (c.part == -1) return false;
  Blanks(s, at);
  if (at + 2 > s.size() || ToLowerAscii(s.substr(at, 2)) != "of") return false;
  at += 2;
  if (at >= s.size() || !IsBlank(s[at])) return false;
  Blanks(s, at);
  c.total = Number(s, at);
  if (c.total == -1) return false;
  c.end = at;
  return true;
}

bool WordStart(std::string_view s, std::size_t i) {
  return i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]));
}

// The rest after a bare "n/m" may only be blanks and "yEnc".
bool OnlyTrailer(std::string_view rest) {
  std::string word;
  for (char ch : rest)
    if (!IsBlank(ch)) word += ch;
  return word.empty() || ToLowerAscii(word) == "yenc";
}

// The last counter outside double quotes (part -1 when there is none).
Counter LastCounter(std::string_view s) {
  Counter last;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    Counter c;
    c.begin = i;
    bool found = false;
    if (ch == '(' || ch == '[')
      found = Fraction(s, i + 1, ch == '(' ? ')' : ']', c);
    else if ((ch == 'p' || ch == 'P') && WordStart(s, i) && i + 4 <= s.size() && ToLowerAscii(s.substr(i, 4)) == "part")
      found = PartOf(s, i, c);
    else if (IsDigit(ch) && WordStart(s, i) && (i == 0 || IsBlank(s[i - 1])))
      found = Fraction(s, i, 0, c) && (c.end >= s.size() || IsBlank(s[c.end])) && OnlyTrailer(s.substr(c.end));
    if (found) last = c;
  }
  return last;
}

std::string Collapsed(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char ch : text) {
    if (IsBlank(ch)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

// The word before `end` that looks like a file name ("name.ext", the
// extension one to five letters or digits), without the brackets and
// quotes around it; empty when there is none.
std::string FileLikeWord(std::string_view s) {
  std::string found;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    std::string_view w = s.substr(start, i - start);
    while (!w.empty() && std::strchr("\"'<>()[]{},:;-", w.front())) w.remove_prefix(1);
    while (!w.empty() && std::strchr("\"'<>()[]{},:;-", w.back())) w.remove_suffix(1);
    const std::size_t dot = w.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || w.size() - dot - 1 < 1 || w.size() - dot - 1 > 5) continue;
    bool ext = true;
    for (char ch : w.substr(dot + 1)) ext = ext && std::isalnum(static_cast<unsigned char>(ch));
    if (ext) found = std::string(w);
  }
  return found;
}

// The last non-empty quoted text of `s` ("" when none).
std::string LastQuoted(std::string_view s) {
  std::string found;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = s.find('"', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = s.find('"', open + 1);
    if (close == std::string_view::npos) break;
    std::string inner = Collapsed(s.substr(open + 1, close - open - 1));
    if (!inner.empty()) found = inner;
    at = close + 1;
  }
  return found;
}

}  // namespace

bool ParseBinarySubject(std::string_view subject, BinarySubject& out) {
  const Counter c = LastCounter(subject);
  if (c.part < 1 || c.total < 1 || c.total > kBinaryPartsMax || c.part > c.total) return false;
  out.part = static_cast<int>(c.part);
  out.total = static_cast<int>(c.total);
  const std::string_view before = subject.substr(0, c.begin);
  out.key = Collapsed(std::string(before) + " " + std::string(subject.substr(c.end)));
  out.name = LastQuoted(before);
  if (out.name.empty()) out.name = FileLikeWord(before);
  if (out.name.empty()) out.name = out.key;
  out.name = std::string(Utf8Prefix(out.name, kShortMax));
  return true;
}

std::vector<BinaryLine> GroupBinaries(const std::vector<std::string_view>& subjects,
                                      const std::vector<std::string_view>& authors) {
  const std::size_t n = subjects.size();
  // Each file (subject key, count and author) gets a number the first time
  // one of its parts is listed; then the parts are put in order by file,
  // part and list position with plain number comparisons.
  struct Part {
    int file;
    int part;
    int index;
  };
  std::unordered_map<std::string, int> fileIds;
  std::vector<BinaryLine> files;
  std::vector<Part> parts;
  for (std::size_t i = 0; i < n; ++i) {
    BinarySubject b;
    if (!ParseBinarySubject(subjects[i], b)) continue;
    std::string key = std::move(b.key);
    key += '\0';
    key += std::to_string(b.total);
    key += '\0';
    if (i < authors.size()) key += authors[i];
    const auto [at, added] = fileIds.try_emplace(std::move(key), static_cast<int>(files.size()));
    if (added) {
      BinaryLine f;
      f.file = true;
      f.name = std::move(b.name);
      f.total = b.total;
      files.push_back(std::move(f));
    }
    parts.push_back({at->second, b.part, static_cast<int>(i)});
  }
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    return std::tie(a.file, a.part, a.index) < std::tie(b.file, b.part, b.index);
  });
  std::vector<int> fileOf(n, -1);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Part& p = parts[k];
    fileOf[static_cast<std::size_t>(p.index)] = p.file;
    // The same part again: the first listed one counts.
    if (k > 0 && parts[k - 1].file == p.file && parts[k - 1].part == p.part) continue;
    BinaryLine& f = files[static_cast<std::size_t>(p.file)];
    f.summaries.push_back(p.index);
    ++f.present;
  }
  // A file stands where its first listed part is (files are numbered in
  // that order); its other parts, and parts sent twice, have no line.
  std::vector<BinaryLine> lines;
  lines.reserve(n - parts.size() + files.size());
  int nextFile = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int f = fileOf[i];
    if (f < 0) {
      BinaryLine a;
      a.summaries.push_back(static_cast<int>(i));
      lines.push_back(std::move(a));
    } else if (f == nextFile) {
      lines.push_back(std::move(files[static_cast<std::size_t>(f)]));
      ++nextFile;
    }
  }
  return lines;
}

std::string BinaryStateText(const BinaryLine& line) {
  if (line.present >= line.total) return "complete";
  return std::to_string(line.present) + " of " + std::to_string(line.total) + " parts";
}

std::vector<BinaryLine> BinaryLinesOf(NntpSession& session) {
  const std::size_t n = session.summaries.Count();
  std::vector<std::string_view> subjects, authors;
  subjects.reserve(n);
  authors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ArticleSummary& s = session.summaries.At(i);
    subjects.push_back(s.Subject());
    authors.push_back(s.author.Text());
  }
  return GroupBinaries(subjects, authors);
}

std::string BinaryListLine(NntpSession& session, const BinaryLine& line, int titleFormat) {
  if (line.summaries.empty()) return {};
  if (!line.file) return session.ListLine(line.summaries.front(), titleFormat, 255, 30);
  bool read = true;
  for (int s : line.summaries) read = read && session.IsSummaryRead(s);
  const ArticleSummary& first = session.summaries.At(static_cast<std::size_t>(line.summaries.front()));
  // The columns of the session's own line for the title format, with the
  // file's name and state for the subject and its parts' lines summed.
  long long lines = 0;
  for (int s : line.summaries) lines += std::max(0, session.summaries.At(static_cast<std::size_t>(s)).lines);
  const std::string title = line.name + " - " + BinaryStateText(line);
  std::string text = read ? kReadMarker : " ";
  text += '\t';
  switch (titleFormat) {
    case 1: text += std::to_string(first.number) + " " + title; break;
    case 2: text += title; break;
    case 3: text += std::string(Utf8Prefix(first.author.Text(), kShortMax, 31)) + "\t" + title; break;
    case 4:
      text += std::string(Utf8Prefix(first.author.Text(), kShortMax, 30 - std::min<std::size_t>(30, std::to_string(lines).size())));
      text += "\t" + std::to_string(lines) + "\t" + title;
      break;
    default: break;
  }
  text = std::string(Utf8Prefix(text, 255));
  return text;
}
