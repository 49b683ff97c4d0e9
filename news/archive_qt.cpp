#include "news/archive_qt.h"

#include <string>
#include <vector>

#include "base/busy.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "news/archive.h"
#include "news/newswindow_qt.h"
#include "news/session.h"
#include "views/articleviewer_qt.h"
#include "views/listpane_qt.h"

void ArchiveArticles(NewsWindow& news) {
  MailWindow* mail = CurrentMailWindow();
  if (!mail) return;
  mail->Setup();
  MailStore& store = mail->Store();
  NntpSession& session = news.Session();
  const bool wasViewing = news.Viewing();
  if (wasViewing && session.currentSummaryIndex >= 0) news.Items()->SelectLine(session.currentSummaryIndex);
  const std::vector<int> articles = news.ArticlesToUse();
  if (articles.empty()) return;

  const int target = ArchiveTargetFolder(
      store, ArchiveFolderTitle(news.SelectedGroupName()), [mail] { return mail->ChooseFolder(); },
      [mail](const std::string& title) { mail->FolderAdded(title); });
  if (target < 0) return;
  const MailFolder folder = store.folders[static_cast<std::size_t>(target)];

  if (!news.ConnectWithBusy()) return;
  ShowBusy("Archiving selected article(s)", false);
  const ArchiveOutcome outcome = CopyArticlesToFolder(session, store, articles, folder, ViewOptions.rot13);
  EndBusy();
  if (outcome.failed) Notice("Archive article(s)", "Error encountered copying articles", Icon::None);
  // A new copy in the folder on show is listed after its next scan.
  if (!outcome.loaded) return;
  if (wasViewing) {
    news.LoadArticle();
  } else {
    news.Viewer()->ClearLines();
    session.SelectSummary(news.Items()->SelectedLine());
  }
}

void InstallArchiving() {
  NewsWindowHooks().archive = [](NewsWindow& news) { ArchiveArticles(news); };
}
