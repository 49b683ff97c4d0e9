// The news window: the child window "News" in which the user reads news. In
// list mode it shows the subscribed groups (Groups pane) over the article
// list of the selected group (Items pane); in viewer mode the article. It
// owns the connection to the news server and the NntpSession, and binds the
// menu commands, the accelerator keys and its buttons to the engine's
// operations (news/session.h, news/actions.h, text/uudecode.h).
//
// Commands whose windows are built elsewhere open them directly: the mail
// composer (kCmdReply, kCmdMail, kCmdForward), the article composer (kCmdPost,
// kCmdFollow), printing (kCmdPrint).
// Archiving (kCmdArchive) belongs to the mail side, which sets NewsWindowHooks().
#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/binaries.h"
#include "news/headercache.h"
#include "news/readingkeys.h"
#include "news/listrows.h"
#include "news/session.h"
#include "text/replies.h"
#include "views/panewindow_qt.h"
#include "views/searchresults_qt.h"

class NewsWindow;
class QLineEdit;

struct NewsWindowHooksRecord {
  // kCmdArchive (Ctrl+V, button "Archive"): copies NewsWindow::ArticlesToUse() into a
  // mail folder. Empty: the command does nothing.
  std::function<void(NewsWindow&)> archive;
};
NewsWindowHooksRecord& NewsWindowHooks();

// Buttons of the news window after the four of the list panes.
constexpr int kButtonSkipAll = 105;
constexpr int kButtonPost = 106;
constexpr int kButtonFollow = 107;
constexpr int kButtonReply = 108;
constexpr int kButtonArchive = 109;
constexpr int kButtonExtract = 110;

constexpr const char* kNewsPrintTitle = "Kestrel - (News)";

class NewsWindow : public ListPaneWindow {
  Q_OBJECT
 public:
  explicit NewsWindow(QWidget* parent = nullptr);
  ~NewsWindow() override;

  NntpSession& Session() { return session_; }
  LineConnection& Connection() { return connection_; }
  // A connection has been opened once (not cleared when the server drops it).
  bool Connected() const { return connected_; }
  // The engine's view of the window: connect, busy indicator, load.
  const NewsActionHooks& ActionHooks() const { return actionHooks_; }

  // The read state is saved once its changes are three minutes old; the
  // frame's timer asks every 30 seconds.
  void SaveReadStateWhenDue();

  // Set-up (on the first show, or called earlier): tab stops, the read-state
  // file, the group list, the first group, list mode. Runs once.
  void Setup();
  bool IsSetUp() const { return setUp_; }

  // The connection: the plain open ("Unable to open NNTP" on failure), the
  // open inside the busy indicator "Connecting" when not connected yet, and
  // QUIT.
  bool Open();
  // False when the connect was tried and failed (its box was shown).
  bool ConnectWithBusy();
  void Close();

  // The window's steps.
  void FillArticleList(bool scan);
  // The article list from the summaries held, the first line selected.
  void ShowSummaries();
  void LoadArticle();
  void SelectArticle();
  // The summary text and the position box for the current article.
  void ShowSummaryText();
  // The selected name of the group list ("" when none).
  std::string SelectedGroupName() const;
  // The articles a command works on: the current one in viewer mode, else
  // every selected line, in list order.
  std::vector<int> ArticlesToUse() const;

  // The subscribe dialog's changes reach the group list here: the line is
  // added (and selected) or removed (and the line at its index selected),
  // then the group is selected.
  void GroupSubscribed(const std::string& name);
  void GroupUnsubscribed(const std::string& name);

  // ListPaneWindow steps.
  void FillItems(bool scan) override { FillArticleList(scan); }
  void SelectGroup() override;
  void OpenItem() override { LoadArticle(); }
  void SelectItem() override { SelectArticle(); }
  void CycleFormat() override;

  bool HandleCommand(int command) override;
  int CommandChecked(int command) const override;
  // The fold commands are greyed while the list is flat.
  bool CommandGreyed(int command) const override;

  // The article list's rows (news/listrows.h): a row of the Items pane and
  // the summary it shows (-1: none); with binaries as files, a file's line
  // and its first part.
  const ListRows& Rows() const { return rows_; }
  int SummaryOfRow(int row) const;
  int RowOfSummary(int summary) const;
  // The filter line over the article list (kCmdFilterList), hidden until asked for.
  QLineEdit* FilterLine() const { return filter_; }

  // Binaries as files (kCmdBinariesAsFiles): while on, the article list
  // shows BinaryLines() (a file's parts as one line) instead of one line
  // per summary; rows map to summaries through them.
  bool BinariesAsFiles() const { return binariesMode_; }
  const std::vector<BinaryLine>& BinaryLines() const { return binaryLines_; }
  // The summaries the line of `summary` stands for (a file: all its parts).
  std::vector<int> ArticlesOfLine(int summary) const;
  // File, "Search news..." (kCmdSearchNews): the results window (made on
  // first use, then raised) over the cached news; a result opens its
  // article as the article list would (online, or the kept copy offline).
  void SearchNews();
  SearchResultsWindow* SearchWindow() const { return searchWindow_; }
  void OpenFound(const std::string& group, std::int32_t number);

 protected:
  void ButtonPressed(int id) override;
  void showEvent(QShowEvent* event) override;
  void LayoutContent(const QRect& content) override;
  // Space, n and p in the article list and the viewer in single-key reading.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int TitleFormat() const;
  void RedrawLine(int index);
  void ClearArticle();
  void ToggleOrSkip(bool toggle);
  void ReadAll();
  void SkipAll();
  void Unread(int count);
  void Unsubscribe();
  void Subscribe();
  void CatchUp();
  void CatchUpAll();
  void Zap();
  void Discard();
  void Reconnect();
  void SetSortMode(int mode);
  void ToggleView(int command);
  void Mail(MailKind kind, bool toAll = false);
  void Post(bool followUp);
  void CancelArticle();
  void Print();
  void SaveOrAppend(bool append);
  void Extract();
  void ToggleBinaries();
  void OpenNzb();
  bool EnsureArticleText();
  // A group the server no longer has: the offer to unsubscribe, then its
  // line goes (once the operation has ended, not in the middle of a walk).
  void OfferToUnsubscribe();
  void DropUnsubscribedLines();

  // The one-line notice of a list shown from the cache without a server.
  void ShowOfflineNotice();
  // The rules file's problems on the status line, once per open.
  void ShowScoreProblems();

  // The rows again (after a fold, the filter, the tree switch): the lines
  // of the shown summaries, the summary `keep` selected when it is shown
  // (else the first row).
  void RefreshRows(int keep);
  std::string RowLine(int row);
  int CurrentSummary() const;
  void SelectSummaryRow(int summary);
  void ToggleTree();
  // Fold (unfold) the current row's thread, or all threads.
  void FoldThread(bool fold);
  void FoldAll(bool fold);
  // Left and Right in the tree: fold or go to the article answered; unfold
  // or go to the first answer.
  void TreeStep(bool right);
  void MarkThreadRead();
  void NextUnreadThread(bool forward);
  void ShowFilterLine();
  void FilterChanged();

  ListRows rows_;
  QLineEdit* filter_ = nullptr;
  bool filterShown_ = false;
  bool filterPending_ = false;  // a change of the filter text waits to be applied

  QPointer<SearchResultsWindow> searchWindow_;
  std::vector<CachedHit> found_;  // the results listed
  // Single-key reading and the undo of marks (news/readingkeys.h,
  // news/markundo.h).
  // The article list's lines for the reading keys.
  ReadingList ReadingLines();
  void SingleKeySpace();
  void SingleKeyUnread(int step);
  void OpenLine(int index);
  // On from the current group to the next one with unread articles, whose
  // first unread article is opened.
  void NextUnreadGroup();
  void UndoMark();

  // File > Import .newsrc... and Export .newsrc... (news/newsrcexchange.h);
  // the file chosen last is offered again during the run.
  void ImportNewsrc();
  void ExportNewsrc();
  bool ChooseNewsrc(bool open);
  // The group list again from the subscribed groups, `selected` selected
  // when it is still there.
  void RefillGroupLines(const std::string& selected);
  std::string newsrcFile_, newsrcPattern_;

  // The window's score rules (news/scorefile.h): Article > Kill author,
  // Kill thread, Watch thread, Ignore subject append a rule made from the
  // current article to the rules file and scan the group again, which
  // applies it; File > Import score file... appends a converted file.
  void AddScoreRule(int command);
  void ImportScoreRules();
  std::string scoreImportFile_, scoreImportPattern_;

  HeaderCache cache_;  // outlives the session that points at it
  LineConnection connection_;
  NntpSession session_{connection_};  // destroyed before the connection
  bool connected_ = false;
  bool setUp_ = false;
  NewsActionHooks actionHooks_;
  bool binariesMode_ = false;
  std::vector<BinaryLine> binaryLines_;
  std::vector<int> binaryRowOf_;  // summary -> row while binariesMode_
};

// Makes the frame create a NewsWindow for its "News" child.
void InstallNewsWindow();
// The news window on screen (null when there is none).
NewsWindow* CurrentNewsWindow();
