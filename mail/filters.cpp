/*
 * Reads filter rules, one to a line, tests them against the header of a message and carries the
 * result out on a mail folder. Load fetches the file and Parse turns each line into a Rule, or
 * into a Problem that costs only that line. MailHeader::Read collects the decoded fields, and
 * Apply goes through the rules in file order to build one FilterAction. CarryOutFilters later
 * finds the messages by their start offsets and marks, moves or deletes them. Matching relies on
 * both sides being prepared alike: header names are lowered in Parse and in MailHeader::Add, and
 * texts are case-folded in Parse and in Apply.
 */
#include "mail/filters.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/shortstring.h"
#include "base/textfile.h"
#include "mail/mailstore.h"
#include "text/casefold.h"
#include "text/mime.h"
#include "text/regexpattern.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kFileLimit = 1 << 20;

enum class Op { kContains, kIs, kMatches };

// A header name as RFC 5322 allows it: printable ASCII but the colon.
bool IsHeaderName(std::string_view name) {
  if (name.empty() || name.size() > 76) return false;
  for (char c : name)
    if (c <= ' ' || c > '~' || c == ':') return false;
  return true;
}

// A quoted text at the start of `s` (which begins with `close`'s opening
// mark): \" and \\ stand for themselves; in a /regex/ every other escape is
// kept for the expression.
bool TakeQuoted(std::string_view& s, char close, std::string& out, std::string& why) {
  // On success `s` begins just after the closing mark; on failure it is unchanged and `why` is
  // set.
  out.clear();
  std::size_t i = 1;
  for (; i < s.size() && s[i] != close; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      // Only "\/" loses its backslash in an expression: /a\/b\d/ gives a/b\d. In double quotes
      // every escape loses it, so "a\"b" gives a"b. A backslash at the very end of the line is
      // plain text, and the quote then counts as not closed.
      if (close == '/' && s[i + 1] != '/') out += '\\';
      out += s[++i];
      continue;
    }
    out += s[i];
  }
  if (i >= s.size()) {
    why = close == '"' ? "the quoted text is not closed" : "the regular expression is not closed by \"/\"";
    return false;
  }
  s.remove_prefix(i + 1);
  return true;
}

}  // namespace

// One parsed line. Parse gives a kept rule either a kind (move or delete) or `read`, not both;
// Apply relies on this to tell which half of the action the rule can set.
struct MailFilters::Rule {
  int line = 0;
  std::string header;  // lower case
  Op op = Op::kContains;
  std::string text;    // folded for contains and is
  FilterAction::Kind kind = FilterAction::Kind::kNone;
  bool read = false;
  std::string folder;
  // A hostile header cannot hold the fetch: a pattern that backtracks
  // without end counts as no match (RegexPattern's work limit).
  RegexPattern regex;

  bool Compile(std::string_view pattern, bool caseless, std::string& why) {
    // The values are UTF-8 (decoded).
    return regex.Compile(pattern, RegexPattern::kUtf8 | (caseless ? RegexPattern::kCaseless : 0), why);
  }

  // "contains" and "is" look only at `folded`, "matches" only at `value`; Apply leaves `folded`
  // unfilled for the latter.
  bool Matches(std::string_view value, std::string_view folded) const {
    switch (op) {
      case Op::kContains: return folded.find(text) != std::string_view::npos;
      case Op::kIs: return folded == text;
      case Op::kMatches: return regex.Matches(value);
    }
    return false;
  }
};

// Defined here, where Rule is complete: destroying the unique_ptrs in rules_ needs the full type.
MailFilters::MailFilters() = default;
MailFilters::~MailFilters() = default;
MailFilters::MailFilters(MailFilters&&) noexcept = default;
MailFilters& MailFilters::operator=(MailFilters&&) noexcept = default;

// `why` steers each line: the first step to fill it stops the later ones, and the rule is dropped.
// For example, Subject contains "Sale" -> move Old mail gives the header "subject", the text
// "sale", the kind kMove and the folder "Old mail".
MailFilters MailFilters::Parse(std::string_view text, std::vector<Problem>& problems) {
  MailFilters filters;
  int number = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = TrimLineSpace(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    // Blank and comment lines are counted too, so the number is the line's place in the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto rule = std::make_unique<Rule>();
    rule->line = number;
    std::string why;
    std::string_view rest = line;
    const std::string_view header = TakeLineWord(rest);
    const std::string op = ToLowerAscii(TakeLineWord(rest));
    std::string pattern;
    bool regex = false, caseless = true;
    if (!IsHeaderName(header)) {
      why = "\"" + Cut(header, 40) + "\" is not a header name";
    } else if (op == "contains" || op == "is" || op == "matches") {
      rule->header = ToLowerAscii(header);
      rule->op = op == "contains" ? Op::kContains : op == "is" ? Op::kIs : Op::kMatches;
      rest = TrimLineSpace(rest);
      // A bare "->" is taken as the action's arrow, so a pattern that begins with it has to be
      // quoted.
      if (rest.empty() || StartsWith(rest, "->")) {
        why = "the pattern is missing";
      } else if (rest[0] == '"' || rest[0] == '/') {
        const char close = rest[0];
        if (TakeQuoted(rest, close, pattern, why) && close == '/') {
          if (rule->op != Op::kMatches) {
            why = "a /regular expression/ needs \"matches\"";
          } else {
            regex = true;
            caseless = false;
            // Flags run up to the next blank, so a blank is needed between /x/ and "->"; otherwise
            // the "-" is an unknown flag. After a pattern in double quotes none is needed.
            while (!rest.empty() && !IsLineSpace(rest[0]) && why.empty()) {
              if (rest[0] == 'i') caseless = true;
              else why = "unknown flag after the regular expression";
              rest.remove_prefix(1);
            }
          }
        }
      } else {
        pattern = std::string(TakeLineWord(rest));
      }
    } else {
      why = op.empty() ? "the operator is missing (contains, is or matches)"
                       : "unknown operator \"" + Cut(op, 40) + "\" (contains, is or matches)";
    }
    if (why.empty()) {
      rest = TrimLineSpace(rest);
      if (!StartsWith(rest, "->")) {
        why = "\"->\" and an action are missing after the pattern";
      } else {
        rest.remove_prefix(2);
        const std::string action = ToLowerAscii(TakeLineWord(rest));
        rest = TrimLineSpace(rest);
        if (action == "read" || action == "delete") {
          if (!rest.empty()) why = "\"" + action + "\" takes nothing after it";
          else if (action == "read") rule->read = true;
          else rule->kind = FilterAction::Kind::kDelete;
        } else if (action == "move") {
          rule->kind = FilterAction::Kind::kMove;
          if (!rest.empty() && rest[0] == '"') {
            // A quoted title must end the line. An unquoted one is the whole rest of the line,
            // inner blanks included.
            if (TakeQuoted(rest, '"', rule->folder, why) && !TrimLineSpace(rest).empty())
              why = "there is more after the folder's quoted title";
          } else {
            rule->folder = std::string(rest);
          }
          if (why.empty() && rule->folder.empty()) why = "\"move\" needs a folder's title";
          else if (why.empty() && rule->folder.size() > kShortMax) why = "the folder's title is too long";
        } else {
          why = action.empty() ? "the action is missing (move, read or delete)"
                               : "unknown action \"" + Cut(action, 40) + "\" (move, read or delete)";
        }
      }
    }
    if (why.empty()) {
      // A bare word or quoted text after "matches" is compiled as an expression too, ignoring
      // case; only the /.../ form heeds case, unless it has the flag i.
      if (rule->op == Op::kMatches) rule->Compile(pattern, caseless || !regex, why);
      else rule->text = CaseFolded(pattern);
    }
    if (!why.empty()) {
      problems.push_back({number, why});
      continue;
    }
    filters.rules_.push_back(std::move(rule));
  }
  return filters;
}

MailFilters MailFilters::Load(const std::string& directory, std::vector<Problem>& problems) {
  const std::string path = directory + std::string(kFiltersFileName);
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the S_ISREG
  // test below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) problems.push_back({0, "the file cannot be read"});
    return {};
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kFileLimit);
  if (ok) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // The file may have shrunk since fstat; without the cut the text would end in zero bytes.
    text.resize(got);
  }
  ::close(fd);
  if (!ok) {
    problems.push_back({0, "the file is not a plain file of at most 1 MB"});
    return {};
  }
  return Parse(text, problems);
}

FilterAction MailFilters::Apply(const MailHeader& header) const {
  FilterAction action;
  // Each field folded once, whatever number of rules look at it.
  std::vector<std::string> folded(header.fields.size());
  std::vector<bool> done(header.fields.size(), false);
  for (const auto& rule : rules_) {
    const bool decides = rule->kind != FilterAction::Kind::kNone;
    // The first matching move or delete wins, and `read` is settled apart from it. If rules 1
    // move, 2 delete and 3 read all match, the message is marked read and moved, and action.line
    // names rule 1.
    if (decides ? action.kind != FilterAction::Kind::kNone : action.read) continue;
    bool hit = false;
    // A header may occur several times; one matching field is enough.
    for (std::size_t i = 0; i < header.fields.size() && !hit; ++i) {
      if (header.fields[i].first != rule->header) continue;
      if (rule->op != Op::kMatches && !done[i]) {
        CaseFoldInto(header.fields[i].second, folded[i]);
        done[i] = true;
      }
      hit = rule->Matches(header.fields[i].second, folded[i]);
    }
    if (!hit) continue;
    if (rule->read) action.read = true;
    if (decides) {
      action.kind = rule->kind;
      action.folder = rule->folder;
      action.line = rule->line;
    }
    // Both halves are settled, so no later rule could change the action.
    if (action.kind != FilterAction::Kind::kNone && action.read) break;
  }
  return action;
}

std::string FilterProblemText(const MailFilters::Problem& problem) {
  std::string text(kFiltersFileName);
  if (problem.line > 0) text += " line " + DecimalText(problem.line);
  return text + ": " + problem.text + (problem.line > 0 ? "; the rule is ignored." : "; no rule is used.");
}

// ------------------------------------------------------------ header

void MailHeader::Add(std::string_view name, std::string_view value) {
  // Once the list is full further fields are dropped, so the earliest are the ones kept.
  if (fields.size() >= kHeaderFields) return;
  std::string decoded = DecodeHeaderText(TrimLineSpace(value));
  // Cut after decoding, since the limit applies to the decoded text, and by way of Utf8Prefix so
  // that the cut does not split a character.
  if (decoded.size() > kHeaderValue) decoded.resize(Utf8Prefix(decoded, kHeaderValue).size());
  fields.emplace_back(ToLowerAscii(TrimLineSpace(name)), std::move(decoded));
}

bool MailHeader::Read(TextReader& source, MailHeader& header) {
  header.fields.clear();
  std::string piece, line;
  bool complete = false, lineStart = true, have = false;
  // Raw bytes of one field kept before decoding: a folded line may run on,
  // but no further than this.
  constexpr std::size_t kRawLimit = 4 * kHeaderValue;
  // Ends the field held in `line`. It can run only when the next field starts or the header ends,
  // because a continuation line may still follow. A line whose part before the colon is no header
  // name is dropped, such as a separator "From x Mon Jan 1 10:00:00".
  auto flush = [&] {
    if (!have) return;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && IsHeaderName(TrimLineSpace(std::string_view(line).substr(0, colon))))
      header.Add(std::string_view(line).substr(0, colon), std::string_view(line).substr(colon + 1));
    line.clear();
    have = false;
  };
  std::size_t lines = 0;
  // A long line arrives in pieces of at most 1024 bytes, and `complete` tells whether a piece ends
  // its line. Only the first piece of a line is tested for the end of the header or a
  // continuation.
  while (source.ReadPiece(piece, 1024, complete)) {
    if (lineStart) {
      if (piece.empty() && complete) break;  // the end of the header
      // Bounds the work on an endless header: reading stops here, and the fields gathered so far
      // still count.
      if (++lines > 4 * MailHeader::kHeaderFields) break;
      if (IsLineSpace(piece[0]) && have) {
        // A continuation line: joined with one blank.
        line += ' ';
        piece = std::string(TrimLineSpace(piece));
      } else {
        flush();
        have = true;
      }
    }
    // Bytes over the limit are dropped, but the pieces are still read so that the line's end is
    // found.
    if (line.size() < kRawLimit) line.append(piece, 0, std::min(piece.size(), kRawLimit - line.size()));
    lineStart = complete;
  }
  flush();
  return !source.Failed();
}

// ------------------------------------------------------------ carrying out

std::vector<std::string> CarryOutFilters(MailStore& store, std::string_view folderTitle,
                                         const std::vector<FilteredMessage>& messages) {
  std::vector<std::string> notes;
  if (messages.empty()) return notes;
  const int folder = store.FindFolder(folderTitle);
  if (folder < 0) return notes;
  // The items are reached by index in the selected folder, so it is selected and scanned first; it
  // stays selected afterwards.
  store.SelectFolder(folder);
  store.ScanFolder();
  std::map<std::int64_t, const FilterAction*> byStart;
  // Points into `messages`, which outlives the map. If two entries have the same start, the later
  // one counts.
  for (const FilteredMessage& m : messages) byStart[m.start] = &m.action;
  // The items by index, highest first, so a deletion leaves the indexes
  // still to come as they are.
  std::vector<std::pair<int, const FilterAction*>> found;
  for (std::size_t i = 0; i < store.items.Count(); ++i) {
    auto it = byStart.find(store.items[i].start);
    if (it != byStart.end()) found.emplace_back(static_cast<int>(i), it->second);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<int> missingNamed;
  int unmoved = 0;
  for (const auto& [index, action] : found) {
    // Marked before a move, so the copy is read too.
    if (action->read) store.MarkItemRead(index);
    if (action->kind == FilterAction::Kind::kDelete) {
      store.DeleteItem(index);
    } else if (action->kind == FilterAction::Kind::kMove) {
      const int target = store.FindFolder(action->folder);
      // The mail is already where the rule wants it; a move would only copy and delete it.
      if (target == folder) continue;
      if (target < 0) {
        // One note for each rule, however many messages it caught.
        if (missingNamed.insert(action->line).second)
          notes.push_back(std::string(kFiltersFileName) + " line " + DecimalText(action->line) +
                          ": there is no folder \"" + action->folder + "\"; the mail stays in " +
                          std::string(folderTitle) + ".");
        continue;
      }
      // A copy, so it stays valid should the store's folder list change during the move.
      const MailFolder target_folder = store.folders[static_cast<std::size_t>(target)];
      // The original goes only after the move has succeeded, so a failed move leaves the mail in
      // its folder and is counted for the closing note.
      if (store.MoveItem(index, target_folder)) store.DeleteItem(index);
      else ++unmoved;
    }
  }
  if (unmoved > 0)
    notes.push_back(DecimalText(unmoved) + " message(s) could not be moved by the filters; they stay in " +
                    std::string(folderTitle) + ".");
  return notes;
}
