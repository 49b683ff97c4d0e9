// The engine side of the news window's commands: the sequences that talk to
// the server and the store, with the questions they ask through the
// prompter. The window supplies the connect step and the busy indicator and
// refreshes its lists afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class NntpSession;
struct ArticleText;

struct NewsActionHooks {
  // Connects when the news window has not connected yet ("Connecting").
  std::function<void()> ensureConnected;
  // Runs `work` inside the busy indicator showing `text`, with a Cancel
  // button when `cancellable`.
  std::function<void(std::string_view text, bool cancellable, const std::function<void()>& work)> busy;
  // Loads the current article into the session's article text (the news
  // window's load, with its busy indicator).
  std::function<void()> loadCurrentArticle;
};

// The lazy connect of a command (hooks.ensureConnected). False when it was
// tried and failed (its box is shown): the command goes no further.
bool EnsureNewsServer(NntpSession& session, const NewsActionHooks& hooks);

// For every group the server answered 411 (no such group) for since the
// last call (NntpSession::vanishedGroups) and still subscribed: says that
// it no longer exists on the server and offers to unsubscribe (Yes/No).
// Returns the groups unsubscribed, for the window to take off its list.
std::string VanishedGroupText(std::string_view name);
std::vector<std::string> OfferToUnsubscribeVanished(NntpSession& session);

// Runs `work` through hooks.busy, or directly when none is installed.
void RunBusy(const NewsActionHooks& hooks, std::string_view text, bool cancellable,
             const std::function<void()>& work);

// Subscribe (405) up to the dialog: loads MailDir + "NEWS.GRP" or fetches
// the list (LIST, or NEWGROUPS since the stored date) and rewrites the file.
// Returns the new-groups flag for the dialog.
bool PrepareSubscribe(NntpSession& session, const NewsActionHooks& hooks);

// Catch up (407): the current group's articles all become read.
void CatchUpCommand(NntpSession& session, const NewsActionHooks& hooks);

// Catch up all (409) over the first `lineCount` groups of the group list,
// after the confirmation. False when the user declined.
bool CatchUpAllCommand(NntpSession& session, std::size_t lineCount, const NewsActionHooks& hooks);

// Zap (301) and Discard (303) after their confirmations. False when the user
// declined.
bool ZapCommand(NntpSession& session);
bool DiscardCommand(NntpSession& session);

// Filling the article list of the current group: the scan inside the busy
// indicator with Cancel ("Scanning group"), after the connect.
void ScanCommand(NntpSession& session, const NewsActionHooks& hooks);

// Loading article `index` of the list (Enter, next, previous): selects it,
// connects, loads it with the view options (width 80) inside the busy
// indicator with Cancel ("Loading article") and, once it came whole, marks it read with
// its cross-postings (from its own Xref header, so no second round trip) and
// asks for the next line's article ahead (NntpSession::PrefetchAfter); a
// failed load (ARTICLE refused, the line lost) leaves it unread. With no
// server the copy in the header cache is shown (NntpSession::
// LoadCachedArticle). False when there is no such article, or no server and
// no cached copy.
bool LoadArticleCommand(NntpSession& session, int index, const NewsActionHooks& hooks);

// Follow (kCmdFollow) for an article whose Followup-To is "poster": the author
// asks for replies by mail, so the user is asked first (caption "Post
// followup"). FollowUp when Followup-To is not "poster" or the user chose
// to post anyway, MailReply when a mail reply is wanted instead, None when
// the user cancelled.
enum class FollowUpChoice { FollowUp, MailReply, None };
constexpr const char* kPosterQuestion =
    "The author asks for replies by mail (Followup-To: poster). Reply by mail instead?";
FollowUpChoice AskFollowUpOrMail(const ArticleText& article);

// Reconnect (102), the store side before QUIT and the new connect: the
// article list and the article text are dropped; groups and marks stay.
void PrepareReconnect(NntpSession& session);

// The article list's title formats, 1 to 4: the next one after `format`
// (4 goes back to 1; a value out of range as the remainder of 4 gives).
int NextTitleFormat(int format);

// The sort modes 604 to 608 (kSortByDate to kSortUnsorted): the article
// list is ordered by `mode` from its next scan on. A mode out of range
// changes nothing (false).
bool SetArticleSortMode(NntpSession& session, int mode);

// A pane that took only the first `shown` lines of a list: what it could
// not show leaves the session. Groups left out stay flagged subscribed in
// the group list (they come back with the next start); articles left out
// stay unread, and no article stays selected.
void KeepShownGroups(NntpSession& session, std::size_t shown);
void KeepShownArticles(NntpSession& session, std::size_t shown);
