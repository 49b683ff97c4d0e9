// The score rules in the scan: the rules file read at each scan of a group,
// each summary scored as it is listed; a thread marked read at once.
#include <ctime>

#include "base/textfile.h"
#include "news/session.h"
#include "text/dates.h"

namespace {

// A rules file longer than this is read up to here: the rest is named once.
constexpr std::size_t kScoreLinesMost = 100000;
constexpr std::size_t kScoreLineMax = 4096;

}  // namespace

// The rules and problems are reset first, so each early return leaves an empty set, with which
// ScoreScanned returns false at once. The time is taken once here: the expiry of rules and the age
// of the articles are judged against the same moment.
void NntpSession::LoadScoreRules() {
  scoreRules = ScoreRules();
  scoreProblems.clear();
  scoreNow = static_cast<std::int64_t>(std::time(nullptr));
  if (scoreRulesPath.empty() || !currentGroup || !FileExists(scoreRulesPath)) return;
  TextReader reader;
  if (!reader.Open(scoreRulesPath)) {
    scoreProblems.push_back({0, "cannot be read"});
    return;
  }
  std::string text, line;
  std::size_t count = 0;
  while (reader.ReadLine(line, kScoreLineMax)) {
    if (++count > kScoreLinesMost) {
      scoreProblems.push_back({static_cast<int>(count), "the file is too long: the rest is left out"});
      break;
    }
    text += line;
    text += '\n';
  }
  std::vector<ScoreRules::Problem> problems;
  const ScoreRules all = ScoreRules::Parse(text, problems);
  // The problems met while reading go behind those of the parser, and the joined list replaces the
  // member.
  problems.insert(problems.end(), scoreProblems.begin(), scoreProblems.end());
  scoreProblems = std::move(problems);
  scoreRules = all.ForGroup(currentGroup->name, scoreNow);
}

// Needs the texts and the line count of the summary set beforehand. Hiding and highlighting are
// written to the summary as marks, while marking read is only returned, since the read state
// belongs to the caller.
bool NntpSession::ScoreScanned(ArticleSummary& summary, std::string_view from, std::string_view xref,
                               std::string_view messageId, std::string_view references) {
  if (scoreRules.Count() == 0) return false;
  ScoredArticle article;
  article.subject = summary.Subject();
  article.from = from;
  article.messageId = messageId;
  article.references = references;
  article.xref = xref;
  article.lines = summary.lines;
  // An article without a date gets 0, which no age rule matches.
  article.date = summary.Date().empty() ? 0 : static_cast<std::int64_t>(DateToSeconds(summary.Date()));
  const int score = scoreRules.Score(article, scoreNow);
  std::uint8_t marks = 0;
  bool markRead = false;
  switch (scoreRules.Judge(score)) {
    case ScoreVerdict::kHidden: marks = ArticleSummary::kMarkScoreHidden; break;
    case ScoreVerdict::kMarkedRead: markRead = true; break;
    case ScoreVerdict::kHighlighted: marks = ArticleSummary::kMarkHighlighted; break;
    case ScoreVerdict::kPlain: break;
  }
  if (marks != summary.Marks()) summary.SetMarks(marks);
  return markRead;
}

// Indexes outside the list, negative ones included, are skipped. Nothing is removed from the list
// here, so the remaining indexes stay valid through the loop.
void NntpSession::MarkSummariesRead(const std::vector<int>& indexes) {
  if (!currentGroup) return;
  MarkUndo::Step undoStep(markUndo);  // one step, undone together
  NoteChanging(currentGroup);
  for (int index : indexes)
    if (index >= 0 && static_cast<std::size_t>(index) < summaries.Count())
      currentGroup->MarkArticle(summaries.At(static_cast<std::size_t>(index)).number, true);
  NoteChanged(currentGroup);
}
