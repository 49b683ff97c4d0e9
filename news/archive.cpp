/*
 * Finds or creates the mail folder for a group's articles, then copies the articles into it one by
 * one. The copying goes through the session's own selection and article text, so afterwards both
 * belong to the last article tried and the caller has to restore its view.
 */
#include "news/archive.h"

#include "base/prompts.h"
#include "base/shortstring.h"
#include "mail/mailstore.h"
#include "news/session.h"
#include "text/displaylines.h"

namespace {

std::string Quoted(std::string_view title) { return "\"" + Cut(title, 80) + "\""; }

}  // namespace

std::string ArchiveFolderTitle(std::string_view group) { return Cut("News: " + std::string(group)); }

int ArchiveTargetFolder(MailStore& store, const std::string& title, const std::function<int()>& choose,
                        const std::function<void(const std::string&)>& created) {
  const int found = store.FindFolder(title);
  if (found >= 0) return found;
  switch (Ask("Archive article(s)", "The folder " + Quoted(title) + " does not exist. Create it?",
              Buttons::YesNoCancel, Icon::Question)) {
    case Answer::Yes:
      if (!store.CreateFolder(title)) {
        Notice("Archive article", "Unable to create folder", Icon::None);
        return -1;
      }
      if (created) created(title);
      // CreateFolder tells only whether it worked, so the index is looked up again by title.
      return store.FindFolder(title);
    case Answer::No:
      // Without a chooser, No ends like Cancel.
      return choose ? choose() : -1;
    default:
      return -1;
  }
}

ArchiveOutcome CopyArticlesToFolder(NntpSession& session, MailStore& store, const std::vector<int>& articles,
                                    const MailFolder& folder, bool rot13) {
  ArchiveOutcome outcome;
  for (int index : articles) {
    session.SelectSummary(index);
    if (!session.currentSummary) {
      outcome.failed = true;
      break;
    }
    session.LoadArticle({.fullHeaders = true, .rot13 = rot13});
    // Set before the text is checked, because LoadArticle clears the previous text even when it
    // then fails.
    outcome.loaded = true;
    const ArticleText& text = session.articleText;
    if (text.Empty() || !store.AppendMessageLines(text.textLines.Items(), text.from, text.date, &folder)) {
      outcome.failed = true;
      break;
    }
  }
  return outcome;
}
