// The initial contents of composers opened for replies, follow-ups,
// forwards and bounces, and the References of a follow-up. Bodies use
// CR LF line ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/articletext.h"

constexpr std::size_t kQuoteBufferSize = 65520;
constexpr const char* kForwardSeparator = "--- Forwarded message follows ---";

enum class MailKind { New, Reply, Forward, Bounce };
enum class PostKind { NewArticle, FollowUp };

struct MailComposerFields {
  std::string to, subject, cc, body;
};
struct PostComposerFields {
  std::string newsgroups, subject, keywords, summary, distribution, body;
  // A follow-up to an article whose Followup-To is "poster": the author
  // asks for replies by mail, so the window offers a mail reply instead
  // (AskFollowUpOrMail in news/actions.h).
  bool byMail = false;
};

// Reply and new mail: "Re: " added unless empty or starting with "Re:".
std::string ReplySubject(std::string_view subject);
// Follow-up: "Re: " added unless starting with "Re:" (an empty one gets it).
std::string FollowUpSubject(std::string_view subject);

// "In article <id> From-value writes:" (no line end).
std::string AttributionLine(const ArticleText& source);
// Attribution line and ">"-quoted display lines within 65520 bytes.
std::string QuotedBody(const ArticleText& source);
// The separator line and the display lines unquoted.
std::string ForwardBody(const ArticleText& source);
// The display lines unquoted (the source loaded with full headers).
std::string BounceBody(const ArticleText& source);

// `source` may be null (a new message without a current item).
// `lastForward` is the "last-forward" setting (Settings.lastForward).
MailComposerFields MailComposerStart(MailKind kind, const ArticleText* source, std::string_view lastForward);
PostComposerFields PostComposerStart(PostKind kind, const ArticleText* source, std::string_view currentGroup);

// The longest Message-ID (RFC 5536) and the longest header line, name
// included (RFC 5322).
constexpr std::size_t kMessageIdMax = 250;
constexpr std::size_t kHeaderLineMax = 998;

// The References value of a follow-up: the answered article's References
// and then its Message-ID, one blank between IDs (none in front when the
// article had no References). When "References: " and the value would pass
// 998 bytes, whole IDs are dropped from the middle, the oldest first: the
// first ID and the last ones stay, and no ID is ever cut. Words longer than
// a Message-ID can be are left out.
std::string FollowUpReferences(std::string_view references, std::string_view messageId);
inline std::string FollowUpReferences(const ArticleText& source) {
  return FollowUpReferences(source.references, source.messageId);
}

// True when the article's Followup-To is "poster" (any case).
bool FollowUpByMail(const ArticleText& source);
// Where a follow-up goes: the groups named by Followup-To, else (also for
// "poster") the article's Newsgroups.
std::string FollowUpNewsgroups(const ArticleText& source);

// Stores the To value of a sent forward or bounce as "last-forward" (cut to 255).
void RememberLastForward(std::string_view to);
