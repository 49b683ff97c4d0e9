/*
 * Connects the news window's archive command to the mail window's store. It settles the articles
 * and the target folder first, connects only then, and copies each article through the news
 * session. Since the copying moves the session's selection and replaces its article text, the news
 * window's view is put right at the end.
 */
#include "news/archive_qt.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/busy.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "news/newswindow_qt.h"
#include "news/session.h"
#include "text/displaylines.h"
#include "views/articleviewer_qt.h"
#include "views/listpane_qt.h"

namespace {

std::string Quoted(std::string_view title) { return "\"" + Cut(title, 80) + "\""; }

}  // namespace

void ArchiveArticles(NewsWindow& news) {
  MailWindow* mail = CurrentMailWindow();
  // Without a mail window there is no store to archive into, and the command ends silently.
  if (!mail) return;
  mail->Setup();
  MailStore& store = mail->Store();
  NntpSession& session = news.Session();
  const bool wasViewing = news.Viewing();
  // Moves the list's line to the article being read before ArticlesToUse is asked.
  if (wasViewing && session.currentSummaryIndex >= 0) news.Items()->SelectLine(session.currentSummaryIndex);
  const std::vector<int> articles = news.ArticlesToUse();
  if (articles.empty()) return;

  const std::string title = Cut("News: " + news.SelectedGroupName());
  int target = store.FindFolder(title);
  if (target < 0) {
    switch (Ask("Archive article(s)", "The folder " + Quoted(title) + " does not exist. Create it?",
                Buttons::YesNoCancel, Icon::Question)) {
      case Answer::Yes:
        if (!store.CreateFolder(title)) {
          Notice("Archive article", "Unable to create folder", Icon::None);
          return;
        }
        mail->FolderAdded(title);
        target = store.FindFolder(title);
        break;
      case Answer::No:
        target = mail->ChooseFolder();
        break;
      default:
        return;
    }
    if (target < 0) return;
  }
  // A copy, not a reference, so the folder handed to the store stays valid even if its folder list
  // changes during the connect or the copying.
  const MailFolder folder = store.folders[static_cast<std::size_t>(target)];

  if (!news.ConnectWithBusy()) return;
  ShowBusy("Archiving selected article(s)", false);
  bool error = false;
  bool loaded = false;
  for (int index : articles) {
    session.SelectSummary(index);
    if (!session.currentSummary) {
      // Failures leave the loop by break, not return, so that EndBusy and the restoring of the
      // view still run. Articles appended before the failure stay in the folder.
      error = true;
      break;
    }
    session.LoadArticle({.fullHeaders = true, .rot13 = ViewOptions.rot13});
    loaded = true;
    const ArticleText& text = session.articleText;
    if (text.Empty() ||
        !store.AppendMessageLines(text.textLines.Items(), text.from, text.date, &folder)) {
      error = true;
      break;
    }
  }
  EndBusy();
  if (error) Notice("Archive article(s)", "Error encountered copying articles", Icon::None);
  // A new copy in the folder on show is listed after its next scan.
  if (!loaded) return;
  if (wasViewing) {
    news.LoadArticle();
  } else {
    // The viewer's lines no longer match the session's article text, so they are cleared, and the
    // selection returns to the line marked in the list.
    news.Viewer()->ClearLines();
    session.SelectSummary(news.Items()->SelectedLine());
  }
}

void InstallArchiving() {
  // The hook holds one function, so installing again replaces it.
  NewsWindowHooks().archive = [](NewsWindow& news) { ArchiveArticles(news); };
}
