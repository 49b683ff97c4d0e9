// The user's rules file, kScoreFileName ("SCORE.TXT") in the mail
// directory (its format is in news/score.h), as the news window adds to
// it: the common rules made from the selected article (Article > Kill
// author, Kill thread, Watch thread, Ignore subject) and the rules of a
// score file in the block layout (File > Import score file...). Lines are
// only ever appended, each addition synced to the disk; the file is never
// rewritten.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "news/score.h"

class NntpSession;

std::string ScoreFilePath();  // MailDir + kScoreFileName

// Appends `lines` (whole lines, each with its line feed) to the rules file
// at `path`, created owner-only when missing (an existing one is made
// owner-only). When the file does not end with a line feed one is put
// first, so no rule is joined to the last line. False with `failure` set
// when it could not be written.
bool AppendScoreRules(const std::string& path, std::string_view lines, std::string& failure);

// What the window's rules are made of: the headers of one article.
struct RuleArticle {
  std::string from;        // the From text as the server lists it
  std::string subject;
  std::string messageId;   // "<id@host>"
  std::string references;
};
// The headers of line `index` of the article list, from the server's
// overview of that article (as the scan sees it); without a server, from
// the article on show when it is that one. False when they cannot be had.
bool RuleArticleOf(NntpSession& session, int index, RuleArticle& article);

enum class WindowRule { kKillAuthor, kKillThread, kWatchThread, kIgnoreSubject };
// The thread an article belongs to: the first id of its References, or its
// own Message-ID when it starts the thread ("" when it has none).
std::string ThreadRootId(const RuleArticle& article);
// The rule lines for `rule` (empty when the article lacks what the rule is
// made of: no From, no Message-ID, no subject). Ignore subject takes the
// subject without its "Re:" prefixes, so the whole thread's articles match.
std::string WindowRuleLines(WindowRule rule, const RuleArticle& article);

// File > Import score file...: the block-layout file at `from` (at most
// kScoreImportLimit bytes) converted and appended to `rulesPath`.
constexpr std::size_t kScoreImportLimit = 8u << 20;
struct ScoreImportReport {
  std::size_t rules = 0;                       // rule lines appended
  std::vector<ScoreRules::Problem> problems;   // lines of the file not taken
  std::string failure;                         // the file could not be read or the rules not written
};
ScoreImportReport ImportScoreFile(const std::string& from, const std::string& rulesPath);
// The text of the box that tells what the import did.
std::string ScoreImportText(const ScoreImportReport& report, const std::string& from);
