/*
 * Turns the headers of one article into rule lines, and a block-layout score file into lines of
 * the same kind. For a rule from the window, RuleArticleOf collects the headers and
 * WindowRuleLines builds text that is ready for AppendScoreRules. An import reads its whole source
 * into memory, converts it and only then calls AppendScoreRules itself, so a source that cannot be
 * read leaves the rules file as it was. Nothing is kept between calls; failures come back as text
 * or as an empty result.
 */
#include "news/scorefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>

#include "base/settings.h"
#include "base/shortstring.h"
#include "net/lineconnection.h"
#include "news/nntpio.h"
#include "news/session.h"
#include "text/threads.h"

namespace {

std::string ErrorText() { return std::strerror(errno); }

// One write may take only part of the bytes, so the loop drops what was taken and offers the rest.
// An interrupted call is repeated, while a result of 0 counts as failure and cannot loop forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The fields of one overview line split at tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  // Empty fields keep their place: "a", tab, tab, "b" gives three fields, and an empty line gives
  // one empty field. The views point into the caller's line, which must outlive them.
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return out;
}

// "<...>" with no blank or control character inside.
bool MessageIdShape(std::string_view id) {
  // The length is tested first, so front() and back() are never called on an empty view. The
  // shortest id that passes has one character between the brackets.
  if (id.size() < 3 || id.size() > 250 || id.front() != '<' || id.back() != '>') return false;
  for (char c : id.substr(1, id.size() - 2))
    if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>') return false;
  return true;
}

constexpr std::size_t kOverviewLineMax = 16384;

}  // namespace

std::string ScoreFilePath() { return MailDir + kScoreFileName; }

// Once a step fails, ok stays false and the later steps are skipped, so `failure` keeps the first
// reason; the descriptor is closed either way. Reading is asked for as well as writing because the
// last byte is looked at.
bool AppendScoreRules(const std::string& path, std::string_view lines, std::string& failure) {
  // Non-blocking, so that a FIFO in its place does not hold the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure = ErrorText();
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) failure = ErrorText();
  // The check is made on the open descriptor, so it concerns the very file that is written below.
  if (ok && !S_ISREG(st.st_mode)) {
    failure = "not a file";
    ok = false;
  }
  // Only the owner's bits are kept: mode 0644 becomes 0600.
  if (ok && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    failure = ErrorText();
    ok = false;
  }
  std::string text;
  // An empty file has no last byte to read and needs no line feed in front.
  if (ok && st.st_size > 0) {
    char last = 0;
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) {
      failure = ErrorText();
      ok = false;
    } else if (last != '\n') {
      text = "\n";
    }
  }
  text += lines;
  if (ok && !WriteAll(fd, text)) {
    failure = ErrorText();
    ok = false;
  }
  // Success is reported only after the data has been synced.
  if (ok && ::fsync(fd) != 0) {
    failure = ErrorText();
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    failure = ErrorText();
    ok = false;
  }
  return ok;
}

// `article` is filled only when the result is true. The server is asked first; the article on show
// serves when there is no connection or the reply held no fitting line.
bool RuleArticleOf(NntpSession& session, int index, RuleArticle& article) {
  if (!session.currentGroup || index < 0 || static_cast<std::size_t>(index) >= session.summaries.Count())
    return false;
  const std::int32_t number = session.summaries.At(static_cast<std::size_t>(index)).number;
  if (session.connection.IsConnected()) {
    const std::string reply = Command(session.connection, "XOVER " + DecimalText(number));
    if (ReplyCode(reply) == 224) {
      std::string line, found;
      bool end = false;
      bool ok = true;
      // Reading goes on to the end of the reply even after a line was found, since leftover lines
      // would be taken for the reply to the next command.
      while ((ok = ReadNntpLine(session.connection, line, end, kOverviewLineMax)) && !end)
        if (found.empty()) found = line;
      const std::vector<std::string_view> f = Fields(found);
      std::int32_t listed = 0;
      // The whole first field must be a number: "12x" stops from_chars early and is refused.
      const bool numbered = !f.empty() && !f[0].empty() &&
                            std::from_chars(f[0].data(), f[0].data() + f[0].size(), listed).ptr ==
                                f[0].data() + f[0].size();
      // Six fields are needed because f[5], the references, is used. The line must also carry the
      // number that was asked for.
      if (ok && f.size() >= 6 && numbered && listed == number) {
        // From and subject as the scan keeps them (their first kShortMax
        // bytes), so an "is" rule matches what it scores.
        article = {std::string(f[2].substr(0, kShortMax)), std::string(f[1].substr(0, kShortMax)),
                   std::string(f[4]), std::string(f[5])};
        return true;
      }
    }
  }
  // The article on show brought its own headers.
  if (index == session.currentSummaryIndex && !session.articleText.Empty()) {
    const ArticleText& t = session.articleText;
    article = {t.from, t.subject, t.messageId, t.references};
    return true;
  }
  return false;
}

// Ids of the wrong shape are passed over: references of "<a b> <c@d>" give "<c@d>", because the
// first holds a blank. The article's own id is used only when no reference fits.
std::string ThreadRootId(const RuleArticle& article) {
  std::string_view refs = article.references;
  while (!refs.empty()) {
    const std::size_t open = refs.find('<');
    if (open == std::string_view::npos) break;
    const std::size_t close = refs.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view id = refs.substr(open, close - open + 1);
    if (MessageIdShape(id)) return std::string(id);
    refs.remove_prefix(close + 1);
  }
  std::string_view own = article.messageId;
  while (!own.empty() && own.front() == ' ') own.remove_prefix(1);
  while (!own.empty() && own.back() == ' ') own.remove_suffix(1);
  return MessageIdShape(own) ? std::string(own) : std::string();
}

std::string WindowRuleLines(WindowRule rule, const RuleArticle& article) {
  switch (rule) {
    case WindowRule::kKillAuthor:
      return article.from.empty() ? std::string() : KillAuthorRule(article.from);
    case WindowRule::kKillThread:
    case WindowRule::kWatchThread: {
      // Any article of a thread whose references begin with the same id leads to the same rule, so
      // a deep answer can be selected as well as the first article.
      const std::string root = ThreadRootId(article);
      if (root.empty()) return {};
      return rule == WindowRule::kKillThread ? KillThreadRule(root) : WatchThreadRule(root);
    }
    case WindowRule::kIgnoreSubject: {
      const std::string_view subject = ThreadSubject(article.subject);
      return subject.empty() ? std::string() : IgnoreSubjectRule(subject);
    }
  }
  return {};
}

ScoreImportReport ImportScoreFile(const std::string& from, const std::string& rulesPath) {
  ScoreImportReport report;
  const int fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report.failure = "Unable to read " + from + ": " + ErrorText();
    return report;
  }
  std::string bytes;
  struct stat st {};
  // Opening without blocking lets a FIFO get this far, where it is refused before any read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) report.failure = "Unable to read " + from + ": not a file";
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      report.failure = "Unable to read " + from + ": " + ErrorText();
      ok = false;
    } else if (got == 0) {
      break;
    } else if (bytes.size() + static_cast<std::size_t>(got) > kScoreImportLimit) {
      // The size is tested before the piece is appended, so `bytes` never exceeds the limit:
      // exactly 8388608 bytes pass, one more is refused. The shift by 20 turns that number into
      // the 8 of the message.
      report.failure = "Unable to read " + from + ": larger than " + std::to_string(kScoreImportLimit >> 20) + " MB";
      ok = false;
    } else {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (!ok) return report;
  const std::string rules = ImportBlockScoreFile(bytes, report.problems);
  // Rules are counted by their line feeds, before the comment line is put in front, so that line
  // is not counted.
  report.rules = static_cast<std::size_t>(std::count(rules.begin(), rules.end(), '\n'));
  // With nothing converted the rules file is not touched, not even for the comment line.
  if (rules.empty()) return report;
  std::string failure;
  // The imported block begins with a comment naming where it came from.
  if (!AppendScoreRules(rulesPath, "# imported from " + from + "\n" + rules, failure))
    report.failure = "Unable to add the rules to " + rulesPath + ": " + failure;
  return report;
}

// A failure takes the place of the count, but the lines that were not taken are still listed below
// it.
std::string ScoreImportText(const ScoreImportReport& report, const std::string& from) {
  if (!report.failure.empty() && report.rules == 0 && report.problems.empty()) return report.failure;
  std::string text = report.failure.empty()
                         ? std::to_string(report.rules) + (report.rules == 1 ? " rule" : " rules") + " imported from " +
                               from + " into " + kScoreFileName + "."
                         : report.failure;
  if (!report.problems.empty()) {
    text += "\nNot imported:";
    // At most 20 problems are listed to keep the box short: with 25, the last line says "and 5
    // more".
    const std::size_t shown = std::min<std::size_t>(report.problems.size(), 20);
    for (std::size_t i = 0; i < shown; ++i)
      text += "\n  line " + std::to_string(report.problems[i].line) + ": " + report.problems[i].text;
    if (shown < report.problems.size())
      text += "\n  and " + std::to_string(report.problems.size() - shown) + " more";
  }
  return text;
}
