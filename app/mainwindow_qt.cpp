/*
 * Builds the main frame: an MDI area with the permanent news and mail windows, a menu bar made
 * from a table, and the keyboard shortcuts. Menu items and shortcuts both end in RunCommand, which
 * offers the command to a focused edit control, then to the handlers from the focused widget
 * upwards, and last to the frame itself. A similar walk finds the window that decides what the
 * menus grey and check. Start-up and closing are run by life_, which reaches the windows through
 * hooks set in the constructor.
 */
#include "app/mainwindow_qt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/helpwindow_qt.h"
#include "base/commands.h"
#include "mail/addressbook.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "base/version.h"
#include "news/newswindow_qt.h"
#include "views/drafts_qt.h"
#include "views/displaytext_qt.h"
#include "views/viewerfont_qt.h"


// ---------------------------------------------------------------------------

namespace {

struct MenuItem {
  int command;  // 0 = separator
  // "&" marks the mnemonic. What follows a tab is only displayed in the shortcut column and binds
  // no key; BuildAccelerators does the binding.
  const char* text;
};

struct MenuDef {
  const char* title;
  std::vector<MenuItem> items;
};

// The menu bar "News_menu".
const std::vector<MenuDef>& NewsMenu() {
  static const std::vector<MenuDef> menus = {
      {"&File",
       {{kCmdSetup, "&Setup..."}, {kCmdNetworkSetup, "&Network Setup..."}, {kCmdReconnect, "&Reconnect"},
        {kCmdSaveSettings, "Sa&ve settings"}, {kCmdFetchMail, "&Fetch mail"},
        {kCmdSendQueuedMail, "Send &Queued Mail"}, {0, nullptr},
        {kCmdOpenNzb, "&Open NZB..."},
        {kCmdImportAddresses, "Import a&ddresses..."}, {kCmdExportAddresses, "Export addr&esses..."},
        {kCmdSaveAttachment, "Save attachment..."}, {kCmdOpenAttachment, "Open attachment"},
        {kCmdSearchNews, "Search ne&ws..."}, {kCmdSearchMail, "Search &mail..."},
        // Files of other news readers.
        {0, nullptr}, {kCmdImportNewsrc, "Import .newsr&c..."}, {kCmdExportNewsrc, "Expor&t .newsrc..."},
        {kCmdImportScoreFile, "Import score fi&le..."},
        {0, nullptr}, {kCmdPrint, "&Print"},
        {kCmdPrinterSetup, "Pr&inter Setup..."}, {0, nullptr}, {kCmdExit, "E&xit"}}},
      {"&Edit",
       {{kCmdEditCut, "&Cut\tShift+Del"}, {kCmdEditCopy, "&Copy\tShift+Ins"},
        {kCmdEditPaste, "&Paste\tCtrl+Ins"}, {kCmdEditDelete, "&Delete\tDel"},
        // Read marks.
        {0, nullptr}, {kCmdUndoMark, "&Undo mark\tCtrl+Z"}}},
      {"&Special",
       {{kCmdFont, "&Font"}, {kCmdZapAll, "&Zap all subscribed groups"},
        {kCmdDiscardUnsubscribed, "&Discard Unsubscribed groups"}, {0, nullptr},
        {kCmdInsertFolder, "&Insert Folder\tIns"}, {kCmdDeleteFolder, "&Delete folder\tDel"},
        {kCmdCompressFolder, "&Compress folder"}}},
      {"&Group",
       {{kCmdReadAll, "&Read all"}, {kCmdSkipAll, "S&kip all"}, {kCmdUnreadAll, "Unread &all"},
        {kCmdUnread20, "&Unread 20\t^U"}, {kCmdUnread10, "Unread &10"}, {kCmdCatchUp, "&Catch up"},
        {kCmdCatchUpAll, "Catch up a&ll"}, {0, nullptr}, {kCmdSubscribe, "&Subscribe"},
        {kCmdUnsubscribe, "U&nsubscribe"}}},
      {"&Article",
       {{kCmdReply, "&Reply\t^R"}, {kCmdReplyAll, "Reply to a&ll\tCtrl+Shift+R"}, {kCmdMail, "&Mail\t^M"}, {kCmdForward, "F&orward"},
        {kCmdBounce, "&Bounce"}, {0, nullptr}, {kCmdPost, "&Post\t^P"}, {kCmdFollow, "&Follow\t^F"},
        {kCmdCancel, "&Cancel"}, {0, nullptr}, {kCmdToggle, "&Toggle\t^T"}, {kCmdSkip, "S&kip\t^S"},
        {0, nullptr}, {kCmdSave, "&Save to file"}, {kCmdAppend, "&Append to file"},
        {kCmdExtract, "&Extract\t^E"}, {0, nullptr}, {kCmdDeleteArticle, "&Delete Article\t^D"},
        {kCmdArchive, "Archive/Mo&ve Article to folder\t^V"},
        {0, nullptr}, {kCmdAttachFile, "Attach file..."}, {kCmdRemoveAttachment, "Remove attachment"},
        // Score rules made from the selected article.
        {0, nullptr}, {kCmdKillAuthor, "Kill a&uthor"}, {kCmdKillThread, "Kill t&hread"},
        {kCmdWatchThread, "&Watch thread"}, {kCmdIgnoreSubject, "&Ignore subject"},
        // The thread commands.
        {0, nullptr}, {kCmdMarkThreadRead, "Mark thread read\tCtrl+Shift+K"},
        {kCmdNextUnreadThread, "Next unread thread\tCtrl+Shift+N"},
        {kCmdPreviousUnreadThread, "Previous unread thread\tCtrl+Shift+P"}}},
      {"&View",
       {{kCmdFullHeaders, "&Full headers"}, {kCmdWordWrap, "&Word wrap"}, {kCmdRot13, "&Rot 13"},
        {0, nullptr}, {kCmdByDate, "by &Date"}, {kCmdByName, "by &Name"}, {kCmdBySubject, "by &Subject"},
        {kCmdByThread, "by Subject &Thread"}, {kCmdUnsorted, "&Unsorted"}, {0, nullptr},
        {kCmdShowRead, "Show r&ead articles"},
        {kCmdBinariesAsFiles, "&Binaries as files"},
        // Reading with one hand.
        {kCmdSingleKey, "Sin&gle-key reading"},
        // The article list's tree and filter line.
        {0, nullptr}, {kCmdThreadTree, "Thread tree"}, {kCmdFoldThread, "Fold thread\t-"},
        {kCmdUnfoldThread, "Unfold thread\t+"}, {kCmdFoldAll, "Fold all"}, {kCmdUnfoldAll, "Unfold all"},
        {0, nullptr}, {kCmdFilterList, "F&ilter list\tCtrl+Shift+F"}}},
      {"&Window",
       {{kCmdTile, "&Tile"}, {kCmdCascade, "&Cascade"}}},
      {"&Help",
       {{kCmdHelpIndex, "&Index\tF1"}, {kCmdHelpKeyboard, "&Keyboard"}, {kCmdHelpCommands, "&Commands"},
        {kCmdHelpProcedures, "&Procedures"}, {kCmdHelpUsing, "&Using help"}, {0, nullptr},
        {kCmdAbout, "&About..."}}},
  };
  return menus;
}

// The result is a page's file name without ".html", so it must match the shipped pages. The
// contents command takes the default.
QString HelpTopicOf(int command) {
  switch (command) {
    case kCmdHelpKeyboard: return "keyboard";
    case kCmdHelpCommands: return "commands";
    case kCmdHelpProcedures: return "procedures";
    case kCmdHelpButtons: return "buttons";
    case kCmdHelpUsing: return "usinghelp";
    default: return "index";
  }
}

// Limits a coordinate to 16 bits: 40000 becomes 32767, where a plain cast would wrap it to -25536.
std::int16_t Clamp16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

MainWindow::MainWindow() {
  setWindowTitle("Kestrel News Reader");
  setObjectName("Kestrel");
  mdi_ = new QMdiArea(this);
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A child that closes hands the front to the one active before it (the
  // window a composer was opened from), not to the first one created.
  mdi_->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  setCentralWidget(mdi_);
  resize(900, 640);

  // The menus must exist before anything below can refresh them: UpdateMenu and setViewChecks use
  // the result of ActionFor without a null test.
  BuildMenus();
  BuildAccelerators();

  // StatusText, ReportError, CancelRequested, the message pump and the busy window.
  InstallWindowHooks(this);

  FrameHooksRecord& fh = FrameHooks();
  // The creation hooks are read here once, so they must be set before the frame is constructed.
  // Without them the frame makes a NewsWindow and a plain FrameChild for mail.
  news_ = fh.createNewsWindow ? fh.createNewsWindow() : new ::NewsWindow;
  mail_ = fh.createMailWindow ? fh.createMailWindow() : new FrameChild("Mail");
  news_->setWindowTitle("News");
  mail_->setWindowTitle("Mail");
  for (FrameChild* child : {news_.data(), mail_.data()}) {
    // The callback holds a guarded pointer, so a status text that comes after the child is gone is
    // dropped.
    QPointer<FrameChild> target = child;
    AddStatusLine(child, [target](const QString& text) {
      if (target) target->StatusLine()->setText(text);
    });
  }
  newsSub_ = mdi_->addSubWindow(news_);
  mailSub_ = mdi_->addSubWindow(mail_);
  // The permanent children are closed only with the frame.
  for (QMdiSubWindow* sub : {newsSub_.data(), mailSub_.data()}) {
    // With the filter below, a close request reaches eventFilter first, which keeps the window and
    // calls CloseRequested.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->installEventFilter(this);
    sub->resize(560, 380);
  }

  // Replaces the default size set above when a usable rectangle was saved.
  ApplySavedPlacement();
  InstallLifecycleHooks();
  InstallSettingsHooks();

  // The menu follows the window that has the focus.
  menuConnections_ << connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // When the focus leaves the frame, for the help window or another program, the menu keeps its
    // last state.
    if (!now || !isAncestorOf(now)) return;
    CommandHandler* handler = HandlerOf(now);
    // Moving between controls of the same handler changes nothing in the menu, so the refresh is
    // skipped.
    if (handler != menuOwner_) {
      menuOwner_ = handler;
      ApplyMenuState();
    }
  });
  menuConnections_ << connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
    // Qt passes null here when no child window is active any more; the menus are refreshed all the
    // same.
    if (sub)
      if (auto* child = qobject_cast<FrameChild*>(sub->widget())) child->BecameActive();
    ApplyMenuState();
  });

  // Marks are saved during the run, not only at exit.
  readStateTimer_ = new QTimer(this);
  readStateTimer_->setInterval(30 * 1000);
  connect(readStateTimer_, &QTimer::timeout, this, [this] {
    // Not in the middle of a command (the frame is disabled meanwhile).
    if (isEnabled() && FrameHooks().saveReadStateWhenDue) FrameHooks().saveReadStateWhenDue();
  });
  readStateTimer_->start();

  // The start-up continuation runs once the message loop has the frame on screen.
  QMetaObject::invokeMethod(this, &MainWindow::RunStartup, Qt::QueuedConnection);
}

MainWindow::~MainWindow() {
  // The children go after this body: their last signals find no menu to update.
  for (const QMetaObject::Connection& c : menuConnections_) disconnect(c);
  RemoveWindowHooks();
  // Both functions captured this frame, so they must not outlive it.
  SettingsHooks.newsWindowActive = nullptr;
  SettingsHooks.fillWindowPlacement = nullptr;
}

QAction* MainWindow::AddItem(QMenu* menu, int command, const char* text) {
  QAction* a = menu->addAction(QString::fromUtf8(text));
  // The command number travels in the action's data; ActionFor and UpdateMenu find and judge items
  // by it.
  a->setData(command);
  if (IsCheckableCommand(command)) a->setCheckable(true);
  connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
  return a;
}

void MainWindow::BuildMenus() {
  menuBar()->setObjectName("News_menu");
  for (const MenuDef& def : NewsMenu()) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(def.title));
    for (const MenuItem& item : def.items) {
      if (item.command == 0)
        menu->addSeparator();
      else
        AddItem(menu, item.command, item.text);
    }
    // The menu is recognised by its title, so a change of "&Window" in the table must be repeated
    // here, or the list of open windows is never built.
    if (QString(def.title) == "&Window") {
      windowMenu_ = menu;
      for (QAction* a : menu->actions()) {
        if (a->data().toInt() == kCmdTile) tileAction_ = a;
        if (a->data().toInt() == kCmdCascade) cascadeAction_ = a;
      }
      connect(menu, &QMenu::aboutToShow, this, &MainWindow::RebuildWindowMenu);
    }
    // Slots run in the order they were connected, so the Window menu has its new list before its
    // items are updated.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
  }
}

void MainWindow::BuildAccelerators() {
  for (const Accelerator& def : kAccelerators) {
    auto* a = new QAction(this);
    a->setShortcut(QKeySequence(QString::fromLatin1(def.key)));
    // The shortcut also works while another window of the program, such as the help window, is
    // active.
    a->setShortcutContext(Qt::ApplicationShortcut);
    a->setData(def.command);
    const int command = def.command;
    connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
    // A shortcut takes effect only once its action belongs to a widget.
    addAction(a);
    accelerators_.push_back(a);
  }
}

// Looks through the menus first, so a command that has both a menu item and a shortcut gives the
// menu item, whose check mark can be seen. Submenus are not searched. Null means that neither list
// has the command.
QAction* MainWindow::ActionFor(int command) const {
  for (QAction* top : menuBar()->actions()) {
    if (!top->menu()) continue;
    for (QAction* a : top->menu()->actions())
      if (!a->isSeparator() && a->data().toInt() == command) return a;
  }
  for (QAction* a : accelerators_)
    if (a->data().toInt() == command) return a;
  return nullptr;
}

// Null when some other child window, such as a search's results, is in front.
FrameChild* MainWindow::ActiveChild() const {
  QMdiSubWindow* sub = mdi_->currentSubWindow();
  if (sub == newsSub_) return news_;
  if (sub == mailSub_) return mail_;
  return nullptr;
}

// Finds the nearest handler at or above the focused widget, stopping below the frame. When there
// is none, or focus is null, the widget of the current child window answers, and null is returned
// if that is no handler either.
CommandHandler* MainWindow::HandlerOf(QWidget* focus) const {
  for (QWidget* w = focus; w && w != this; w = w->parentWidget())
    if (auto* handler = dynamic_cast<CommandHandler*>(w)) return handler;
  if (mdi_->currentSubWindow()) return dynamic_cast<CommandHandler*>(mdi_->currentSubWindow()->widget());
  return nullptr;
}

CommandHandler* MainWindow::MenuOwner() const {
  QWidget* focus = QApplication::focusWidget();
  // A focus outside the frame is treated like no focus, so the current child window decides.
  if (focus && isAncestorOf(focus)) return HandlerOf(focus);
  return HandlerOf(nullptr);
}

void MainWindow::UpdateMenu(QMenu* menu) {
  CommandHandler* owner = MenuOwner();
  // Every item is enabled, then the window with the focus greys its own.
  for (QAction* a : menu->actions()) {
    const int command = a->data().toInt();
    // The entries of the window list carry no command, so their data reads as 0 and they stay
    // enabled with the check marks RebuildWindowMenu gave them.
    if (a->isSeparator() || command == 0) continue;
    // The owner has no say in the frame's own commands. With no owner at all, everything is
    // enabled.
    a->setEnabled(IsFrameCommand(command) || !owner || !owner->CommandGreyed(command));
    if (!a->isCheckable()) continue;
    // A negative answer means the owner has no opinion, and the check mark stays as it is.
    const int checked = owner ? owner->CommandChecked(command) : -1;
    if (checked >= 0) a->setChecked(checked != 0);
  }
  // These three follow ViewOptions whatever the owner said. They are looked up in the whole menu
  // bar because the menu being updated may be a different one, so they must stay in the View
  // menu's table.
  ActionFor(kCmdFullHeaders)->setChecked(ViewOptions.fullHeaders);
  ActionFor(kCmdWordWrap)->setChecked(ViewOptions.wordWrap);
  ActionFor(kCmdRot13)->setChecked(ViewOptions.rot13);
}

void MainWindow::ApplyMenuState() {
  for (QAction* top : menuBar()->actions())
    if (top->menu()) UpdateMenu(top->menu());
}

// Runs each time the Window menu opens: the entries of the last time go, and one per child window
// is added after a separator.
void MainWindow::RebuildWindowMenu() {
  for (QAction* a : windowListActions_) {
    windowMenu_->removeAction(a);
    a->deleteLater();
  }
  windowListActions_.clear();
  const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
  // Leaves before the separator is added, so an empty list does not end in a bare line.
  if (subs.isEmpty()) return;
  windowListActions_.push_back(windowMenu_->addSeparator());
  int n = 1;
  for (QMdiSubWindow* sub : subs) {
    QString title = sub->windowTitle();
    // A doubled ampersand is shown as a single one; otherwise "R&D" would lose it and make D the
    // mnemonic.
    title.replace('&', "&&");
    // The first nine windows get their number as mnemonic: the third, titled "News", reads "&3
    // News". From the tenth on the title stands alone.
    QAction* a = windowMenu_->addAction((n < 10 ? "&" + QString::number(n) + " " : QString()) + title);
    a->setCheckable(true);
    a->setChecked(sub == mdi_->currentSubWindow());
    // The window can be gone by the time its entry is chosen; the guarded pointer turns that into
    // no effect.
    QPointer<QMdiSubWindow> target = sub;
    connect(a, &QAction::triggered, this, [this, target] {
      if (target) mdi_->setActiveSubWindow(target);
    });
    windowListActions_.push_back(a);
    ++n;
  }
}

// The common entry for menu items, shortcuts and the exit that a signal asks for.
void MainWindow::RunCommand(int command) {
  // While a long operation runs, the frame is disabled and takes no command.
  if (!isEnabled()) return;
  // An exit can hide the frame in here, which is why the menus are refreshed afterwards only if it
  // is still visible.
  RouteCommand(command);
  // The command may have changed what is greyed or checked.
  if (isVisible()) ApplyMenuState();
}

void MainWindow::RouteCommand(int command) {
  // The standard edit commands belong to a focused edit control.
  if (IsEditCommand(command) && EditCommand(command)) return;
  // Then the focus chain: the focused control, its window, their parents.
  QWidget* start = QApplication::focusWidget();
  // Without a focused widget the walk starts at the current child window, so its commands still
  // work.
  if (!start && mdi_->currentSubWindow()) start = mdi_->currentSubWindow()->widget();
  // Unlike HandlerOf, this does not stop at the first handler: one that returns false passes the
  // command on to the next above it.
  for (QWidget* w = start; w && w != this; w = w->parentWidget()) {
    if (auto* handler = dynamic_cast<CommandHandler*>(w))
      if (handler->HandleCommand(command)) return;
  }
  // The result is not needed: a command that nobody takes has no effect.
  FrameCommandRun(command);
}

// Applies an edit command to the focused text control. RouteCommand calls it only for commands
// that pass IsEditCommand, so the default branches stand for deleting. False means that the focus
// is on no such control and the search for a handler goes on.
bool MainWindow::EditCommand(int command) {
  QWidget* focus = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    switch (command) {
      case kCmdEditCut: line->cut(); break;
      case kCmdEditCopy: line->copy(); break;
      case kCmdEditPaste: line->paste(); break;
      // With nothing selected, a line edit deletes the character after the cursor; the two kinds
      // of text edit below remove only a selection.
      default: line->del(); break;
    }
    // True even if nothing was selected, so the command does not go on to a window that would
    // apply it to something else.
    return true;
  }
  // This also covers the page of the help window, as QTextBrowser is a QTextEdit.
  if (auto* edit = qobject_cast<QTextEdit*>(focus)) {
    switch (command) {
      case kCmdEditCut: edit->cut(); break;
      case kCmdEditCopy: edit->copy(); break;
      case kCmdEditPaste: edit->paste(); break;
      default: edit->textCursor().removeSelectedText(); break;
    }
    return true;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    switch (command) {
      case kCmdEditCut: plain->cut(); break;
      case kCmdEditCopy: plain->copy(); break;
      case kCmdEditPaste: plain->paste(); break;
      default: plain->textCursor().removeSelectedText(); break;
    }
    return true;
  }
  return false;
}

// The last stop of a command. True means the command belongs to the frame, even if a missing hook
// or ProtectMode kept it from doing anything.
bool MainWindow::FrameCommandRun(int command) {
  FrameHooksRecord& fh = FrameHooks();
  switch (command) {
    case kCmdSetup:
      if (!ProtectMode && fh.setupDialog) fh.setupDialog(this);
      return true;
    case kCmdNetworkSetup:
      if (!ProtectMode && fh.networkSetupDialog) fh.networkSetupDialog(this);
      return true;
    case kCmdSaveSettings:
      SaveSetup();
      return true;
    case kCmdExit:
      // Only a request: closeEvent may refuse it, so a caller has to look at whether the frame is
      // still visible.
      close();
      return true;
    case kCmdPrinterSetup:
      if (fh.printerSetup) fh.printerSetup(this);
      return true;
    case kCmdFont:
      // The viewers share one font: choosing it for the news window's viewer
      // repaints the mail window's too.
      if (fh.chooseFont)
        fh.chooseFont(this);
      else
        ChooseViewerFont(this);
      return true;
    case kCmdHelpIndex:
    case kCmdHelpKeyboard:
    case kCmdHelpCommands:
    case kCmdHelpProcedures:
    case kCmdHelpUsing:
    case kCmdHelpButtons:
      OpenHelp(this, HelpTopicOf(command));
      return true;
    case kCmdAbout:
      Notice("Kestrel", AboutText(), Icon::None);
      return true;
    case kCmdFetchMail:
    case kCmdSendQueuedMail:
      // The mail window's commands, chosen while another window is active:
      // the mail window comes to the front and runs them there.
      if (mail_ && mailSub_) {
        mdi_->setActiveSubWindow(mailSub_);
        // Called directly and not through RunCommand: a command the mail window declines would
        // otherwise come back here again and again.
        mail_->HandleCommand(command);
      }
      return true;
    case kCmdImportAddresses:
      ImportAddresses();
      return true;
    case kCmdExportAddresses:
      ExportAddresses();
      return true;
    case kCmdSearchNews:
    case kCmdSearchMail: {
      // Each search belongs to its window: it comes to the front and opens
      // its results window.
      const bool news = command == kCmdSearchNews;
      FrameChild* child = news ? news_.data() : mail_.data();
      QMdiSubWindow* sub = news ? newsSub_.data() : mailSub_.data();
      if (child && sub) {
        // The window is brought to the front before the command runs, so that what it opens
        // appears over the right one.
        mdi_->setActiveSubWindow(sub);
        child->HandleCommand(command);
      }
      return true;
    }
    case kCmdTile:
      mdi_->tileSubWindows();
      return true;
    case kCmdCascade:
      mdi_->cascadeSubWindows();
      return true;
    default:
      return false;  // nobody carries it out: no effect
  }
}

void MainWindow::ApplySavedPlacement() {
  const WindowPlacementRecord& w = WindowPlacement;
  // A saved rectangle with no area (a damaged line) is not worth honouring.
  if (!w.given || w.right <= w.left || w.bottom <= w.top) return;
  move(w.left, w.top);
  // Right and bottom are exclusive, as fillWindowPlacement saves them: left 100 and right 1000
  // give a width of 900.
  resize(w.right - w.left, w.bottom - w.top);
}

void MainWindow::ShowFirst() {
  // 3 is the value fillWindowPlacement saves for a maximised frame. One saved while minimised (2)
  // opens at its normal size, so it does not start out of sight.
  if (WindowPlacement.given && WindowPlacement.showCmd == 3)
    showMaximized();
  else
    show();
}

void MainWindow::InstallSettingsHooks() {
  SettingsHooks.newsWindowActive = [this] { return mdi_->currentSubWindow() == newsSub_; };
  SettingsHooks.fillWindowPlacement = [this](WindowPlacementRecord& w) {
    // While maximised or minimised the current size is of no use for restoring, so the rectangle
    // of the normal state is saved.
    const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : QRect(pos(), size());
    w.flags = 0;
    w.showCmd = isMaximized() ? 3 : isMinimized() ? 2 : 1;
    w.minX = w.minY = w.maxX = w.maxY = -1;
    w.left = Clamp16(normal.left());
    w.top = Clamp16(normal.top());
    // Not QRect::right(), which is left + width - 1: the frame would lose a pixel with each save
    // and load.
    w.right = Clamp16(normal.left() + normal.width());
    w.bottom = Clamp16(normal.top() + normal.height());
    w.given = true;
  };
}

// Gives life_ its access to the windows, so that it needs no knowledge of the widgets. The
// functions that go through FrameHooks() look the hook up when called, so one set after the frame
// was constructed still counts, and a missing one does nothing.
void MainWindow::InstallLifecycleHooks() {
  LifecycleHooks& h = life_.hooks;
  h.showActiveChildMaximised = [this](bool newsActive) {
    QMdiSubWindow* sub = newsActive ? newsSub_ : mailSub_;
    // The guarded pointers may be null once the child windows are gone.
    if (!sub) return;
    mdi_->setActiveSubWindow(sub);
    sub->showMaximized();
  };
  h.showAbout = [] { Notice("Kestrel", AboutText(), Icon::None); };
  h.setupDialog = [this] {
    if (FrameHooks().setupDialog) FrameHooks().setupDialog(this);
  };
  h.connectNews = [] {
    if (FrameHooks().connectNews) FrameHooks().connectNews();
  };
  h.newsCommand = [this](int command) {
    if (news_) news_->HandleCommand(command);
  };
  h.mailCommand = [this](int command) {
    if (mail_) mail_->HandleCommand(command);
  };
  h.focusActiveList = [this](bool newsActive) {
    FrameChild* child = newsActive ? news_ : mail_;
    if (child) child->FocusList()->setFocus();
  };
  h.showBusy = [](std::string_view caption) { ShowBusy(caption, false); };
  h.endBusy = [] { EndBusy(); };
  // Sets the marks at once, without waiting for a menu to open, so they fit options changed
  // outside the menu commands.
  h.setViewChecks = [this] {
    ActionFor(kCmdFullHeaders)->setChecked(ViewOptions.fullHeaders);
    ActionFor(kCmdWordWrap)->setChecked(ViewOptions.wordWrap);
    ActionFor(kCmdRot13)->setChecked(ViewOptions.rot13);
  };
  // Asks the child windows in turn and stops at the first refusal, so the later ones are not
  // asked. A window that is no CommandHandler has no objection.
  h.childrenMayClose = [this] {
    for (QMdiSubWindow* sub : mdi_->subWindowList())
      if (auto* handler = dynamic_cast<CommandHandler*>(sub->widget()))
        if (!handler->MayClose()) return false;
    return true;
  };
  // A missing hook counts as not connected.
  h.newsConnected = [] { return FrameHooks().newsConnected && FrameHooks().newsConnected(); };
  h.newsQuit = [] {
    if (FrameHooks().newsQuit) FrameHooks().newsQuit();
  };
  h.releaseHelp = [] { ReleaseHelp(); };
}

void MainWindow::RunStartup() {
  // This can already lead to the program's shutdown, so ShutdownDone is checked before drafts are
  // offered. StartupFinished is emitted in either case.
  life_.StartupContinuation();
  // Drafts a crash left behind ("drafts").
  if (!life_.ShutdownDone()) OfferLeftDrafts(this);
  emit StartupFinished();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && (watched == newsSub_ || watched == mailSub_)) {
    // The event is ignored and also swallowed by returning true, so the child window never handles
    // the close itself. While the frame is disabled, nothing else happens.
    event->ignore();
    // Only the frame's own end closes them; the close box has the window's meaning.
    if (isEnabled()) {
      FrameChild* child = watched == newsSub_ ? news_.data() : mail_.data();
      if (child) child->CloseRequested();
    }
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A long operation keeps the frame disabled while it dispatches messages;
  // the window manager's close button still arrives here, and the shutdown
  // must not run underneath that operation (its Cancel is the way out).
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  // A refusal leaves the frame visible, which is how ExitSignalWatcher learns that the exit did
  // not happen.
  if (life_.CloseQuery())
    event->accept();
  else
    event->ignore();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    if (!isActiveWindow()) {
      // Remember the control of the child on top that has the focus ...
      QWidget* focus = QApplication::focusWidget();
      // The application may have no focus widget by now; the frame still knows which of its
      // controls had the focus last.
      if (!focus) focus = focusWidget();
      // A focused control of another window is not remembered, since the frame could not give the
      // focus back to it.
      if (focus && isAncestorOf(focus)) lastFocus_ = focus;
    } else {
      // ... and give it back when the frame is active again; a control given
      // the focus meanwhile (at the end of a busy window) keeps it.
      QWidget* want = focusWidget();
      // The remembered control is used only when the frame's own focus widget is missing, lies
      // outside it or is hidden.
      if (!want || !isAncestorOf(want) || !want->isVisible()) want = lastFocus_;
      if (want && want->isVisible()) want->setFocus();
    }
  }
  QMainWindow::changeEvent(event);
}
