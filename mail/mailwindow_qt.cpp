/*
 * Shows the mail store in a window with a folder pane, an item pane and a viewer, and turns
 * buttons, keys and menu commands into store operations. Commands meet in HandleCommand, which
 * sets the window up on first use and lets the refused-mail view handle its own. Selecting a
 * folder empties the item side, scanning fills it, and opening an item loads its text into the
 * store, whose lines the viewer reads through a pointer; that pointer has to be cleared before the
 * text is. Rows and items are different numbers while a filter is active, so filter_ translates
 * between them. Unread counts are kept by folder title.
 */
#include "mail/mailwindow_qt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "views/filechooser_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "mail/mailcheck.h"
#include "mail/mailitems.h"
#include "mail/notify_qt.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "text/uudecode.h"
#include "views/articleviewer_qt.h"
#include "views/composer_qt.h"
#include "views/drafts_qt.h"
#include "text/displaylines.h"
#include "views/displaytext_qt.h"
#include "views/listpane_qt.h"
#include "views/pagination.h"
#include "views/print_qt.h"
#include "views/savelines.h"

namespace {

// A QPointer turns null by itself when the window is destroyed, so the hooks and CurrentMailWindow
// find no window instead of a dangling pointer.
QPointer<MailWindow> current;


QString Shown(std::string_view bytes) { return DisplayText(bytes); }

std::string Quoted(std::string_view title) { return "\"" + Cut(title, 80) + "\""; }

// The columns of an item line cut to what the pane's font shows.
ColumnFit FitIn(const QFont& font) {
  // The font is captured by value, so the function returned can outlast the reference passed in.
  return [font](std::string_view text, int widthUnits) { return FitText(text, widthUnits, font); };
}

// The busy window of a network exchange, as the engine's commands want it.
std::function<void(bool)> BusyAs(const char* caption) {
  // Only the pointer to the caption is captured, so the text has to outlive the function; the
  // callers here pass literals.
  return [caption](bool on) {
    if (on)
      ShowBusy(caption, false);
    else
      EndBusy();
  };
}

}  // namespace

MailWindow* CurrentMailWindow() { return current.data(); }

// ------------------------------------------------------------ extraction

// The selected items as the items of an extraction, each loaded with word
// wrap and full headers off.
class MailExtractSource : public ExtractItemSource {
 public:
  MailExtractSource(MailStore& store, std::vector<int> items) : store_(store), items_(std::move(items)) {}
  int ItemCount() override { return static_cast<int>(items_.size()); }
  // Loading goes through the store's own selection and itemText, so each call replaces the text
  // that the previous one returned and moves the current item. Extract puts the selection and the
  // viewer right afterwards. An index no longer listed gives null.
  const ArticleText* LoadItem(int i) override {
    store_.SelectItem(items_[static_cast<std::size_t>(i)]);
    if (!store_.CurrentItem()) return nullptr;
    store_.LoadItemText();
    return &store_.itemText;
  }
  void SetCaption(std::string_view caption) override { SetBusyCaption(caption); }

 private:
  MailStore& store_;
  std::vector<int> items_;
};

// ------------------------------------------------------------ set-up

MailWindow::MailWindow(QWidget* parent, std::string directory)
    : ListPaneWindow("Mail", parent), store_(std::move(directory)) {
  setObjectName("MailWindow");
  // A button carries only an id; ButtonPressed maps it to the command that the menu and the keys
  // use as well.
  AddButton(kMailButtonFetch, "Fetch");
  AddButton(kMailButtonMail, "Mail");
  AddButton(kMailButtonReply, "Reply");
  AddButton(kMailButtonMove, "Move");
  AddButton(kMailButtonDelete, "Delete");
  AddButton(kMailButtonPrint, "Print");
  AddButton(kMailButtonSend, "Send");
  for (int c : MailWindowGreyed()) AddGreyedCommand(c);
  Items()->SetTabStops({10, 110, 270});
  filterLine_ = new QLineEdit(this);
  filterLine_->setObjectName("FilterLine");
  filterLine_->setAccessibleName("Filter");
  filterLine_->setPlaceholderText("Sender or subject");
  filterLine_->hide();
  filterLine_->installEventFilter(this);
  // The line goes with the item pane: hidden in viewer mode.
  Items()->installEventFilter(this);
  connect(filterLine_, &QLineEdit::textEdited, this, &MailWindow::FilterEdited);
  // What was sent, posted or archived into the folder on show is listed.
  store_.appendedToCurrentFolder = [this] { RefreshOpenFolder(); };
  current = this;
  // "check-mail": the timed check while the program runs.
  if (Settings.checkMail != 0) {
    checkTimer_ = new QTimer(this);
    checkTimer_->setInterval(Settings.checkMail * 60 * 1000);
    connect(checkTimer_, &QTimer::timeout, this, [this] { CheckMailNow(); });
    checkTimer_->start();
  }
}

MailWindow::~MailWindow() {
  // The viewer may still point at the item text.
  Viewer()->ClearLines();
}

// Connects the rest of the program to the mail window through hooks. The functions look at
// `current` each time they are called, so they can be installed before a window exists and go on
// working after it has closed.
void InstallMailWindow() {
  FrameHooks().createMailWindow = [] { return new MailWindow; };
  ComposerLinks().mailStore = []() -> MailStore* { return current ? &current->Store() : nullptr; };
  DraftFolderAdded() = [](std::string_view title) {
    if (current) current->FolderAdded(title);
  };
}

void MailWindow::showEvent(QShowEvent* event) {
  ListPaneWindow::showEvent(event);
  Setup();
}

// Runs once, at the first show, command or mail check, whichever comes first. The flag is set
// before the work, so a nested call returns at once. Folders are loaded before the standard ones
// are ensured, as otherwise those would all seem missing.
void MailWindow::Setup() {
  if (setUp_) return;
  setUp_ = true;
  store_.LoadFolders();
  store_.EnsureStandardFolders();
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < store_.folders.Count(); ++i) titles.push_back(store_.folders[i].title);
  Groups()->SetLines(std::move(titles));
  // The pane asks for the side text by line, and the function looks the count up in unread_ at
  // that time; after a change to the counts RefreshSideTexts is enough.
  Groups()->SetSideText([this](const std::string& line) { return UnreadSideText(UnreadOf(line)); });
  CountAllUnread();
  ShowRefusedLine();
  SetMode(Mode::List);
}

int MailWindow::UnreadOf(const std::string& title) const {
  const auto at = unread_.find(title);
  return at == unread_.end() ? 0 : at->second;
}

// Counts in the item list rather than the file, so the folder has to be scanned first: right after
// SelectFolder the list is empty and the count would come out as 0. Both 'N' and a blank letter
// mean unread, as in MarkItemRead.
void MailWindow::CountShownUnread() {
  const MailFolder* folder = store_.CurrentFolder();
  if (!folder) return;
  int unread = 0;
  for (std::size_t i = 0; i < store_.items.Count(); ++i)
    if (store_.items[i].status == 'N' || store_.items[i].status == ' ') ++unread;
  unread_[folder->title] = unread;
  Groups()->RefreshSideTexts();
}

// The folder on show is counted from its list, any other one from its file. The addresses can be
// compared because both point into the same folder collection. A title that is not found changes
// nothing.
void MailWindow::CountFolderUnread(std::string_view title) {
  const int index = store_.FindFolder(title);
  if (index < 0) return;
  const MailFolder& folder = store_.folders[static_cast<std::size_t>(index)];
  if (&folder == store_.CurrentFolder()) {
    CountShownUnread();
    return;
  }
  unread_[folder.title] = UnreadCount(folder.path);
  Groups()->RefreshSideTexts();
}

void MailWindow::CountAllUnread() {
  unread_.clear();
  for (std::size_t i = 0; i < store_.folders.Count(); ++i)
    unread_[store_.folders[i].title] = UnreadCount(store_.folders[i].path);
  CountShownUnread();
  Groups()->RefreshSideTexts();
}

// Runs the timed check and can be refused while a modal dialog is open; false means only that no
// check was made. A check that failed still returns true and leaves its message in the status
// line.
bool MailWindow::CheckMailNow() {
  if (!MayCheckMail(QApplication::activeModalWidget() != nullptr)) return false;
  Setup();
  // A store of its own: the folder and item on show stay as they are.
  MailStore check(store_.Directory());
  check.LoadFolders();
  const bool hadIncoming = check.FindFolder(kIncomingMailTitle) >= 0;
  const auto busy = BusyAs("Checking mail");
  busy(true);
  const MailCheckResult result = CheckMail(check);
  busy(false);
  StatusText(result.fetch.text.empty() ? std::string("Error checking mail") : result.fetch.text);
  if (!hadIncoming && check.FindFolder(kIncomingMailTitle) >= 0) {
    store_.LoadFolders();
    FolderAdded(kIncomingMailTitle);
  }
  if (result.arrived.empty()) return true;
  const MailFolder* shown = store_.CurrentFolder();
  // A list on show is scanned again only if it is the incoming folder; the count is brought up to
  // date in either case, and only mail that arrived leads to a desktop notice.
  if (shown && shown->title == kIncomingMailTitle) RefreshOpenFolder();
  CountFolderUnread(kIncomingMailTitle);
  ShowDesktopNotice(NewMailNotice(result.arrived));
  return true;
}

// ------------------------------------------------------------ steps

std::string MailWindow::ItemLine(int index) const {
  // The index is not checked here, so callers must pass one that is in the store's list. The
  // global ItemLine does the formatting.
  return ::ItemLine(store_.items[static_cast<std::size_t>(index)], FitIn(Items()->font()));
}

// The stored line is renewed even when the filter hides the item, so that it is right once the
// filter lets it through again. Only a visible row is replaced in the pane.
void MailWindow::RedrawLine(int index) {
  if (index < 0 || index >= static_cast<int>(itemLines_.size()) || index >= static_cast<int>(store_.items.Count()))
    return;
  itemLines_[static_cast<std::size_t>(index)] = ItemLine(index);
  const int row = filter_.RowOfItem(index);
  if (row >= 0 && row < Items()->Count()) Items()->ReplaceLine(row, itemLines_[static_cast<std::size_t>(index)]);
}

// Rebuilds itemLines_ and filter_ from the store's items. Entry i of itemLines_ always has to
// belong to item i, which is why each removal goes through ItemGone and a changed letter through
// RedrawLine.
void MailWindow::ListItems() {
  const int count = static_cast<int>(store_.items.Count());
  itemLines_.clear();
  itemLines_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) itemLines_.push_back(ItemLine(i));
  filter_.Reset(store_.items);
  ShowRows();
}

void MailWindow::ShowRows() {
  if (!filter_.Active()) {
    Items()->SetLines(itemLines_);
    return;
  }
  std::vector<std::string> lines;
  lines.reserve(filter_.Shown().size());
  for (int item : filter_.Shown()) lines.push_back(itemLines_[static_cast<std::size_t>(item)]);
  Items()->SetLines(std::move(lines));
}

void MailWindow::ClearItemRows() {
  Items()->Clear();
  itemLines_.clear();
  filter_.Clear();
}

// Called after the store has removed the item. The row is looked up first, because ItemRemoved
// changes the numbering the filter translates by; then the stored line, the filter entry and the
// visible row go.
void MailWindow::ItemGone(int item) {
  const int row = filter_.RowOfItem(item);
  if (item >= 0 && item < static_cast<int>(itemLines_.size())) itemLines_.erase(itemLines_.begin() + item);
  filter_.ItemRemoved(item);
  if (row >= 0 && row < Items()->Count()) Items()->DeleteLine(row);
}

// Takes a row, not an item index. The two differ while a filter is active: if items 2, 7 and 9 are
// shown, row 1 stands for item 7.
void MailWindow::DeleteItemOfRow(int row) {
  const int item = filter_.ItemOfRow(row);
  if (item < 0) return;
  store_.DeleteItem(item);
  ItemGone(item);
}

// ------------------------------------------------------------ filter line

void MailWindow::ShowFilter() {
  // Filtering needs a folder from the store; refused messages are listed without the filter.
  if (refusedShown_ || !store_.CurrentFolder()) return;
  if (Viewing()) SetMode(Mode::List);
  // Set before DoLayout, since LayoutContent makes room for the line only when this flag is on.
  filterShown_ = true;
  filterLine_->show();
  DoLayout();
  filterLine_->setFocus();
  filterLine_->selectAll();
}

// Clearing the line from code does not emit textEdited, so the filter itself is reset by hand. The
// rows are left as they are: HideFilter lists them again, while SelectGroup and Fetch empty the
// pane.
void MailWindow::DropFilter() {
  filterShown_ = false;
  filterLine_->clear();
  filterLine_->hide();
  filter_.SetText({}, store_.items);
  DoLayout();
}

// Whether a filter was active and whether the line had the focus are noted first, because
// DropFilter changes the one and hiding the line takes away the other.
void MailWindow::HideFilter() {
  const bool had = filter_.Active();
  const bool focused = filterLine_->hasFocus();
  DropFilter();
  if (had) FilterEdited(QString());
  if (focused) FocusPane();
}

void MailWindow::FilterEdited(const QString& text) {
  if (refusedShown_) return;
  // The item selected stays selected when it is still listed, else the
  // first row is.
  const int item = store_.currentItemIndex;
  filter_.SetText(text.toStdString(), store_.items);
  ShowRows();
  // If item 7 was selected and the new text lets items 2, 7 and 9 through, it is now row 1 and
  // stays selected. Hidden, it gives way to row 0; with no rows at all -1 remains and nothing is
  // selected.
  int row = filter_.RowOfItem(item);
  if (row < 0 && !Items()->Empty()) row = 0;
  Items()->SelectLine(row);
  SelectItem();
}

// The base class lays out the panes first, then the filter line takes its height from the top of
// the item pane. A pane 200 high with a line of 24 keeps 176; the lower bound of 0 covers a pane
// smaller than the line.
void MailWindow::LayoutContent(const QRect& content) {
  ListPaneWindow::LayoutContent(content);
  if (!filterShown_) return;
  const QRect items = Items()->geometry();
  const int h = filterLine_->sizeHint().height();
  filterLine_->setGeometry(items.x(), items.y(), items.width(), h);
  Items()->setGeometry(items.x(), items.y() + h, items.width(), std::max(0, items.height() - h));
}

// Returning true consumes the key, so Escape and Enter do not also reach the line edit. Show and
// Hide of the item pane are only followed and then passed on.
bool MailWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == filterLine_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      HideFilter();
      return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
      // On to the list (Enter there opens the item).
      Items()->setFocus();
      return true;
    }
  } else if (watched == Items() && filterShown_) {
    if (event->type() == QEvent::Show) filterLine_->show();
    if (event->type() == QEvent::Hide) filterLine_->hide();
  }
  return ListPaneWindow::eventFilter(watched, event);
}

std::string MailWindow::SelectedFolderTitle() const {
  const int sel = Groups()->SelectedLine();
  return sel < 0 ? std::string() : Groups()->Line(sel);
}

// Picks the folder and empties the item side but does not read the folder; callers that want its
// messages listed run ScanStep afterwards. False means no line has that title.
bool MailWindow::SelectFolderLine(std::string_view title) {
  const int row = Groups()->FindLine(title);
  if (row < 0) return false;
  Groups()->SelectLine(row);
  SelectGroup();
  return true;
}

void MailWindow::FolderAdded(std::string_view title) {
  if (Groups()->FindLine(title) < 0) Groups()->AddLine(title);
}

// The viewer lets go first, as it points at the very lines that the next statement destroys.
void MailWindow::ClearItemText() {
  Viewer()->ClearLines();
  store_.itemText.Clear();
}

void MailWindow::SelectGroup() {
  // A filter is for the folder it was typed in.
  if (filterShown_) DropFilter();
  ClearItemRows();
  ClearItemText();
  SetStatusText(QString());
  SetPositionText(QString());
  // A line always selects the folder whose title it shows.
  const std::string title = SelectedFolderTitle();
  // Looked up by title because line numbers and store indexes need not agree: the refused-mail
  // line has no folder behind it. That line counts as refused mail only when the store has no
  // folder of the same title.
  const int folder = title.empty() ? -1 : store_.FindFolder(title);
  refusedShown_ = folder < 0 && title == kRefusedMailTitle;
  store_.SelectFolder(folder);
}

// With `scan` false the items already in the store are merely listed again. With true the file is
// read and the compression policy applied; the unread count comes after that, as a compression
// empties the list and scans anew.
void MailWindow::FillItems(bool scan) {
  if (refusedShown_) {
    FillRefused();
    return;
  }
  if (!store_.CurrentFolder()) return;
  if (scan) {
    ClearItemText();
    WaitCursor wait;
    store_.ScanFolder();
    store_.ApplyCompressionPolicy();
    CountShownUnread();
  }
  ListItems();
  if (!Items()->Empty()) {
    Items()->SelectLine(0);
    SelectItem();
  }
}

void MailWindow::ShowItemStatus() {
  const FolderItem* item = store_.CurrentItem();
  if (!item) {
    SetPositionText(QString());
    return;
  }
  SetStatusText(Shown(" [" + std::string(1, item->status) + "] " + std::string(item->subject) + ", by " +
                      std::string(item->from) + ",  " + std::string(item->date)));
  // The position counts visible rows, not items: with a filter that shows items 2, 7 and 9, item 7
  // reads "2 of 3".
  SetPositionText(QString("%1 of %2").arg(filter_.RowOfItem(store_.currentItemIndex) + 1).arg(Items()->Count()));
}

// Brings the store's selection in line with the pane's selected row. The store drops the loaded
// text at that point, so the viewer is emptied too, and the message has to be loaded again by
// OpenItem.
void MailWindow::SelectItem() {
  if (refusedShown_) {
    ShowRefusedStatus();
    return;
  }
  store_.SelectItem(filter_.ItemOfRow(Items()->SelectedLine()));
  Viewer()->ClearLines();
  ShowItemStatus();
}

void MailWindow::ShowItemText() {
  // The viewer gets a pointer to the store's lines, not a copy. Anything that clears or reloads
  // itemText later has to clear the viewer or give it the lines again.
  Viewer()->SetLines(&store_.itemText.textLines.Items());
  ShowAttachmentsOf(store_.itemText.mime ? &store_.itemText.raw : nullptr);
  ShowMode(Mode::Viewer);
  Viewer()->setFocus();
}

// Selects, loads and shows the message of the selected row. The inner block ends the wait cursor
// once the text is loaded. The letter is changed before the count, the row and the status line are
// redrawn, so all three show the new one.
void MailWindow::OpenItem() {
  if (refusedShown_) {
    OpenRefused();
    return;
  }
  SelectItem();
  if (!store_.CurrentItem()) return;
  {
    WaitCursor wait;
    store_.LoadItemText({.wordWrap = ViewOptions.wordWrap, .fullHeaders = ViewOptions.fullHeaders});
  }
  const int index = store_.currentItemIndex;
  store_.MarkItemRead(index);
  CountShownUnread();
  RedrawLine(index);
  ShowItemStatus();
  ShowItemText();
}

// With nothing loaded this opens the selected item in full, which also marks it read and switches
// to the viewer. False means there was no text to be had.
bool MailWindow::EnsureItemText() {
  if (store_.itemText.Empty()) OpenItem();
  return !store_.itemText.Empty();
}

// ------------------------------------------------------------ commands

void MailWindow::ButtonPressed(int id) {
  // Buttons go through HandleCommand, so the set-up and the special handling of refused mail apply
  // to them too.
  switch (id) {
    case kMailButtonFetch: HandleCommand(kCmdFetchMail); break;
    case kMailButtonMail: HandleCommand(kCmdMail); break;
    case kMailButtonReply: HandleCommand(kCmdReply); break;
    case kMailButtonMove: HandleCommand(kCmdArchive); break;
    case kMailButtonDelete: HandleCommand(kCmdDeleteArticle); break;
    case kMailButtonPrint: HandleCommand(kCmdPrint); break;
    case kMailButtonSend: HandleCommand(kCmdSendQueuedMail); break;
    default: ListPaneWindow::ButtonPressed(id); break;
  }
}

void MailWindow::PaneKey(int paneId, int code) {
  if (paneId == kGroupsPaneId) {
    if (code == kPaneInsert) HandleCommand(kCmdInsertFolder);
    if (code == kPaneDelete) HandleCommand(kCmdDeleteFolder);
  } else if (code == kPaneDelete) {  // the item pane or the viewer
    HandleCommand(kCmdDeleteArticle);
  }
}

// Relies on the sort commands being consecutive and in the order of ItemSortMode: kCmdByDate + 3
// is checked when the mode is ByThread. Commands outside that range give -1.
int MailWindow::CommandChecked(int command) const {
  if (command >= kCmdByDate && command <= kCmdUnsorted)
    return command - kCmdByDate == static_cast<int>(store_.SortMode());
  return -1;
}

bool MailWindow::HandleCommand(int command) {
  Setup();
  // Refused mail gets the first say, because the cases below would work on the store's folder, and
  // none is selected then. What RefusedCommand does not claim goes on as usual.
  if (refusedShown_ && RefusedCommand(command)) return true;
  switch (command) {
    // The accelerator keys.
    case kAccelCtrlM: return HandleCommand(kCmdMail);
    case kAccelCtrlR: return HandleCommand(kCmdReply);
    case kAccelCtrlV: return HandleCommand(kCmdArchive);
    case kAccelCtrlE: return HandleCommand(kCmdExtract);
    case kAccelCtrlD: return true;  // nothing here

    case kCmdFetchMail: Fetch(); return true;
    case kCmdFilterList: ShowFilter(); return true;
    case kCmdSendQueuedMail: SendQueued(); return true;
    case kCmdSearchMail: SearchMail(); return true;
    case kCmdPrint: Print(); return true;
    case kCmdInsertFolder: InsertFolder(); return true;
    case kCmdDeleteFolder: DeleteFolder(); return true;
    case kCmdCompressFolder: CompressFolder(); return true;
    case kCmdReply: case kCmdMail: case kCmdForward: case kCmdBounce: Compose(command); return true;
    case kCmdReplyAll: Compose(command); return true;
    case kCmdSave: SaveOrAppend(false); return true;
    case kCmdAppend: SaveOrAppend(true); return true;
    case kCmdExtract: Extract(); return true;
    case kCmdDeleteArticle: DeleteItems(); return true;
    case kCmdArchive: MoveItems(); return true;
    case kCmdFullHeaders: case kCmdWordWrap: case kCmdRot13: ToggleView(command); return true;
    case kCmdEditCopy: Viewer()->CopySelection(); return true;
    case kCmdEditPaste:
      // Paste and delete act on whichever pane has the focus: with the folder pane focused they
      // insert or delete a folder. With no suitable pane focused the command still counts as
      // handled.
      if (Groups()->hasFocus()) HandleCommand(kCmdInsertFolder);
      return true;
    case kCmdEditDelete:
      if (Groups()->hasFocus())
        HandleCommand(kCmdDeleteFolder);
      else if (Items()->hasFocus() || Viewer()->hasFocus())
        HandleCommand(kCmdDeleteArticle);
      return true;
    default:
      if (command >= kCmdByDate && command <= kCmdUnsorted) {
        SetSortMode(command - kCmdByDate);
        return true;
      }
      return ListPaneWindow::HandleCommand(command);
  }
}

void MailWindow::Fetch() {
  if (filterShown_) DropFilter();
  ClearItemRows();
  ClearItemText();
  SetStatusText(QString());
  SetPositionText(QString());
  SetMode(Mode::List);
  // The store's items are emptied with the pane; after a fetch that
  // retrieved mail the engine has "Incoming Mail" selected and scanned.
  store_.SelectFolder(store_.currentFolderIndex);
  if (!RunFetchCommand(store_, BusyAs("Fetching mail"))) return;
  CountFolderUnread(kIncomingMailTitle);
  const int incoming = store_.FindFolder(kIncomingMailTitle);
  // Goes on only when the fetch left the incoming folder selected with items in it; otherwise the
  // pane stays empty.
  if (incoming < 0 || store_.currentFolderIndex != incoming || store_.items.Empty()) return;
  if (!SelectFolderLine(kIncomingMailTitle)) return;
  // SelectFolderLine has emptied the store's items again, so the folder is scanned once more to
  // fill the pane.
  ScanStep();
}

void MailWindow::SendQueued() {
  RunQueueCommand(store_, BusyAs("Sending queued messages"));
  ShowRefusedLine();
  if (refusedShown_) FillRefused();
}

// ------------------------------------------------------------ refused mail

void MailWindow::ShowRefusedLine() {
  // A folder of the user's own with that title keeps its line.
  if (store_.FindFolder(kRefusedMailTitle) >= 0) return;
  // The line is there only while refused messages exist, so this runs after whatever may add or
  // remove one.
  const bool any = !RefusedMessages().empty();
  const int row = Groups()->FindLine(kRefusedMailTitle);
  if (any && row < 0) {
    Groups()->AddLine(kRefusedMailTitle);
  } else if (!any && row >= 0) {
    // Asked before the line goes, since afterwards the row number belongs to another line. The
    // selection then moves to the line that took its place or, at the end, to the last one: row 4
    // of 5 becomes row 3.
    const bool selected = Groups()->SelectedLine() == row;
    Groups()->DeleteLine(row);
    if (selected) {
      Groups()->SelectLine(std::min(row, Groups()->Count() - 1));
      SelectGroup();
    }
  }
}

// Reads the refused messages anew and keeps refused_ in the order of the rows, so that a row is
// directly an index into it. The selected row is kept if it still exists; -1 becomes 0, and a row
// past the end becomes the last.
void MailWindow::FillRefused() {
  const int was = Items()->SelectedLine();
  refused_ = RefusedMessages();
  const ColumnFit fit = FitIn(Items()->font());
  std::vector<std::string> lines;
  for (const RefusedMessage& m : refused_) lines.push_back(::ItemLine(' ', m.mail.to, m.mail.subject, m.when, fit));
  Items()->SetLines(std::move(lines));
  if (!Items()->Empty()) Items()->SelectLine(std::clamp(was, 0, Items()->Count() - 1));
  ShowRefusedStatus();
}

void MailWindow::ShowRefusedStatus() {
  const int row = Items()->SelectedLine();
  if (row < 0 || row >= static_cast<int>(refused_.size())) {
    SetStatusText(QString());
    SetPositionText(QString());
    return;
  }
  const OutgoingMail& m = refused_[static_cast<std::size_t>(row)].mail;
  SetStatusText(Shown(" [refused] " + m.subject + ", to " + m.to));
  SetPositionText(QString("%1 of %2").arg(row + 1).arg(Items()->Count()));
}

void MailWindow::OpenRefused() {
  const int row = Items()->SelectedLine();
  if (row < 0 || row >= static_cast<int>(refused_.size())) return;
  // Copied, because FillRefused replaces refused_ and would leave a reference dangling.
  const RefusedMessage message = refused_[static_cast<std::size_t>(row)];
  std::vector<std::string> body;
  if (!ReadRefusedBody(message, body)) {
    Notice(kRefusedMailTitle, "Unable to read the refused message " + message.name + ".");
    return;
  }
  MessageComposer* composer = OpenWrittenMail(this, message.mail, body);
  if (!composer) return;
  // Sent or queued again: it is no longer a refused message.
  QPointer<MailWindow> self(this);
  const std::string name = message.name;
  // Runs only after a send, so a composer closed without sending leaves the refused message where
  // it is. The message is removed before the window is tested, so that also happens when the
  // window has been closed meanwhile.
  composer->AfterSend([self, name] {
    RemoveRefused(name);
    if (!self) return;
    if (self->refusedShown_) self->FillRefused();
    self->ShowRefusedLine();
  });
}

void MailWindow::DeleteRefused() {
  std::vector<int> rows = Items()->SelectedLines();
  // The loop leaves refused_ untouched, so the row numbers stay valid until FillRefused reads the
  // messages again. Unlike the deletion of folder items, nothing is asked.
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(refused_.size())) RemoveRefused(refused_[static_cast<std::size_t>(row)].name);
  FillRefused();
  ShowRefusedLine();
}

// True means the command is finished with, which includes those deliberately ignored; false lets
// HandleCommand carry on, as for writing new mail or fetching.
bool MailWindow::RefusedCommand(int command) {
  switch (command) {
    case kCmdDeleteArticle: DeleteRefused(); return true;
    // What works on the messages of a folder file has nothing to work on.
    case kCmdPrint: case kCmdDeleteFolder: case kCmdCompressFolder:
    case kCmdReply: case kCmdForward: case kCmdBounce:
    case kCmdReplyAll:
    case kCmdSave: case kCmdAppend: case kCmdExtract: case kCmdArchive:
    case kCmdFullHeaders: case kCmdWordWrap: case kCmdRot13:
    case kAccelCtrlR: case kAccelCtrlV: case kAccelCtrlE:
      return true;
    default:
      return false;
  }
}

// Asks for a title and creates the folder in the store only; the callers add the line to their
// lists. It serves both the window and the move dialog. An empty result means cancelled, already
// existing or failed, and the last two have been reported.
std::string MailWindow::InsertFolderStep() {
  std::string title;
  if (!Prompts().Input("Insert folder", "Title", title, 80, false)) return {};
  if (store_.FindFolder(title) >= 0) {
    Notice("Insert Folder", "A folder with that title already exists");
    return {};
  }
  if (!store_.CreateFolder(title)) {
    Notice("Insert folder", "Unable to create folder");
    return {};
  }
  // The store keeps the title as it takes it (cut, as every text).
  const int index = store_.FindFolder(title);
  return index < 0 ? Cut(title) : std::string(store_.folders[static_cast<std::size_t>(index)].title);
}

void MailWindow::InsertFolder() {
  if (Viewing()) SetMode(Mode::List);
  const std::string title = InsertFolderStep();
  if (title.empty()) return;
  const int row = Groups()->AddLine(title);
  if (row < 0) return;
  Groups()->SelectLine(row);
  SelectGroup();
}

void MailWindow::DeleteFolder() {
  if (Viewing()) SetMode(Mode::List);
  const int row = Groups()->SelectedLine();
  if (row < 0) return;
  const std::string title = Groups()->Line(row);
  if (Ask("Delete Folder", "Delete the folder named " + Quoted(title), Buttons::OkCancel, Icon::Warning) !=
      Answer::Ok)
    return;
  // The rows and the viewer are emptied before the store deletes, because DeleteFolder clears the
  // item text the viewer points at.
  ClearItemRows();
  ClearItemText();
  SetStatusText(QString());
  SetPositionText(QString());
  if (!store_.DeleteFolder(store_.FindFolder(title))) {
    Notice("Delete Folder", "Unable to delete folder");
    // The store lists the folder as long as its file is there.
    if (store_.FindFolder(title) >= 0) return;
  }
  Groups()->DeleteLine(row);
  // Selects the folder that moved up into the row, or the last one when the bottom line was
  // deleted. With no lines left the result is -1, and SelectGroup then selects no folder.
  Groups()->SelectLine(std::min(row, Groups()->Count() - 1));
  SelectGroup();
}

void MailWindow::CompressFolder() {
  if (Viewing()) SetMode(Mode::List);
  const std::string title = SelectedFolderTitle();
  if (title.empty()) return;
  if (Ask("Compress Folder", "Compress the folder named " + Quoted(title), Buttons::OkCancel, Icon::Warning) !=
      Answer::Ok)
    return;
  const int index = store_.FindFolder(title);
  if (index >= 0) {
    ClearItemRows();
    ClearItemText();
    store_.SelectFolder(index);
    if (!store_.CompressFolder()) Notice("Compress Folder", "Unable to compress folder");
  }
  // A compression leaves the store without items, as their offsets have changed, so the folder is
  // scanned and listed again.
  ScanStep();
}

// `index` is a row. With rows 0 to 4, removing 2 opens the message that was in row 3 and now
// stands in 2; removing 4 leaves four rows, so 4 is past the end and the window returns to the
// lists.
void MailWindow::RemoveShownItem(int index) {
  DeleteItemOfRow(index);
  CountShownUnread();
  // Past the end back to the lists, else the item now at that place.
  if (index >= Items()->Count()) {
    SetMode(Mode::List);
    SelectItem();
  } else {
    Items()->SelectLine(index);
    OpenItem();
  }
}

void MailWindow::DeleteItems() {
  if (Viewing()) {
    const int index = Items()->SelectedLine();
    if (index < 0) return;
    RemoveShownItem(index);
    return;
  }
  const std::vector<int> selected = Items()->SelectedLines();
  if (selected.empty()) return;
  if (Ask("Delete Mail Item(s)", "Delete selected item(s)", Buttons::OkCancel, Icon::Warning) != Answer::Ok)
    return;
  // From the last row to the first, so each deletion leaves the rows still to come where they
  // were. With rows 1 and 3 selected, deleting 1 first would turn 3 into the row that used to be
  // 4.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) DeleteItemOfRow(*it);
  CountShownUnread();
  Items()->SelectLine(Items()->Empty() ? -1 : 0);
  SelectItem();
}

int MailWindow::ChooseFolder() {
  MoveDialog dialog(*this, this);
  if (dialog.exec() != QDialog::Accepted) return -1;
  return dialog.Chosen();
}

void MailWindow::MoveItems() {
  if (Viewing()) {
    const int index = Items()->SelectedLine();
    if (index < 0) return;
    const int target = ChooseFolder();
    if (target < 0) return;
    // A copy, so the path and title stay usable whatever happens to the store's folder list in the
    // meantime.
    const MailFolder folder = store_.folders[static_cast<std::size_t>(target)];
    if (!store_.MoveItem(filter_.ItemOfRow(index), folder)) {
      Notice("Move Mail Item", "Unable to move item", Icon::None);
      return;
    }
    // MoveItem has only copied the message; it is deleted from this folder here, once the copy has
    // succeeded, and the next one is opened.
    RemoveShownItem(index);
    CountFolderUnread(folder.title);
    return;
  }
  // Translated from rows to item indexes at once, because the filter's numbering changes as items
  // leave.
  const std::vector<int> selected = filter_.ItemsOfRows(Items()->SelectedLines());
  if (selected.empty()) return;
  const int target = ChooseFolder();
  if (target < 0) return;
  const MailFolder folder = store_.folders[static_cast<std::size_t>(target)];
  MoveOutcome outcome;
  {
    WaitCursor wait;
    outcome = ::MoveItems(store_, selected, folder, [this](int index) {
      // The row has to be looked up before ItemGone takes the item out of the filter. The
      // selection then stays at that place or moves to the last row.
      const int row = filter_.RowOfItem(index);
      ItemGone(index);
      Items()->SelectLine(std::min(row, Items()->Count() - 1));
    });
  }
  if (outcome.moved > 0) SelectItem();
  CountShownUnread();
  CountFolderUnread(folder.title);
  if (outcome.failed) Notice("Move Mail Item(s)", "Error encountered moving articles - aborted", Icon::None);
}

void MailWindow::Compose(int command) {
  MailKind kind = MailKind::New;
  if (command == kCmdReply || command == kCmdReplyAll) kind = MailKind::Reply;
  if (command == kCmdForward) kind = MailKind::Forward;
  if (command == kCmdBounce) kind = MailKind::Bounce;
  const char letter = AnswerStatusLetter(kind);
  if (kind != MailKind::New) {
    if (kind == MailKind::Bounce) {
      // Every header line goes with a bounce; the switch is put back.
      const bool fullHeaders = ViewOptions.fullHeaders;
      ViewOptions.fullHeaders = true;
      OpenItem();
      ViewOptions.fullHeaders = fullHeaders;
    } else if (store_.itemText.Empty()) {
      OpenItem();
    }
    if (!store_.CurrentItem() || store_.itemText.Empty()) return;
    if (!Viewing() || !Viewer()->HasLines()) ShowItemText();
  }
  // Taken before the composer opens, as another message or folder may be on show by the time the
  // answer goes out. The mark carries the file path and offsets, so it does not depend on the
  // selection.
  const StatusMark mark = store_.StatusMarkFor(store_.currentItemIndex, letter);
  MessageComposer* composer =
      command == kCmdReplyAll
          ? OpenReplyToAll(this, store_.itemText, ComposerOrigin::MailWindow)
          : OpenMailComposer(this, kind, kind == MailKind::New ? nullptr : &store_.itemText, ComposerOrigin::MailWindow);
  // The letter is written once the answer has been sent or queued: a reply
  // that is discarded leaves the message as it was.
  if (composer && letter) {
    QPointer<MailWindow> self(this);
    composer->AfterSend([self, mark] {
      // The composer can outlive this window, hence the guarded pointer; if the window is gone,
      // the letter is not written.
      if (self) self->StatusSent(mark);
    });
  }
}

// An index comes back only when the message is listed in the folder on show; otherwise there is no
// row to redraw.
void MailWindow::StatusSent(const StatusMark& mark) {
  const int index = store_.ApplyStatusMark(mark);
  if (index < 0) return;
  RedrawLine(index);
  if (index == store_.currentItemIndex) ShowItemStatus();
}

void MailWindow::RefreshOpenFolder() {
  // Not in the middle of an operation (an archive appends many): once it
  // has ended.
  if (BusyNesting() > 0) {
    // The flag lets many calls during one operation share a single timer. It is cleared before the
    // call is repeated, so an operation still running arms the next wait of 20 ms.
    if (!refreshArmed_) {
      refreshArmed_ = true;
      QTimer::singleShot(20, this, [this] {
        refreshArmed_ = false;
        RefreshOpenFolder();
      });
    }
    return;
  }
  if (!store_.CurrentFolder()) return;
  const FolderItem* item = store_.CurrentItem();
  // The message is remembered by its start offset, since new mail may be sorted in before it and
  // change its index, while appending leaves earlier offsets alone. No message starts at -1, so
  // with nothing selected no item matches.
  const std::int64_t selected = item ? item->start : -1;
  const bool viewing = Viewing() && item;
  store_.ScanFolder();
  CountShownUnread();
  ListItems();
  int index = -1;
  for (std::size_t i = 0; i < store_.items.Count(); ++i)
    if (store_.items[i].start == selected) index = static_cast<int>(i);
  // -1 both when the message is no longer listed and when the filter hides it; either way the view
  // falls back to the first row.
  const int row = filter_.RowOfItem(index);
  if (row < 0) {
    Viewer()->ClearLines();
    if (viewing) SetMode(Mode::List);
    Items()->SelectLine(Items()->Empty() ? -1 : 0);
    SelectItem();
    return;
  }
  Items()->SelectLine(row);
  store_.SelectItem(index);
  if (viewing) {
    // The message on show stays on show.
    store_.LoadItemText({.wordWrap = ViewOptions.wordWrap, .fullHeaders = ViewOptions.fullHeaders});
    Viewer()->SetLines(&store_.itemText.textLines.Items());
  } else {
    Viewer()->ClearLines();
  }
  ShowItemStatus();
}

void MailWindow::SaveOrAppend(bool append) {
  if (!EnsureItemText()) return;
  // Saves the lines as they were loaded for display, so word wrap and the header setting show in
  // the saved text.
  SaveLinesCommand(store_.itemText.textLines.Items(), append);
}

void MailWindow::Print() {
  if (!EnsureItemText()) return;
  PrintViewerLines(true, MailPrintHeading(SelectedFolderTitle(), store_.currentItemIndex),
                   store_.itemText.textLines.Items(), Viewer());
  // The viewer was disabled while the job ran, which moved the focus away.
  FocusPane();
}

void MailWindow::Extract() {
  std::vector<int> items;
  // In the viewer only the message on show is extracted, in the lists every selected row.
  if (Viewing()) {
    if (store_.currentItemIndex >= 0) items.push_back(store_.currentItemIndex);
  } else {
    items = filter_.ItemsOfRows(Items()->SelectedLines());
  }
  if (items.empty()) return;
  if (!ChooseExtractDirectory(this)) return;
  const bool wasViewing = Viewing();
  // The extraction loads one item after another into the store's itemText, so the viewer must not
  // go on pointing at its lines.
  Viewer()->ClearLines();
  MailExtractSource source(store_, items);
  const std::string status = ExtractIntoChosenDirectory(source);
  // The item text was loaded for decoding: the selection and the viewer
  // come back as they were, and the status line still says what was
  // written.
  if (wasViewing) {
    OpenItem();
  } else {
    SelectItem();
  }
  if (!status.empty()) SetStatusText(QString::fromStdString(status));
}

// Changes the view options shared with other code through ViewOptions. A message on show is loaded
// again to apply them; otherwise they take effect when one is next opened. OpenItem does not pass
// rot 13 on, so that switch leaves mail text unchanged.
void MailWindow::ToggleView(int command) {
  if (command == kCmdFullHeaders) ViewOptions.fullHeaders = !ViewOptions.fullHeaders;
  if (command == kCmdWordWrap) ViewOptions.wordWrap = !ViewOptions.wordWrap;
  if (command == kCmdRot13) ViewOptions.rot13 = !ViewOptions.rot13;
  if (!Items()->Empty() && Viewing()) OpenItem();
}

// The mode is set in the store first, because the scan that follows places the items by it.
void MailWindow::SetSortMode(int mode) {
  store_.SetSortMode(static_cast<ItemSortMode>(mode));
  ScanStep();
}

// ------------------------------------------------------------ Move_dlg

MoveDialog::MoveDialog(MailWindow& window, QWidget* parent)
    : QDialog(parent), window_(window), list_(new ListPane(101, "Folders", this)) {
  setObjectName("Move_dlg");
  setWindowTitle("Select Mail Folder");
  auto* ok = new QPushButton("&Ok", this);
  auto* cancel = new QPushButton("&Cancel", this);
  create_ = new QPushButton("Create", this);
  ok->setObjectName("button1");
  cancel->setObjectName("button2");
  create_->setObjectName("button102");
  ok->setAccessibleName("Ok");
  cancel->setAccessibleName("Cancel");
  create_->setAccessibleName("Create");
  // Enter is OK wherever the focus is (after Create too), or the line
  // chosen in the list.
  ok->setDefault(true);
  cancel->setAutoDefault(false);
  create_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(create_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &MoveDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &MoveDialog::reject);
  // The new folder goes to three places: InsertFolderStep puts it in the store, FolderAdded in the
  // window's folder pane and Refill in this list. It is then selected, so that Enter moves the
  // messages there.
  connect(create_, &QPushButton::clicked, this, [this] {
    const std::string title = window_.InsertFolderStep();
    if (title.empty()) return;
    window_.FolderAdded(title);
    Refill();
    list_->SelectLine(list_->FindLine(title));
    list_->setFocus();
  });
  connect(list_, &ListPane::Notify, this, [this](int, int code) {
    if (code == kPaneOpen) accept();
  });
  Refill();
  resize(360, 300);
}

// Filled from the store rather than from the window's folder pane, so the refused-mail line, which
// has no folder file, is not offered as a target.
void MoveDialog::Refill() {
  MailStore& store = window_.Store();
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < store.folders.Count(); ++i) titles.push_back(store.folders[i].title);
  list_->SetLines(std::move(titles));
}

// Closes the dialog only with a folder chosen; with no line selected, or a title the store does
// not know, it stays open. The index is looked up by title and refers to the store's folder list.
void MoveDialog::accept() {
  const int row = list_->SelectedLine();
  if (row < 0) return;
  chosen_ = window_.Store().FindFolder(list_->Line(row));
  if (chosen_ < 0) return;
  QDialog::accept();
}

// ------------------------------------------------------------ search

void MailWindow::SearchMail() {
  // The search window is made once and used again. The search keeps its hits in found_ in the
  // order of the rows it returns, so row i opens found_[i].
  if (!searchWindow_) {
    auto search = [this](const std::string& line, std::string& status) {
      MailSearchResult result = SearchMailFolders(store_, line);
      found_ = std::move(result.hits);
      status = std::move(result.status);
      std::vector<SearchRow> rows;
      rows.reserve(found_.size());
      for (const MailHit& h : found_) rows.push_back({h.folder, h.subject, h.from, h.date});
      return rows;
    };
    auto open = [this](int row) {
      if (row < 0 || static_cast<std::size_t>(row) >= found_.size()) return;
      // Copied before opening, so the folder name and offset passed on do not depend on found_
      // staying unchanged.
      const MailHit hit = found_[static_cast<std::size_t>(row)];
      OpenFound(hit.folder, hit.start);
    };
    searchWindow_ = new SearchResultsWindow("Search mail", "Folder", search, open, this);
  }
  searchWindow_->Present();
}

// A hit is known by folder title and start offset, either of which may be out of date by now; each
// case has its own message. SelectFolderLine drops a filter that is shown, so the item index found
// can be used as the row.
void MailWindow::OpenFound(const std::string& folder, std::int64_t start) {
  if (!SelectFolderLine(folder)) {
    SetStatusText(Shown("No folder " + folder + " any more"));
    return;
  }
  ScanStep();
  const int index = ListedItemAt(store_, start);
  if (index < 0 || index >= Items()->Count()) {
    SetStatusText(Shown("The message is no longer in " + folder));
    return;
  }
  Items()->SelectLine(index);
  OpenItem();
}
