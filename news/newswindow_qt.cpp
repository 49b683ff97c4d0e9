/*
 * Runs the news window: commands, buttons and keys become calls on one news session, and the group
 * list, article list and viewer are redrawn from its state. Selecting a group empties the lists,
 * FillArticleList scans it, and RefreshRows makes rows of the summaries. Rows and summary indexes
 * are separate numberings, because threads, the filter and the files view hide, move or join
 * lines; SummaryOfRow and RowOfSummary translate between them. Setup loads the read state at the
 * first showing, and saving waits for it. The rest of the program reaches the window through hooks
 * that look up the current window when called.
 */
#include "news/newswindow_qt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "base/busy.h"
#include "base/downloaddir.h"
#include "base/choosefile.h"
#include "views/filechooser_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/hooks.h"
#include "news/subscribedialog_qt.h"
#include "news/newssearch.h"
#include "text/uudecode.h"
#include "news/extract.h"
#include "news/nzb.h"
#include "news/post.h"
#include "news/newsrcexchange.h"
#include "news/scorefile.h"
#include "views/groupwalk.h"
#include "views/articleviewer_qt.h"
#include "views/composer_qt.h"
#include "views/pagination.h"
#include "views/print_qt.h"
#include "views/viewerfont_qt.h"
#include "views/displaytext_qt.h"
#include "views/listpane_qt.h"
#include "views/savelines.h"

namespace {

// A QPointer turns null by itself when the window is deleted, so the hooks below can test it
// before use.
QPointer<NewsWindow> current;

QString Shown(std::string_view bytes) { return DisplayText(bytes); }

}  // namespace

NewsWindowHooksRecord& NewsWindowHooks() {
  // Built at the first call, so code that fills in a hook early still finds the record
  // constructed.
  static NewsWindowHooksRecord hooks;
  return hooks;
}

NewsWindow* CurrentNewsWindow() { return current.data(); }

// ------------------------------------------------------------ extraction

// The selected articles as the items of an extraction, read by the engine;
// the busy window shows which one.
class NewsExtractSource : public NewsExtractItems {
 public:
  using NewsExtractItems::NewsExtractItems;
  void SetCaption(std::string_view caption) override { SetBusyCaption(caption); }
};

// ------------------------------------------------------------ set-up

NewsWindow::NewsWindow(QWidget* parent) : ListPaneWindow("News", parent) {
  setObjectName("NewsWindow");
  AddButton(kButtonSkipAll, "Skip all");
  AddButton(kButtonPost, "Post");
  AddButton(kButtonFollow, "Follow");
  AddButton(kButtonReply, "Reply");
  AddButton(kButtonArchive, "Archive");
  AddButton(kButtonExtract, "Extract");
  // Fetch mail stays offered: from here it brings the mail window to the front.
  for (int c : NewsWindowGreyed()) AddGreyedCommand(c);

  // These hooks let the command functions outside this class connect, show the busy window and
  // load an article without knowing the window. They capture this and are members of it.
  actionHooks_.ensureConnected = [this] { ConnectWithBusy(); };
  actionHooks_.busy = [this](std::string_view text, bool cancellable, const std::function<void()>& work) {
    ShowBusy(text, cancellable);
    work();
    EndBusy();
    // Whatever the command read or fetched shows in the unread counts.
    Groups()->RefreshSideTexts();
  };
  // The unread count beside each group's name; the line itself stays the
  // name, which maps it back to its group.
  Groups()->SetSideText([this](const std::string& name) {
    const NewsGroup* g = session_.subscribedGroups.Find(name);
    // A name that is no longer subscribed gets an empty text instead of a count.
    return g ? UnreadCountText(*g) : std::string();
  });
  actionHooks_.loadCurrentArticle = [this] { LoadArticle(); };
  // Single-key reading takes its keys before the panes' own handling.
  Items()->installEventFilter(this);
  Viewer()->installEventFilter(this);

  // The filter line over the article list, and the tree's keys on the list.
  filter_ = new QLineEdit(this);
  filter_->setObjectName("FilterLine");
  filter_->setAccessibleName("Filter");
  filter_->hide();
  filter_->installEventFilter(this);
  connect(filter_, &QLineEdit::textChanged, this, [this] { FilterChanged(); });
  Items()->installEventFilter(this);
  // Articles the score rules highlight are drawn in bold.
  Items()->SetEmphasis([this](int row) {
    // A row without a summary gives -1, which must not reach At().
    const int index = SummaryOfRow(row);
    return index >= 0 && (session_.summaries.At(static_cast<std::size_t>(index)).Marks() &
                          ArticleSummary::kMarkHighlighted) != 0;
  });

  // The hooks installed below go through this pointer and not through this, so a call after the
  // window is gone finds null and does nothing.
  current = this;
  // The article composers post through this window's session.
  ComposerLinks().newsSession = [] { return current ? &current->session_ : nullptr; };
  // Hands out a copy of the hooks; without a window the copy is an empty set.
  ComposerLinks().newsHooks = [] { return current ? current->actionHooks_ : NewsActionHooks{}; };
  FrameHooksRecord& fh = FrameHooks();
  fh.connectNews = [] {
    if (current) current->ConnectWithBusy();
  };
  fh.newsConnected = [] { return current && current->Connected(); };
  fh.newsQuit = [] {
    if (current) current->Close();
  };
  fh.saveReadStateWhenDue = [] {
    if (current) current->SaveReadStateWhenDue();
  };
  SettingsHooks.saveGroupFileIfModified = [] {
    // Writes when there are unsaved changes, and leaves the group file alone otherwise.
    if (current && current->session_.dirty) current->session_.SaveReadState(GroupFileWritePath);
  };
}

NewsWindow::~NewsWindow() {
  // A window created later has put itself in current; its hooks must survive the end of this one.
  if (current == this) {
    FrameHooks().connectNews = nullptr;
    FrameHooks().newsConnected = nullptr;
    FrameHooks().newsQuit = nullptr;
    FrameHooks().saveReadStateWhenDue = nullptr;
    SettingsHooks.saveGroupFileIfModified = nullptr;
    ComposerLinks().newsSession = nullptr;
    ComposerLinks().newsHooks = nullptr;
  }
}

void InstallNewsWindow() {
  // The frame calls this to make the window, which registers itself as the current one in its
  // constructor.
  FrameHooks().createNewsWindow = [] { return new NewsWindow; };
}

void NewsWindow::showEvent(QShowEvent* event) {
  ListPaneWindow::showEvent(event);
  // Show events come again whenever the window reappears; Setup returns at once from the second
  // on.
  Setup();
}

void NewsWindow::Setup() {
  if (setUp_) return;
  // Set before the work starts, so a show event arriving in the middle cannot start it a second
  // time.
  setUp_ = true;
  Items()->SetTabStops({5, 120, 140});
  Items()->SetCapacity(kSummaryLimit);
  // The file is loaded before the write path and the journal are set, so that what the journal
  // recovers is added to the loaded marks.
  if (!GroupFileReadPath.empty()) session_.LoadReadState(GroupFileReadPath);
  // From now on the read state is saved on leaving a group and when its
  // changes are due (SaveReadStateWhenDue).
  session_.readStatePath = GroupFileWritePath;
  session_.scoreRulesPath = MailDir + kScoreFileName;
  // Marks made since the last save by a run that did not end with one are
  // recovered; from now on each change is journalled at once.
  session_.StartJournal(MailDir + kReadMarkJournalName);
  // Without its cache file a group is scanned whole at each open, as ever.
  std::string cacheError;
  if (Settings.cacheLimitMb > 0 && cache_.Open(HeaderCachePath(), cacheError)) {
    // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
    cache_.SetLimit(std::int64_t{Settings.cacheLimitMb} * 1024 * 1024);
    session_.headerCache = &cache_;
  }
  auto* journalTimer = new QTimer(this);
  // Once a second the session is asked whether journal entries are due for syncing. The timer is a
  // child of the window and is deleted with it.
  journalTimer->setInterval(1000);
  connect(journalTimer, &QTimer::timeout, this, [this] { session_.SyncJournalWhenDue(); });
  journalTimer->start();
  InstallCancelRequestedHook();
  std::vector<std::string> names;
  // Counted first, because names is moved into the list and its size is then no use for the
  // comparison below.
  const std::size_t count = session_.subscribedGroups.Count();
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(session_.subscribedGroups.At(i)->name);
  const std::size_t taken = Groups()->SetLines(std::move(names));
  if (taken < count) {
    ReportError("Unable to display all subscribed news groups. Display Truncated");
    // The session is told how many lines the list took, to keep the two in step.
    KeepShownGroups(session_, taken);
  }
  // -1 stands for no selection, the one valid choice in an empty list.
  Groups()->SelectLine(Groups()->Empty() ? -1 : 0);
  SelectGroup();
  SetMode(Mode::List);
}

void NewsWindow::SaveReadStateWhenDue() {
  // Before Setup the marks have not been loaded, and a save would put an empty state in place of
  // the stored one.
  if (setUp_) session_.SaveReadStateWhenDue();
}

// ------------------------------------------------------------ connection

bool NewsWindow::Open() { return OpenNews(session_, connected_); }

bool NewsWindow::ConnectWithBusy() {
  // A usable connection returns true at once, without flashing the busy window.
  if (!NewsConnectNeeded(session_, connected_)) return true;
  ShowBusy("Connecting", false);
  // The result is kept instead of returned, so that EndBusy also runs after a failed open.
  const bool opened = Open();
  EndBusy();
  Groups()->RefreshSideTexts();
  return opened;
}

void NewsWindow::Close() { CloseNews(session_); }

// ------------------------------------------------------------ steps

int NewsWindow::TitleFormat() const { return Settings.titleFormat; }

void NewsWindow::CycleFormat() {
  Settings.titleFormat = static_cast<std::int16_t>(NextTitleFormat(Settings.titleFormat));
}

// Takes a summary index, not a row. A summary hidden by a fold or the filter has no line to
// redraw.
void NewsWindow::RedrawLine(int index) {
  const int row = RowOfSummary(index);
  if (row < 0 || row >= Items()->Count()) return;
  Items()->ReplaceLine(row, RowLine(row));
  Groups()->RefreshSideTexts();  // a read mark changes the unread counts
}

void NewsWindow::ClearArticle() {
  Viewer()->ClearLines();
}

// With scan the group is read again from the server, or from the cache when there is no
// connection; without it the list is rebuilt from the summaries held.
void NewsWindow::FillArticleList(bool scan) {
  // A failed open has said why in its box; no command goes to a server
  // that is not there.
  if (NewsConnectNeeded(session_, connected_) && !Open()) {
    // No server: the group's cached lines, when there are any.
    if (scan && session_.currentGroup && session_.ListCached()) {
      // The same steps as after a scan, but with the lines ListCached has put in the session.
      ClearArticle();
      ShowSummaries();
      ShowOfflineNotice();
      ShowScoreProblems();
    }
    return;
  }
  // Tested after the connection, so the command connects even while no group is selected.
  if (!session_.currentGroup) return;
  if (scan) {
    ClearArticle();
    session_.ScanGroup();
    // Asked after the scan, which is what can find that a group has vanished.
    OfferToUnsubscribe();
  }
  // Selecting the first row writes its subject to the status line, so the notices below come after
  // it or they would be overwritten.
  ShowSummaries();
  // A scan can fall back on the cached list even though the connection was there at the start.
  if (scan && session_.listedOffline) ShowOfflineNotice();
  if (scan) ShowScoreProblems();
}

// The problems share the status line with the offline notice; called last, they are what stays on
// show.
void NewsWindow::ShowScoreProblems() {
  if (session_.scoreProblems.empty()) return;
  std::string text = std::string(kScoreFileName) + ":";
  for (const ScoreRules::Problem& p : session_.scoreProblems) {
    // Tested before each problem is added, so the text can pass 1000 characters by one problem,
    // and no further.
    if (text.size() > 1000) break;
    text += " line " + std::to_string(p.line) + ": " + p.text + ";";
  }
  // Drops the semicolon after the last problem.
  text.pop_back();
  SetStatusText(Shown(text));
}

void NewsWindow::ShowOfflineNotice() {
  if (session_.currentGroup) SetStatusText(Shown("Offline: the cached list of " + session_.currentGroup->name));
}

void NewsWindow::ShowSummaries() {
  // New summaries make the old threads and row numbers meaningless. The -1 below means there is no
  // article to keep, which selects the first row.
  rows_.Reset(session_.summaries);
  RefreshRows(-1);
}

std::string NewsWindow::RowLine(int row) {
  if (binariesMode_) {
    // A row outside the files list gives an empty line instead of an access past the end.
    if (row < 0 || static_cast<std::size_t>(row) >= binaryLines_.size()) return {};
    return BinaryListLine(session_, binaryLines_[static_cast<std::size_t>(row)], TitleFormat());
  }
  const int index = SummaryOfRow(row);
  std::string line = session_.ListLine(index, TitleFormat(), 255, 30);
  // The flat list uses the line as it is; the tree adds depth, folded count and whether there are
  // answers.
  if (!rows_.tree) return line;
  return TreeLine(line, TitleFormat(), rows_.Depth(row), rows_.FoldedCount(row), rows_.HasAnswers(index));
}

// Rebuilds the article list from the summaries and then selects the row of keep, a summary index.
// When keep has no row, as with -1 or a hidden article, the first row is selected. Call it after a
// change to the tree, the folds, the filter or the files view.
void NewsWindow::RefreshRows(int keep) {
  // Rows can be hidden by score only while there are rules.
  rows_.mayHide = session_.scoreRules.Count() > 0;
  rows_.Update(session_.summaries);
  const std::size_t count = static_cast<std::size_t>(rows_.Count());
  std::vector<std::string> lines;
  lines.reserve(count);
  // Both tables belong to the files view; cleared here, they cannot outlast a switch back to
  // articles.
  binaryLines_.clear();
  binaryRowOf_.clear();
  if (binariesMode_) {
    // A file's parts as one line, over every summary held (the tree and
    // the filter line are not applied to files).
    const int tf = TitleFormat();
    binaryLines_ = BinaryLinesOf(session_);
    // Maps each summary to its file's row. If row 1 holds summaries 4 and 2, entries 4 and 2 both
    // become 1; a summary in none of the files stays at -1.
    binaryRowOf_.assign(session_.summaries.Count(), -1);
    for (std::size_t row = 0; row < binaryLines_.size(); ++row) {
      for (int s : binaryLines_[row].summaries) binaryRowOf_[static_cast<std::size_t>(s)] = static_cast<int>(row);
      lines.push_back(BinaryListLine(session_, binaryLines_[row], tf));
    }
  } else if (rows_.Identity() && !rows_.tree) {
    // Row and summary index are the same number here, so the lines are made without a translation
    // for each row.
    const int tf = TitleFormat();
    for (std::size_t i = 0; i < count; ++i) lines.push_back(session_.ListLine(static_cast<int>(i), tf, 255, 30));
  } else {
    for (std::size_t r = 0; r < count; ++r) lines.push_back(RowLine(static_cast<int>(r)));
  }
  // Taken before the move, which leaves lines in an unspecified state.
  const std::size_t wanted = lines.size();
  const std::size_t taken = Items()->SetLines(std::move(lines));
  if (taken < wanted) {
    ReportError("Unable to display all news items.  Truncating list");
    if (rows_.Identity() && !binariesMode_) {
      // Dropping the summaries past the last line is right when row n is summary n. In a tree, a
      // filtered list or the files view it would drop the wrong ones, so there they stay.
      KeepShownArticles(session_, taken);
      // The row tables still describe the longer list and have to be made again.
      rows_.Reset(session_.summaries);
      rows_.Update(session_.summaries);  // mayHide as above
    }
    ClearArticle();
  }
  if (!Items()->Empty()) {
    // Looked up after the rebuild, since the article may have moved to another row.
    const int row = RowOfSummary(keep);
    Items()->SelectLine(row >= 0 && row < Items()->Count() ? row : 0);
    SelectArticle();
  } else {
    // The session must not keep pointing at an article that has no row.
    session_.SelectSummary(-1);
    ShowSummaryText();
  }
}

int NewsWindow::CurrentSummary() const {
  // In the viewer the article on show counts; in the list it is the one under the cursor.
  return Viewing() ? session_.currentSummaryIndex : SummaryOfRow(Items()->SelectedLine());
}

void NewsWindow::SelectSummaryRow(int summary) {
  const int row = RowOfSummary(summary);
  // Callers may pass a summary that is hidden or does not exist; the selection then stays where it
  // is.
  if (row < 0 || row >= Items()->Count()) return;
  Items()->SelectLine(row);
  SelectArticle();
}

// Makes the session follow the group list. It does not scan: the article list stays empty until
// FillArticleList runs.
void NewsWindow::SelectGroup() {
  Items()->Clear();
  ClearArticle();
  SetStatusText(QString());
  SetPositionText(QString());
  const std::string name = SelectedGroupName();
  // The group is looked up by name, so the row number need not match the session's index. An empty
  // name, from an empty list, selects no group.
  session_.SelectGroup(name.empty() ? -1 : session_.FindSubscribed(name));
}

void NewsWindow::SelectArticle() {
  if (!session_.currentGroup) return;
  // A row without an article passes -1, which deselects.
  session_.SelectSummary(SummaryOfRow(Items()->SelectedLine()));
  // The viewer still holds the previous article, which no longer matches the selection.
  ClearArticle();
  ShowSummaryText();
}

void NewsWindow::ShowSummaryText() {
  const ArticleSummary* s = session_.currentSummary;
  if (!s) {
    SetPositionText(QString());
    return;
  }
  SetStatusText(Shown("  " + std::string(s->Subject()) + ", by " + s->author.Text() + ",  " + std::string(s->Date())));
  // Positions count from 1: the first of 12 rows shows "1 of 12". The total is the rows in the
  // list, not the summaries held.
  SetPositionText(QString("%1 of %2").arg(RowOfSummary(session_.currentSummaryIndex) + 1).arg(Items()->Count()));
}

// Loads the article under the cursor and brings up the viewer. The viewer comes up after a failed
// load too, with whatever text the session holds.
void NewsWindow::LoadArticle() {
  const int index = SummaryOfRow(Items()->SelectedLine());
  const bool loaded = LoadArticleCommand(session_, index, actionHooks_);
  ShowSummaryText();
  // After ShowSummaryText, which writes to the same status line.
  if (session_.articleOffline) SetStatusText(Shown("Offline: the cached copy of the article"));
  // Reading the article can change its read mark, which is part of its line.
  if (loaded) RedrawLine(index);
  Viewer()->SetLines(&session_.articleText.textLines.Items());
  ShowMode(Mode::Viewer);
  Viewer()->setFocus();
}

std::string NewsWindow::SelectedGroupName() const { return Groups()->Line(Groups()->SelectedLine()); }

std::vector<int> NewsWindow::ArticlesToUse() const {
  // The viewer works on the one article on show, whatever is selected in the list behind it.
  if (Viewing()) {
    if (session_.currentSummaryIndex >= 0) return {session_.currentSummaryIndex};
    return {};
  }
  std::vector<int> indexes;
  for (int row : Items()->SelectedLines()) {
    if (binariesMode_) {
      // A file's line stands for its parts, in part order.
      if (row >= 0 && static_cast<std::size_t>(row) < binaryLines_.size())
        indexes.insert(indexes.end(), binaryLines_[static_cast<std::size_t>(row)].summaries.begin(),
                       binaryLines_[static_cast<std::size_t>(row)].summaries.end());
    } else if (const int index = SummaryOfRow(row); index >= 0) {
      indexes.push_back(index);
    }
  }
  return indexes;
}

std::vector<int> NewsWindow::ArticlesOfLine(int summary) const {
  // Outside the files view a line is one article, and the summary comes back alone.
  const int row = RowOfSummary(summary);
  if (!binariesMode_ || row < 0 || static_cast<std::size_t>(row) >= binaryLines_.size()) return {summary};
  return binaryLines_[static_cast<std::size_t>(row)].summaries;
}

// A file's row stands for several articles; its first part represents it, and ArticlesToUse or
// ArticlesOfLine give the rest.
int NewsWindow::SummaryOfRow(int row) const {
  if (binariesMode_) {
    if (row < 0) return -1;
    const std::size_t r = static_cast<std::size_t>(row);
    return r < binaryLines_.size() && !binaryLines_[r].summaries.empty() ? binaryLines_[r].summaries.front() : -1;
  }
  const int s = rows_.SummaryAt(row);
  // The session can hold fewer summaries than the row table was built for. If the table says 7 and
  // five summaries are left, the answer is -1.
  return s < static_cast<int>(session_.summaries.Count()) ? s : -1;
}

// The reverse of SummaryOfRow, though not exactly: in the files view the parts of a file share one
// row. A result of -1 means the article has no line.
int NewsWindow::RowOfSummary(int summary) const {
  if (binariesMode_) {
    if (summary < 0) return -1;
    const std::size_t s = static_cast<std::size_t>(summary);
    return s < binaryRowOf_.size() ? binaryRowOf_[s] : -1;
  }
  return rows_.RowOf(summary);
}

void NewsWindow::ToggleBinaries() {
  // The summaries are the same: the tree keeps its folds, the article
  // shown stays selected (a file: its line).
  const int keep = CurrentSummary();
  // The article to keep was read before this flip, as CurrentSummary translates the row by the
  // mode in force.
  binariesMode_ = !binariesMode_;
  // The viewer is emptied and left before the rows are rebuilt under the other numbering.
  ClearArticle();
  SetMode(Mode::List);
  RefreshRows(keep);
  // Inside a folded thread: the thread's top row.
  if (!binariesMode_ && rows_.tree && keep >= 0 && RowOfSummary(keep) < 0) SelectSummaryRow(rows_.ThreadTop(keep));
  FocusPane();
}

// Adds the line of a group that has just been subscribed and moves to it. A negative row means the
// list is full.
void NewsWindow::GroupSubscribed(const std::string& name) {
  const int row = Groups()->AddLine(name);
  if (row < 0) {
    ReportError("Unable to display all subscribed news groups. Display Truncated");
    return;
  }
  Groups()->SelectLine(row);
  SelectGroup();
}

void NewsWindow::OfferToUnsubscribe() {
  if (!OfferToUnsubscribeVanished(session_).empty()) DropUnsubscribedLines();
}

// Removes the lines of groups the session no longer has subscribed, and keeps the selection by
// name where it can.
void NewsWindow::DropUnsubscribedLines() {
  if (BusyNesting() > 0) {
    // While a busy window is open the lists are left alone and the call is repeated 20 ms later,
    // until the nesting is back at zero.
    QTimer::singleShot(20, this, &NewsWindow::DropUnsubscribedLines);
    return;
  }
  const std::string selected = SelectedGroupName();
  const int selectedRow = Groups()->SelectedLine();
  bool selectedGone = false;
  // From the bottom up, so a deletion does not shift the rows still to be visited.
  for (int row = Groups()->Count(); row-- > 0;) {
    if (session_.FindSubscribed(Groups()->Line(row)) >= 0) continue;
    selectedGone = selectedGone || row == selectedRow;
    Groups()->DeleteLine(row);
  }
  if (selectedGone) {
    // Moves to the line that came up into the gap, or to the new last one: with row 4 of five
    // deleted, min(4, 3) gives 3. An empty list gives -1.
    Groups()->SelectLine(std::min(selectedRow, Groups()->Count() - 1));
    SelectGroup();
  } else {
    // Deleted lines above the selection have moved it, so its row is looked up by name. The group
    // itself is the same and is not selected anew, which would empty the article list.
    Groups()->SelectLine(Groups()->FindLine(selected));
  }
}

void NewsWindow::GroupUnsubscribed(const std::string& name) {
  const int row = Groups()->FindLine(name);
  // A group cut from a truncated list has no line to remove.
  if (row < 0) return;
  Groups()->SelectLine(row);
  Groups()->DeleteLine(row);
  Groups()->SelectLine(std::min(row, Groups()->Count() - 1));
  SelectGroup();
}

// ------------------------------------------------------------ commands

void NewsWindow::ButtonPressed(int id) {
  // Buttons go through HandleCommand, so a button and its menu entry share one path.
  switch (id) {
    case kButtonSkipAll: HandleCommand(kCmdSkipAll); break;
    case kButtonPost: HandleCommand(kCmdPost); break;
    case kButtonFollow: HandleCommand(kCmdFollow); break;
    case kButtonReply: HandleCommand(kCmdReply); break;
    case kButtonArchive: HandleCommand(kCmdArchive); break;
    case kButtonExtract: HandleCommand(kCmdExtract); break;
    default: ListPaneWindow::ButtonPressed(id); break;
  }
}

int NewsWindow::CommandChecked(int command) const {
  // The sort commands are consecutive, so their distance from kCmdByDate is the sort mode: with
  // mode 2 in force, kCmdByDate + 2 gives 1 and the other sort commands give 0.
  if (command >= kCmdByDate && command <= kCmdUnsorted) return command - kCmdByDate == session_.summaries.sortMode;
  if (command == kCmdShowRead) return session_.showRead;
  if (command == kCmdBinariesAsFiles) return binariesMode_;
  if (command == kCmdSingleKey) return Settings.singleKey != 0;
  if (command == kCmdThreadTree) return rows_.tree;
  // Neither checked nor unchecked: the command has no check mark of this window's.
  return -1;
}

bool NewsWindow::CommandGreyed(int command) const {
  // Folding has a meaning in the tree alone; other commands are left to the base class.
  const bool fold = command == kCmdFoldThread || command == kCmdUnfoldThread || command == kCmdFoldAll ||
                    command == kCmdUnfoldAll;
  if (fold && !rows_.tree) return true;
  return ListPaneWindow::CommandGreyed(command);
}

// Returns true when the command was taken. Accelerator codes are turned into their menu commands
// by a second call, and what is unknown here goes to the base class.
bool NewsWindow::HandleCommand(int command) {
  switch (command) {
    // The accelerator keys.
    case kAccelF5: return HandleCommand(kCmdToggle);
    case kAccelF6: return HandleCommand(kCmdSkip);
    case kAccelCtrlU: return HandleCommand(kCmdUnread20);
    case kAccelCtrlS: return HandleCommand(kCmdSkip);
    case kAccelCtrlT: return HandleCommand(kCmdToggle);
    case kAccelCtrlP: return HandleCommand(kCmdPost);
    case kAccelCtrlF: return HandleCommand(kCmdFollow);
    case kAccelCtrlM: return HandleCommand(kCmdMail);
    case kAccelCtrlR: return HandleCommand(kCmdReply);
    case kAccelCtrlV: return HandleCommand(kCmdArchive);
    case kAccelCtrlE: return HandleCommand(kCmdExtract);
    case kAccelF2: case kAccelF3: case kAccelF4: case kAccelCtrlD:  // nothing here
      return true;

    case kCmdReconnect: Reconnect(); return true;
    case kCmdPrint: Print(); return true;
    case kCmdZapAll: Zap(); return true;
    case kCmdDiscardUnsubscribed: Discard(); return true;
    case kCmdReadAll:
      ReadAll();
      return true;
    case kCmdSkipAll: SkipAll(); return true;
    case kCmdUnreadAll: Unread(-1); return true;
    case kCmdUnread20: Unread(20); return true;
    case kCmdUnread10: Unread(10); return true;
    case kCmdSubscribe: Subscribe(); return true;
    case kCmdUnsubscribe: Unsubscribe(); return true;
    case kCmdCatchUp: CatchUp(); return true;
    case kCmdCatchUpAll: CatchUpAll(); return true;
    case kCmdReply: Mail(MailKind::Reply); return true;
    case kCmdReplyAll: Mail(MailKind::Reply, true); return true;
    case kCmdMail: Mail(MailKind::New); return true;
    case kCmdForward: Mail(MailKind::Forward); return true;
    case kCmdPost: Post(false); return true;
    case kCmdFollow: Post(true); return true;
    case kCmdCancel: CancelArticle(); return true;
    case kCmdArchive:
      // Without a hook the command still counts as handled and does nothing.
      if (NewsWindowHooks().archive) NewsWindowHooks().archive(*this);
      return true;
    case kCmdToggle: ToggleOrSkip(true); return true;
    case kCmdSkip: ToggleOrSkip(false); return true;
    case kCmdSave: SaveOrAppend(false); return true;
    case kCmdAppend: SaveOrAppend(true); return true;
    case kCmdExtract: Extract(); return true;
    case kCmdBinariesAsFiles: ToggleBinaries(); return true;
    case kCmdOpenNzb: OpenNzb(); return true;
    case kCmdFullHeaders: case kCmdWordWrap: case kCmdRot13: ToggleView(command); return true;
    case kCmdShowRead:
      session_.showRead = !session_.showRead;
      // Read articles are left out or included when the group is scanned, so the new setting needs
      // a scan to show.
      ScanStep();
      return true;
    case kCmdEditCopy: Viewer()->CopySelection(); return true;
    case kCmdSearchNews: SearchNews(); return true;
    case kCmdUndoMark: UndoMark(); return true;
    case kCmdImportNewsrc: ImportNewsrc(); return true;
    case kCmdExportNewsrc: ExportNewsrc(); return true;
    case kCmdKillAuthor: case kCmdKillThread: case kCmdWatchThread: case kCmdIgnoreSubject:
      AddScoreRule(command);
      return true;
    case kCmdImportScoreFile: ImportScoreRules(); return true;
    case kCmdSingleKey: Settings.singleKey = Settings.singleKey ? 0 : 1; return true;
    // The article list's threads and filter line.
    case kCmdThreadTree: ToggleTree(); return true;
    case kCmdFoldThread: FoldThread(true); return true;
    case kCmdUnfoldThread: FoldThread(false); return true;
    case kCmdFoldAll: FoldAll(true); return true;
    case kCmdUnfoldAll: FoldAll(false); return true;
    case kCmdMarkThreadRead: MarkThreadRead(); return true;
    case kCmdNextUnreadThread: NextUnreadThread(true); return true;
    case kCmdPreviousUnreadThread: NextUnreadThread(false); return true;
    case kCmdFilterList: ShowFilterLine(); return true;
    default:
      // The same consecutive range CommandChecked relies on.
      if (command >= kCmdByDate && command <= kCmdUnsorted) {
        SetSortMode(command - kCmdByDate);
        return true;
      }
      return ListPaneWindow::HandleCommand(command);
  }
}

// Toggle returns to the list and flips the read mark; skip marks as read and leaves the mode
// alone. Both then move down one line.
void NewsWindow::ToggleOrSkip(bool toggle) {
  if (toggle) SetMode(Mode::List);
  const int index = session_.currentSummaryIndex;
  if (!session_.currentGroup || index < 0) return;
  HoldBusy();
  StatusText("Fetching Xrefs header");
  // The article on show brought its Xref header (empty when not loaded).
  // A file's line marks every part of it.
  const std::vector<int> marked = ArticlesOfLine(index);
  // A file is marked as a whole. With two of three parts read, allRead is false and toggle marks
  // the three read; toggled again, they become unread.
  bool allRead = true;
  for (int s : marked) allRead = allRead && session_.IsSummaryRead(s);
  // The Xref header held belongs to the article on show, so the other parts are passed an empty
  // one.
  for (int s : marked)
    session_.MarkWithXref(s, toggle ? !allRead : true, s == index ? std::string_view(session_.articleText.xref) : "");
  EndBusy();
  RedrawLine(index);
  const int row = RowOfSummary(index);
  // On the last row the cursor stays where it is.
  if (row >= 0 && row < Items()->Count() - 1) {
    Items()->SelectLine(row + 1);
    SelectArticle();
  }
}

// Marks the whole group read and empties the list without scanning again.
void NewsWindow::ReadAll() {
  if (!session_.currentGroup) return;
  session_.MarkAllRead();
  // The counts beside the group names come from the marks just changed.
  Groups()->RefreshSideTexts();
  session_.SelectGroup(session_.currentGroupIndex);  // drops the summaries, keeps the group
  Items()->Clear();
  ClearArticle();
  SetPositionText(QString());
  SetMode(Mode::List);
}

// Marks the group read, scans it for articles that came in meanwhile, and moves on to the next
// group when there are none.
void NewsWindow::SkipAll() {
  SetMode(Mode::List);
  ReadAll();
  // ReadAll has emptied the list, so the test below sees the result of this scan.
  ScanStep();
  if (Items()->Empty()) NextGroup();
}

void NewsWindow::Unread(int count) {
  if (!session_.currentGroup) return;
  // Unread all arrives here as -1, the other commands as 20 or 10. The scan that follows lists the
  // articles again.
  session_.UnreadLast(count);
  SetMode(Mode::List);
  ScanStep();
}

void NewsWindow::Subscribe() {
  // The result is handed to the dialog, so this has to run before the dialog is built.
  const bool added = PrepareSubscribe(session_, actionHooks_);
  SubscribeDialog dialog(*this, added);
  dialog.exec();
  // The groups just subscribed get their counts on the open connection.
  if (!NewsConnectNeeded(session_, connected_)) {
    // Reached with a connection already open; this command does not make one for the sake of the
    // counts.
    HoldBusy();
    session_.FetchCounts(true);
    EndBusy();
    Groups()->RefreshSideTexts();
  }
}

// Unsubscribes the selected group. Name and row are both read before anything changes, since
// deleting the line moves the selection.
void NewsWindow::Unsubscribe() {
  const std::string name = SelectedGroupName();
  if (name.empty()) return;
  const int row = Groups()->SelectedLine();
  session_.SetSubscribed(name, false);
  Groups()->DeleteLine(row);
  // The group that moved up is selected, or the last one when the end of the list was deleted; -1
  // when none is left.
  Groups()->SelectLine(std::min(row, Groups()->Count() - 1));
  SelectGroup();
}

void NewsWindow::CatchUp() {
  if (!session_.currentGroup) return;
  // The articles listed are about to be marked read, so the list goes before the command runs.
  Items()->Clear();
  ClearArticle();
  SetPositionText(QString());
  SetMode(Mode::List);
  CatchUpCommand(session_, actionHooks_);
  ClearArticle();
  // Last, because the question may lead to lines of the group list being removed.
  OfferToUnsubscribe();
}

void NewsWindow::CatchUpAll() {
  // A copy, so that the changed connect step applies to this command and not to later ones.
  NewsActionHooks hooks = actionHooks_;
  // After the question: the group is selected again and the lists shown
  // before the connection is made.
  hooks.ensureConnected = [this] {
    SelectGroup();
    SetMode(Mode::List);
    ConnectWithBusy();
  };
  // False ends the command here, without touching the selection.
  if (!CatchUpAllCommand(session_, static_cast<std::size_t>(Groups()->Count()), hooks)) return;
  SelectGroup();
  OfferToUnsubscribe();
}

void NewsWindow::Zap() {
  if (Ask("Zap Groups", "Do you really want to zap (delete) all news groups?", Buttons::YesNo,
          Icon::Warning) != Answer::Yes)
    return;
  SelectGroup();
  // The lines go before the groups they name, so no line can refer to a deleted group.
  Groups()->Clear();
  session_.Zap();
  // With the list empty there is no name, and the session ends up with no group selected.
  SelectGroup();
}

void NewsWindow::Discard() { DiscardCommand(session_); }

// Closes the connection and opens a new one. The lists are emptied first, as their articles were
// read over the old connection.
void NewsWindow::Reconnect() {
  SetMode(Mode::List);
  Items()->Clear();
  PrepareReconnect(session_);
  ClearArticle();
  SetPositionText(QString());
  ShowBusy("Reconnecting", false);
  Close();
  // Open and not ConnectWithBusy, because the busy window is already up.
  Open();
  EndBusy();
}

void NewsWindow::SetSortMode(int mode) {
  // The summaries held are put in order here: the server is not asked.
  // Their lines move with them.
  if (mode < kSortByDate || mode > kSortUnsorted) return;
  ShowBusy("Sorting", false);
  // Sorts even when no group is selected, so the mode counts for the next one. The order returned
  // tells how the summaries moved.
  const std::vector<std::uint32_t> order = session_.summaries.Sort(static_cast<std::uint8_t>(mode));
  if (!session_.currentGroup) {
    EndBusy();
    return;
  }
  // Sorting gives the summaries new indexes, so the old selection would point at a different
  // article.
  session_.SelectSummary(-1);
  ClearArticle();
  // A sort mode is a flat order: the tree goes. The lines move with their
  // summaries when every summary has its line.
  const bool wholeList = !binariesMode_ && rows_.Identity() && !rows_.tree;
  // Changed after wholeList was worked out, which asks whether the tree was on.
  rows_.tree = false;
  rows_.Reset(session_.summaries);
  // The lines on hand are moved instead of written again. If the list refuses the order, or the
  // rows were not one for one, ShowSummaries rebuilds them.
  if (wholeList && Items()->Reorder(order)) {
    rows_.mayHide = session_.scoreRules.Count() > 0;
    rows_.Update(session_.summaries);
    if (!Items()->Empty()) {
      Items()->SelectLine(0);
      SelectArticle();
    }
  } else {
    ShowSummaries();
  }
  EndBusy();
  FocusPane();
}

// Flips the option, and in the viewer loads the article again so that its text is made with the
// new setting. In the list it waits for the next article.
void NewsWindow::ToggleView(int command) {
  if (command == kCmdFullHeaders) ViewOptions.fullHeaders = !ViewOptions.fullHeaders;
  if (command == kCmdWordWrap) ViewOptions.wordWrap = !ViewOptions.wordWrap;
  if (command == kCmdRot13) ViewOptions.rot13 = !ViewOptions.rot13;
  if (!Items()->Empty() && Viewing()) LoadArticle();
}

// Loads the article when there is no text yet and tells whether there is one now; callers stop on
// false.
bool NewsWindow::EnsureArticleText() {
  if (session_.articleText.Empty()) LoadArticle();
  return !session_.articleText.Empty();
}

void NewsWindow::Mail(MailKind kind, bool toAll) {
  // A new mail needs no article, while a reply or a forward is made from one and shows it in the
  // viewer.
  if (kind != MailKind::New) {
    if (session_.articleText.Empty()) LoadArticle();
    SetMode(Mode::Viewer);
  }
  if (toAll)
    OpenReplyToAll(this, session_.articleText, ComposerOrigin::NewsWindow);
  else
    OpenMailComposer(this, kind, &session_.articleText, ComposerOrigin::NewsWindow);
}

// Opens the post composer for the current group. A follow-up needs the article's text, which is
// loaded first if missing; a new article goes straight to the composer.
void NewsWindow::Post(bool followUp) {
  if (!session_.currentGroup) return;
  // Copied before LoadArticle and the composer run, so the name does not depend on the group
  // staying selected.
  const std::string group = session_.currentGroup->name;
  if (!followUp) {
    OpenPostComposer(this, PostKind::NewArticle, &session_.articleText, group);
    return;
  }
  if (session_.articleText.Empty()) LoadArticle();
  SetMode(Mode::Viewer);
  OpenPostComposer(this, PostKind::FollowUp, &session_.articleText, group);
}

void NewsWindow::CancelArticle() {
  if (!session_.currentSummary) return;
  CancelCurrentArticle(session_, actionHooks_);
}

void NewsWindow::Print() {
  // Nothing is printed when no text could be had.
  if (!EnsureArticleText()) return;
  PrintViewerLines(false,
                   NewsPrintHeading(SelectedGroupName(), session_.currentSummary ? session_.currentSummary->number : 0),
                   session_.articleText.textLines.Items(), Viewer());
  // The viewer was disabled while the job ran, which moved the focus away.
  FocusPane();
}

// Save and append differ in the flag passed on; both use the article's lines held by the session,
// not a selection in the viewer.
void NewsWindow::SaveOrAppend(bool append) {
  if (!EnsureArticleText()) return;
  SaveLinesCommand(session_.articleText.textLines.Items(), append);
}

void NewsWindow::Extract() {
  // The articles are fixed here, before the directory dialog and the connection.
  const std::vector<int> items = ArticlesToUse();
  if (items.empty()) return;
  // Leaving this dialog ends the command before a connection is made.
  if (!ChooseExtractDirectory(this)) return;
  // Articles read before come from their kept copies without the server.
  if (!(NewsConnectNeeded(session_, connected_) && ExtractableOffline(session_, items)) && !ConnectWithBusy()) return;
  NewsExtractSource source(session_, items, ViewOptions.rot13);
  // Updates the article's line as extraction marks it read, so the list is right even if a later
  // article fails.
  source.markedRead = [this](int index) { RedrawLine(index); };
  ExtractIntoChosenDirectory(source);
  FocusPane();
}

// File > Open NZB: the NZB chosen, then the directory (the download
// directory at first), then every file it names fetched by Message-ID and
// decoded under the busy window with Cancel.
void NewsWindow::OpenNzb() {
  // Static, so the file and pattern chosen last are offered again for as long as the program runs.
  static std::string nzbFile, nzbPattern;
  if (nzbPattern.empty()) nzbPattern = DownloadDirectory(false) + "/*.nzb";
  if (!ChooseFile(nzbFile, nzbPattern, {"NZB files", "*.nzb"}, true)) return;
  NzbDocument nzb;
  std::string error;
  // The file is checked before a directory is asked for or a connection made.
  if (!ReadNzbFile(nzbFile, nzb, error)) {
    Notice(kNzbCaption, "The NZB file " + nzbFile + " cannot be used - " + error);
    return;
  }
  // Kept between calls; the download directory is just the first suggestion.
  static std::string directory;
  if (directory.empty()) directory = DownloadDirectory(true);
  if (!ChooseDirectory(this, kNzbCaption, directory)) return;
  if (!ConnectWithBusy()) return;
  // Starts without a caption, which FetchNzb supplies through its callback. The true allows
  // Cancel.
  ShowBusy("", true);
  const NzbResult result = FetchNzb(session_, nzb, directory, [](std::string_view c) { SetBusyCaption(c); });
  EndBusy();
  if (!result.done)
    Notice(kNzbCaption, result.message, Icon::None);
  else
    SetStatusText(Shown(NzbStatusText(result, directory)));
  FocusPane();
}

// ------------------------------------------------------------ search

void NewsWindow::SearchNews() {
  // The window is made at the first search and brought back afterwards, with its earlier results.
  if (!searchWindow_) {
    auto search = [this](const std::string& line, std::string& status) {
      NewsSearchResult result = SearchCachedNews(session_, line);
      // The hits are kept in the window in the order of the rows, so that a row number given to
      // open finds its hit.
      found_ = std::move(result.hits);
      status = std::move(result.status);
      std::vector<SearchRow> rows;
      rows.reserve(found_.size());
      for (const CachedHit& h : found_) rows.push_back({h.group, h.subject, h.author, h.date});
      return rows;
    };
    auto open = [this](int row) {
      if (row < 0 || static_cast<std::size_t>(row) >= found_.size()) return;
      // A copy, because OpenFound takes the group name by reference and must not lose it if found_
      // is replaced.
      const CachedHit hit = found_[static_cast<std::size_t>(row)];
      OpenFound(hit.group, hit.number);
    };
    searchWindow_ = new SearchResultsWindow("Search news", "Group", search, open, this);
  }
  searchWindow_->Present();
}

// Goes to an article found by the search: selects its group, scans it, finds the number in the
// list and loads it.
void NewsWindow::OpenFound(const std::string& group, std::int32_t number) {
  const int row = Groups()->FindLine(group);
  // The results can be older than the subscriptions.
  if (row < 0) {
    SetStatusText(Shown("Not subscribed to " + group + " any more"));
    return;
  }
  Groups()->SelectLine(row);
  SelectGroup();
  ScanStep();
  int index = ListedIndexOf(session_, number);
  // An article read is listed with the read ones.
  if (index < 0 && !session_.showRead) {
    // The article was missing among the unread ones, so the group is scanned once more with the
    // read ones included. The setting stays on afterwards.
    session_.showRead = true;
    ScanStep();
    index = ListedIndexOf(session_, number);
  }
  const int shown = RowOfSummary(index);
  // The article must be in the summaries and also have a row, since a fold, the filter or a score
  // can hide it.
  if (index < 0 || shown < 0) {
    SetStatusText(Shown("The article is no longer in " + group));
    return;
  }
  Items()->SelectLine(shown);
  SelectArticle();
  LoadArticle();
}

// ------------------------------------------------------------ threads and filter

void NewsWindow::LayoutContent(const QRect& content) {
  ListPaneWindow::LayoutContent(content);
  // Until the filter line is shown the base layout stands as it is.
  if (!filter_ || !filterShown_) return;
  const QRect list = Items()->geometry();
  const int h = filter_->sizeHint().height();
  filter_->setGeometry(list.left(), list.top(), list.width(), h);
  // The list gives up the height of the filter line: 400 pixels less 24 leave 376, starting 24
  // lower. The max keeps a very small window from giving a negative height.
  Items()->setGeometry(list.left(), list.top() + h, list.width(), std::max(0, list.height() - h));
}

// Sees the keys of the list, the viewer and the filter line before they do. Returning true uses
// the key up; what is not handled goes on to the base class.
bool NewsWindow::eventFilter(QObject* watched, QEvent* event) {
  // Single-key reading: Space, n and p in the list and the viewer.
  if (event->type() == QEvent::KeyPress && Settings.singleKey && (watched == Items() || watched == Viewer())) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is ignored, while Shift, Ctrl and the like leave the key to its usual
    // handling.
    if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      switch (key->key()) {
        case Qt::Key_Space: SingleKeySpace(); return true;
        case Qt::Key_N: SingleKeyUnread(1); return true;
        case Qt::Key_P: SingleKeyUnread(-1); return true;
        default: break;
      }
    }
  }
  if (watched == Items()) {
    // The filter line is shown with the list, not with the viewer.
    if (event->type() == QEvent::Show) filter_->setVisible(filterShown_);
    if (event->type() == QEvent::Hide) filter_->hide();
    // These keys work the folds, so without the tree they keep their usual meaning in the list.
    if (event->type() == QEvent::KeyPress && rows_.tree) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Shift is allowed here, since on many keyboards "+" cannot be typed without it.
      const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
      if (plain && key->text() == "-") {
        FoldThread(true);
        return true;
      }
      if (plain && key->text() == "+") {
        FoldThread(false);
        return true;
      }
      // Shift with an arrow is left to the list.
      if (plain && !(key->modifiers() & Qt::ShiftModifier) &&
          (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
        TreeStep(key->key() == Qt::Key_Right);
        return true;
      }
    }
  } else if (watched == filter_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      // Escape clears the filter and puts the list back.
      filterShown_ = false;
      // Clearing queues FilterChanged, which then finds the text equal to rows_.filter and does
      // nothing; the list is rebuilt right here instead.
      filter_->clear();
      if (!rows_.filter.empty()) {
        rows_.filter.clear();
        RefreshRows(CurrentSummary());
      }
      filter_->hide();
      DoLayout();
      FocusPane();
      return true;
    }
    // Down and Enter move from the filter line to the list and leave the filter in force.
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      FocusPane();
      return true;
    }
  }
  return ListPaneWindow::eventFilter(watched, event);
}

// Describes the list to the reading-step functions: the number of lines, and a test whether a line
// is unread. The test reads the marks when it is called, so it stays right after articles are
// read.
ReadingList NewsWindow::ReadingLines() {
  return {Items()->Count(), [this](int line) {
            const int index = SummaryOfRow(line);
            return index >= 0 && !session_.IsSummaryRead(index);
          }};
}

void NewsWindow::SingleKeySpace() {
  const QScrollBar* bar = Viewer()->verticalScrollBar();
  // A scroll bar at its maximum means the end of the article is in view. An article that fits the
  // viewer has value and maximum both 0 and counts as read to the end.
  const ReadingStep step = SpaceStep(ReadingLines(), Viewing(), bar->value() >= bar->maximum(), Items()->SelectedLine());
  switch (step.kind) {
    case ReadingStep::kPage: {
      // The page is turned by sending the viewer a Page Down key. sendEvent handles it before
      // returning, so the event can live on the stack.
      QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
      QCoreApplication::sendEvent(Viewer(), &page);
      break;
    }
    case ReadingStep::kOpen: OpenLine(step.line); break;
    case ReadingStep::kNextGroup: NextUnreadGroup(); break;
    case ReadingStep::kNone: QApplication::beep(); break;
  }
}

// Opens the nearest unread article after the cursor for 1, or before it for -1, and beeps when
// there is none.
void NewsWindow::SingleKeyUnread(int step) {
  const ReadingStep next = UnreadStep(ReadingLines(), Items()->SelectedLine(), step);
  if (next.kind == ReadingStep::kOpen)
    OpenLine(next.line);
  else
    QApplication::beep();
}

void NewsWindow::OpenLine(int index) {
  Items()->SelectLine(index);
  SelectArticle();
  LoadArticle();
}

// Walks down from the selected group, selecting and scanning the groups on the way, until one has
// an unread article, and opens that.
void NewsWindow::NextUnreadGroup() {
  const int from = Groups()->SelectedLine();
  int found = -1;
  const int reached = WalkGroupList(from, 1, Groups()->Count(), [&](int at) {
    Groups()->SelectLine(at);
    SelectGroup();
    FillArticleList(true);
    found = FindUnreadLine(ReadingLines(), -1, 1);
    return found >= 0;
  });
  if (found >= 0) {
    OpenLine(found);
    return;
  }
  QApplication::beep();
  // Having moved, the window shows a different group from the article in the viewer, so it returns
  // to the list.
  if (reached != from) SetMode(Mode::List);
  SetStatusText("No more unread articles");
}

// Takes back the last marking, which may have touched several groups. The counts are refreshed in
// each case, the article list when the current group is among them.
void NewsWindow::UndoMark() {
  const std::vector<NewsGroup*> changed = session_.UndoLastMark();
  if (changed.empty()) {
    QApplication::beep();
    return;
  }
  Groups()->RefreshSideTexts();
  if (std::find(changed.begin(), changed.end(), session_.currentGroup) == changed.end()) return;
  if (Items()->Empty()) {
    // Read all emptied the list: its articles come back with a new scan.
    SetMode(Mode::List);
    ScanStep();
    return;
  }
  const std::string_view marker = kReadMarker;
  // Compares the marker at the start of the line with the session's state and redraws the lines
  // where they differ; the selection and the viewer stay.
  for (int i = 0; i < Items()->Count(); ++i) {
    const int index = SummaryOfRow(i);
    if (index < 0) continue;
    const bool shownRead = Items()->Line(i).starts_with(marker);
    if (shownRead != session_.IsSummaryRead(index)) Items()->ReplaceLine(i, RowLine(i));
  }
}

// ------------------------------------------------------------ .newsrc

bool NewsWindow::ChooseNewsrc(bool open) {
  // Import and export share the path: the first use suggests .newsrc in the home directory, later
  // ones the file chosen last.
  if (newsrcFile_.empty()) {
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the prefix is empty, and the path is relative to the current
    // directory.
    const std::string dir = home && *home ? std::string(home) + "/" : std::string();
    newsrcFile_ = dir + ".newsrc";
    newsrcPattern_ = dir + "*";
  }
  // The save dialog asks before an existing file is replaced.
  return ChooseFile(newsrcFile_, newsrcPattern_, {"News reader files (.newsrc)", "*"}, open, true);
}

void NewsWindow::ExportNewsrc() {
  if (!ChooseNewsrc(false)) return;
  if (!ExportNewsrcFile(session_, newsrcFile_))
    Notice("Export .newsrc", "Unable to write " + newsrcFile_, Icon::Exclamation);
}

void NewsWindow::ImportNewsrc() {
  if (!ChooseNewsrc(true)) return;
  SetMode(Mode::List);
  // Remembered by name, because the import can add and remove groups and so change the rows.
  const std::string selected = SelectedGroupName();
  const NewsrcImportReport report = ImportNewsrcFile(session_, newsrcFile_);
  if (report.failure.empty()) {
    // After a failure the session is unchanged, so the lists are left alone and the notice gives
    // the reason.
    RefillGroupLines(selected);
    // The groups just subscribed get their counts on the open connection.
    if (!NewsConnectNeeded(session_, connected_)) {
      HoldBusy();
      session_.FetchCounts(true);
      EndBusy();
    }
    Groups()->RefreshSideTexts();
  }
  Notice("Import .newsrc", NewsrcImportText(report, newsrcFile_),
         report.failure.empty() ? Icon::Information : Icon::Exclamation);
  FocusPane();
}

// Builds the group list again from the session's subscriptions and returns to the group named, if
// it still has a line.
void NewsWindow::RefillGroupLines(const std::string& selected) {
  std::vector<std::string> names;
  const std::size_t count = session_.subscribedGroups.Count();
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(session_.subscribedGroups.At(i)->name);
  const std::size_t taken = Groups()->SetLines(std::move(names));
  if (taken < count) {
    ReportError("Unable to display all subscribed news groups. Display Truncated");
    KeepShownGroups(session_, taken);
  }
  const int row = Groups()->FindLine(selected);
  // Falls back on the first line when the group is gone, and on no selection when the list is
  // empty.
  Groups()->SelectLine(row >= 0 ? row : Groups()->Empty() ? -1 : 0);
  // The list of the group on show is made again from its new marks.
  SelectGroup();
}

// ------------------------------------------------------------ score rules

void NewsWindow::AddScoreRule(int command) {
  // HandleCommand sends four commands here; the one not compared for is the last branch, in this
  // chain and in the captions.
  const WindowRule rule = command == kCmdKillAuthor   ? WindowRule::kKillAuthor
                          : command == kCmdKillThread ? WindowRule::kKillThread
                          : command == kCmdWatchThread ? WindowRule::kWatchThread
                                                      : WindowRule::kIgnoreSubject;
  const char* caption = command == kCmdKillAuthor   ? "Kill author"
                        : command == kCmdKillThread ? "Kill thread"
                        : command == kCmdWatchThread ? "Watch thread"
                                                     : "Ignore subject";
  const int index = session_.currentSummaryIndex;
  if (!session_.currentGroup || index < 0) return;
  RuleArticle article;
  HoldBusy();
  // The busy pointer covers this step, as the headers a rule needs may have to be fetched.
  const bool got = RuleArticleOf(session_, index, article);
  EndBusy();
  // Empty lines have two causes, told apart by got: the headers were missing, or they hold nothing
  // for this kind of rule.
  const std::string lines = got ? WindowRuleLines(rule, article) : std::string();
  if (lines.empty()) {
    Notice(caption, got ? "The article has nothing this rule could be made of." : "The article's headers could not be had.",
           Icon::Exclamation);
    return;
  }
  std::string failure;
  // The rule goes to the file first; the scan below is what puts it into effect.
  if (!AppendScoreRules(ScoreFilePath(), lines, failure)) {
    Notice(caption, std::string("Unable to add the rule to ") + kScoreFileName + ": " + failure, Icon::Exclamation);
    return;
  }
  // The rules count at each scan: the group is scanned again with the new
  // one, the article it was made from selected again while it is listed.
  const std::int32_t number = session_.summaries.At(static_cast<std::size_t>(index)).number;
  SetMode(Mode::List);
  ScanStep();
  // The scan has renumbered the summaries, so the article is found by its number. A kill rule may
  // have hidden it, and then the selection of the scan stands.
  const int again = ListedIndexOf(session_, number);
  if (again >= 0 && RowOfSummary(again) >= 0) SelectSummaryRow(again);
  // Shows the first line of the rule; without a line break find gives npos, and substr takes the
  // whole text.
  SetStatusText(Shown(std::string("Added to ") + kScoreFileName + ": " + lines.substr(0, lines.find('\n'))));
}

// Adds the rules of a chosen file to the score file and reports what was taken.
void NewsWindow::ImportScoreRules() {
  if (scoreImportFile_.empty()) {
    const char* home = std::getenv("HOME");
    scoreImportPattern_ = (home && *home ? std::string(home) + "/" : std::string()) + "*";
  }
  if (!ChooseFile(scoreImportFile_, scoreImportPattern_, {"Score files", "*"}, true)) return;
  const ScoreImportReport report = ImportScoreFile(scoreImportFile_, ScoreFilePath());
  Notice("Import score file", ScoreImportText(report, scoreImportFile_),
         report.failure.empty() ? Icon::Information : Icon::Exclamation);
  // A scan is worth its time when rules were added and a group is there to apply them to.
  if (report.rules > 0 && report.failure.empty() && session_.currentGroup) {
    SetMode(Mode::List);
    ScanStep();
  }
}

void NewsWindow::ToggleTree() {
  // Read before the change, so the same article can be selected again in the new arrangement.
  const int keep = CurrentSummary();
  rows_.tree = !rows_.tree;
  SetMode(Mode::List);
  ShowBusy("Threading", false);
  RefreshRows(keep);
  EndBusy();
  FocusPane();
}

// Folds the whole thread around the current article, or opens it again.
void NewsWindow::FoldThread(bool fold) {
  if (!rows_.tree) return;
  const int current = CurrentSummary();
  SetMode(Mode::List);  // the folds are the list's
  if (current < 0) return;
  const int top = rows_.ThreadTop(current);
  if (fold) {
    // False means nothing changed, and the list need not be rebuilt.
    if (!rows_.Fold(top)) return;
    // The current article may now be inside the fold, so the selection goes to the top row, which
    // stays visible.
    RefreshRows(top);
    return;
  }
  // The folds at the article itself are tried first; the top is opened when there were none.
  if (!rows_.Unfold(current) && !rows_.Unfold(top)) return;
  RefreshRows(current);
}

void NewsWindow::FoldAll(bool fold) {
  if (!rows_.tree) return;
  const int current = CurrentSummary();
  SetMode(Mode::List);
  if (fold)
    rows_.FoldAll();
  else
    rows_.UnfoldAll();
  // After folding, the article may have no row, so its thread's top is kept instead; after
  // unfolding it has one again.
  RefreshRows(fold && current >= 0 ? rows_.ThreadTop(current) : current);
}

// Right opens a fold or, with nothing to open, goes to the first answer. Left closes one or goes
// to the parent. So a first press changes the fold and the next one moves.
void NewsWindow::TreeStep(bool right) {
  const int current = CurrentSummary();
  if (current < 0) return;
  if (right) {
    if (rows_.Unfold(current)) {
      RefreshRows(current);
      return;
    }
    SelectSummaryRow(rows_.FirstAnswer(current));
    return;
  }
  if (rows_.Fold(current)) {
    RefreshRows(current);
    return;
  }
  SelectSummaryRow(rows_.Parent(current));
}

// Marks the whole thread of the current article, including members that are folded away or
// filtered out.
void NewsWindow::MarkThreadRead() {
  const int current = CurrentSummary();
  if (!session_.currentGroup || current < 0) return;
  std::vector<int> members = rows_.ThreadMembers(current);
  // An article for which no members are given is marked by itself.
  if (members.empty()) members.push_back(current);
  session_.MarkSummariesRead(members);
  for (int index : members) {
    const int row = RowOfSummary(index);
    // Members without a row have no line to redraw; their marks show when the list is next
    // rebuilt.
    if (row >= 0) Items()->ReplaceLine(row, RowLine(row));
  }
  Groups()->RefreshSideTexts();
}

void NewsWindow::NextUnreadThread(bool forward) {
  if (!session_.currentGroup) return;
  const bool filtering = !rows_.filter.empty();
  // The test decides which articles may be stopped at: not those hidden by score, not those the
  // filter leaves out, and not read ones.
  const int found = rows_.NextUnreadThread(CurrentSummary(), forward, [&](int index) {
    const ArticleSummary& s = session_.summaries.At(static_cast<std::size_t>(index));
    if (s.Marks() & ArticleSummary::kMarkScoreHidden) return false;
    // Without a filter a missing row is accepted, as it can mean a fold, which is opened below.
    if (filtering && RowOfSummary(index) < 0) return false;
    return !session_.IsSummaryRead(index);
  });
  if (found < 0) return;
  if (RowOfSummary(found) < 0) {
    // Inside a folded thread: the folds above it open.
    for (int up = rows_.Parent(found); up >= 0; up = rows_.Parent(up)) rows_.Unfold(up);
    // Unfolding changes the row table alone; the lines have to be made again before the row can be
    // selected.
    RefreshRows(found);
  }
  // Noted before the selection moves. From the viewer the article found is loaded at once, from
  // the list it is just selected.
  const bool viewing = Viewing();
  SelectSummaryRow(found);
  if (viewing) LoadArticle();
}

// The filter belongs to the list, so the viewer is left first. The text of an earlier filter is
// selected, and typing replaces it.
void NewsWindow::ShowFilterLine() {
  SetMode(Mode::List);
  filterShown_ = true;
  filter_->show();
  // Makes room above the list, which LayoutContent does once filterShown_ is set.
  DoLayout();
  filter_->setFocus();
  filter_->selectAll();
}

void NewsWindow::FilterChanged() {
  // Applied once the keys typed meanwhile have come: on a long list a fast
  // typist's letters narrow it once, not once each.
  if (filterPending_) return;
  // With "abc" typed quickly, the first letter starts the timer, the next two find it pending, and
  // the list is rebuilt once for the three.
  filterPending_ = true;
  QTimer::singleShot(0, this, [this] {
    filterPending_ = false;
    const std::string text = filter_->text().toStdString();
    // The text can be back where it was, or have been cleared by Escape, which has already rebuilt
    // the list.
    if (text == rows_.filter) return;
    rows_.filter = text;
    RefreshRows(CurrentSummary());
  });
}
