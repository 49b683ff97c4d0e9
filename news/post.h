// Posting articles with POST and cancelling one's own articles.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "news/actions.h"

class NntpSession;
class MailStore;
struct ArticleText;

struct PostHeader {
  std::string newsgroups;
  std::string subject;
  std::string keywords;
  std::string summary;
  std::string references;
  std::string distribution;
  std::string replyTo;  // carried, never sent
  std::string control;
};

// Posts one article (and the further parts of a long attachment). The
// result is empty on success, else the reply line that ended the attempt.
// Empty paths mean none. Every line sent of the first article is kept in
// MailDir + "news.log". Body and signature lines of up to 998 bytes go out
// whole, longer ones as several lines. The Lines value counts an
// attachment sent inside the article. A long attachment after an empty
// body and no signature is posted as its parts alone (the first POST
// carries part 1). References is sent as FollowUpReferences normalises it
// (text/replies.h): whole IDs, one line.
std::string PostArticle(const PostHeader& header, const std::string& bodyPath,
                        const std::string& attachmentPath, NntpSession& session);

// Writes the body lines of a composition window, whole, to `path`
// ("post.msg") through a temporary. False when it cannot be written.
bool WriteBodyFile(const std::string& path, const std::vector<std::string>& lines);

// The send action of an article composition window: writes the body lines
// to MailDir + "post.msg", posts, and files MailDir + "news.log" in the
// folder "Outgoing News" of `mailStore` (may be null). Failures are shown
// in boxes captioned "Post Article". True when the window may close.
bool SendComposedArticle(NntpSession& session, const std::vector<std::string>& bodyLines,
                         const PostHeader& header, const std::string& attachmentPath,
                         MailStore* mailStore, const NewsActionHooks& hooks);

// The header of a cancel message for the article in `text`.
PostHeader CancelHeaderFor(const ArticleText& text);

// The Cancel command for the session's current article: the ownership
// check, the confirmation and the retry loop. True when a cancel was
// accepted by the server.
bool CancelCurrentArticle(NntpSession& session, const NewsActionHooks& hooks);
