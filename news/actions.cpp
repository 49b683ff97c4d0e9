/*
 * Runs the news commands on a session whose state all of them share. Those that use the server
 * first connect through EnsureNewsServer and then do the work inside RunBusy, so a declined
 * question or a failed connect ends them before any server work. Loading an article then still
 * falls back to the cached copy. The remaining functions change or trim the session's own lists,
 * or work out a choice, without connecting.
 */
#include "news/actions.h"

#include "base/prompts.h"
#include "base/settings.h"
#include "news/session.h"
#include "text/replies.h"

// The callers' work captures their locals by reference, and PrepareSubscribe reads a result from
// it afterwards, so an installed hook has to finish the work before it returns.
void RunBusy(const NewsActionHooks& hooks, std::string_view text, bool cancellable,
             const std::function<void()>& work) {
  if (hooks.busy)
    hooks.busy(text, cancellable, work);
  else
    work();
}

bool EnsureNewsServer(NntpSession& session, const NewsActionHooks& hooks) {
  // Cleared first, or the failure of an earlier command would be taken for this one's. Without a
  // connect hook the flag stays false and the command goes on, so true means that no connect
  // failed, not that a connection is up.
  session.lastOpenFailed = false;
  if (hooks.ensureConnected) hooks.ensureConnected();
  return !session.lastOpenFailed;
}

std::string VanishedGroupText(std::string_view name) {
  return "The newsgroup " + std::string(name) + " no longer exists on the server.  Unsubscribe from it?";
}

std::vector<std::string> OfferToUnsubscribeVanished(NntpSession& session) {
  std::vector<std::string> unsubscribed;
  // The names are taken out before the first question, so a group the user keeps is not asked
  // about again unless it is reported anew. The clear is needed because a moved-from vector has no
  // promised content.
  const std::vector<std::string> vanished = std::move(session.vanishedGroups);
  session.vanishedGroups.clear();
  for (const std::string& name : vanished) {
    if (session.FindSubscribed(name) < 0) continue;
    if (Ask("Newsgroup gone", VanishedGroupText(name), Buttons::YesNo, Icon::Question) != Answer::Yes) continue;
    session.SetSubscribed(name, false);
    unsubscribed.push_back(name);
  }
  return unsubscribed;
}

bool PrepareSubscribe(NntpSession& session, const NewsActionHooks& hooks) {
  // A list already in memory is used as it is: no file is read, no server is asked, and no groups
  // count as new.
  if (session.groupListLoaded) return false;
  std::string path = MailDir + "NEWS.GRP";
  bool read = session.LoadGroupList(path);
  bool added = false;
  if (!read || !GroupListDateValid(session.groupListDate)) {
    // Loading may have marked an unusable list as loaded. With the mark taken back, a failed
    // connect on the next line leaves the following call to try again instead of returning at the
    // top.
    session.groupListLoaded = false;
    if (!EnsureNewsServer(session, hooks)) return false;
    RunBusy(hooks, "Merging news groups", false, [&] { session.FetchGroupList(); });
    session.SaveGroupList(path);
  } else {
    if (!EnsureNewsServer(session, hooks)) return false;
    RunBusy(hooks, "Checking for new groups", false, [&] {
      added = session.FetchNewGroups();
      // The file is rewritten only when groups came in; otherwise it stays as it was read.
      if (added) session.SaveGroupList(path);
    });
  }
  return added;
}

void CatchUpCommand(NntpSession& session, const NewsActionHooks& hooks) {
  if (!session.currentGroup) return;
  int index = session.currentGroupIndex;
  session.SelectGroup(index);  // drops the article list and the article text
  // The article list is already dropped here, so it is gone even when the connect fails.
  if (!EnsureNewsServer(session, hooks)) return;
  RunBusy(hooks, "Catching up newsgroup", false, [&] { session.CatchUp(); });
}

bool CatchUpAllCommand(NntpSession& session, std::size_t lineCount, const NewsActionHooks& hooks) {
  if (Ask("Catch up All", "Do you really wish to Catch up all groups.", Buttons::OkCancel,
          Icon::Question) != Answer::Ok)
    return false;
  // Still true after a failed connect, because false is kept for a user who declined.
  if (!EnsureNewsServer(session, hooks)) return true;
  RunBusy(hooks, "Catching up all newsgroups", true, [&] { session.CatchUpAll(lineCount); });
  return true;
}

bool ZapCommand(NntpSession& session) {
  if (Ask("Zap Groups", "Do you really want to zap (delete) all news groups?", Buttons::YesNo,
          Icon::Warning) != Answer::Yes)
    return false;
  session.Zap();
  return true;
}

bool DiscardCommand(NntpSession& session) {
  if (Ask("Discard Unsubscribed Groups",
          "Do you really want to discard all unsubscribed news groups?", Buttons::YesNo,
          Icon::Warning) != Answer::Yes)
    return false;
  session.DiscardUnsubscribed(true);
  // A NEWGROUPS from the old date would not name the discarded groups again, so the date goes with
  // them.
  session.groupListDate = 0;
  return true;
}

void ScanCommand(NntpSession& session, const NewsActionHooks& hooks) {
  if (!EnsureNewsServer(session, hooks)) return;
  RunBusy(hooks, "Scanning group", true, [&] { session.ScanGroup(); });
}

bool LoadArticleCommand(NntpSession& session, int index, const NewsActionHooks& hooks) {
  session.SelectSummary(index);
  if (!session.currentSummary) return false;
  const ArticleLoadOptions options{ViewOptions.wordWrap, ViewOptions.fullHeaders, ViewOptions.rot13, kWrapColumn};
  // No server: the copy kept when it was read, if there is one.
  if (!EnsureNewsServer(session, hooks)) return session.LoadCachedArticle(options);
  // With Cancel: a server that sends without end must never hold the user.
  RunBusy(hooks, "Loading article", true, [&] {
    // Read only once it came: a failed load leaves the article unread.
    if (session.LoadArticle(options)) {
      // The cached copy of an article without Xref is left as it is marked:
      // asking the server for its cross-postings has no server to go to.
      if (!session.articleOffline || !session.articleText.xref.empty())
        session.MarkWithXref(index, true, session.articleText.xref);
      // The next one comes while this one is read.
      if (!session.articleOffline) session.PrefetchAfter(index);
    }
  });
  // True even when the load failed or was cancelled: it tells only that the article exists and the
  // connect did not fail.
  return true;
}

void PrepareReconnect(NntpSession& session) {
  int index = session.currentGroupIndex;
  NewsGroup* group = session.currentGroup;
  session.SelectGroup(index);
  // SelectGroup keeps the group; only the list and the text go.
  session.currentGroup = group;
  session.currentGroupIndex = static_cast<std::int32_t>(index);
}

FollowUpChoice AskFollowUpOrMail(const ArticleText& article) {
  if (!FollowUpByMail(article)) return FollowUpChoice::FollowUp;
  switch (Ask("Post followup", kPosterQuestion, Buttons::YesNoCancel, Icon::Question)) {
    case Answer::Yes:
      return FollowUpChoice::MailReply;
    case Answer::No:
      return FollowUpChoice::FollowUp;
    // Whatever is neither Yes nor No counts as Cancel, so a closed box neither posts nor mails.
    default:
      return FollowUpChoice::None;
  }
}

// Adding 4 keeps a negative remainder in range: -1 % 4 is -1, which becomes 3 and gives format 4.
// In range, 1 gives 2, and 4 leaves 0 and gives 1.
int NextTitleFormat(int format) { return ((format % 4) + 4) % 4 + 1; }

bool SetArticleSortMode(NntpSession& session, int mode) {
  if (mode < kSortByDate || mode > kSortUnsorted) return false;
  session.summaries.sortMode = static_cast<std::uint8_t>(mode);
  return true;
}

void KeepShownGroups(NntpSession& session, std::size_t shown) {
  for (std::size_t i = session.subscribedGroups.Count(); i-- > shown;) session.subscribedGroups.RemoveAt(i);
}

void KeepShownArticles(NntpSession& session, std::size_t shown) {
  const std::size_t count = session.summaries.Count();
  // Nothing is left out, so the selection is kept too.
  if (shown >= count) return;
  for (std::size_t i = count; i-- > shown;) session.summaries.Take(i);
  // The selected article may be among those just taken out, so the selection must not outlive
  // them.
  session.SelectSummary(-1);
}
