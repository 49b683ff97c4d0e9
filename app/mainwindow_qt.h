// The program's frame: "Kestrel News Reader", a QMdiArea holding the two
// permanent child windows "News" and "Mail", the menu bar "News_menu" and
// the accelerator keys. Every menu item and key carries its command number
// (QAction::data); a command goes to the window with the keyboard focus,
// then up its parent chain, and ends at the frame.
#pragma once

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>
#include <string_view>

#include "app/startup.h"

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QTimer;

// A window that carries out commands. The frame asks the windows of the
// focus chain in turn; the first that returns true has handled the command.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual bool HandleCommand(int command) = 0;
  // Menu commands this window greys while it has the focus.
  virtual bool CommandGreyed(int command) const { return false; }
  // The close query of the frame asks every child (a composition window may ask the user).
  virtual bool MayClose() { return true; }
  // The check mark of a checkable menu command while this window has the
  // focus: true or false to set it, -1 to leave it to the frame.
  virtual int CommandChecked(int command) const { return -1; }
};

// A permanent child window of the frame with its status line (registered
// with AddStatusLine of app/busywindow_qt.h, so every StatusText shows in it). The news and
// mail windows derive from it; until they exist the frame shows plain shells.
class FrameChild : public QWidget, public CommandHandler {
  Q_OBJECT
 public:
  // A plain shell: a body area above a status line.
  explicit FrameChild(const QString& title, QWidget* parent = nullptr);
  // The body area above the status line (null for a window that lays out
  // its own controls).
  QWidget* Body() const { return body_; }
  QLabel* StatusLine() const { return status_; }
  void ShowStatus(std::string_view text);
  // The control that gets the focus at start-up (the group or folder list).
  virtual QWidget* FocusList() { return this; }
  bool HandleCommand(int) override { return false; }
  // The close box of the window's frame was pressed (the permanent children
  // are never closed by it).
  virtual void CloseRequested() {}

 protected:
  // A window that places its status line and controls itself.
  struct OwnLayout {};
  FrameChild(const QString& title, OwnLayout, QWidget* parent = nullptr);

 private:
  QWidget* body_ = nullptr;
  QLabel* status_;
};

// What later parts plug into the frame. Each hook may stay empty.
struct FrameHooksRecord {
  std::function<FrameChild*()> createNewsWindow;   // default: a plain shell
  std::function<FrameChild*()> createMailWindow;
  std::function<void(QWidget* frame)> setupDialog;         // 101, and the first run
  std::function<void(QWidget* frame)> networkSetupDialog;  // 106
  std::function<void(QWidget* frame)> printerSetup;        // 108
  std::function<void(QWidget* frame)> chooseFont;          // 302
  std::function<void()> connectNews;                       // "news-start"
  std::function<bool()> newsConnected;
  std::function<void()> newsQuit;
  // Asked by the frame's timer every 30 seconds: the news window saves its
  // read state once the changes are old enough.
  std::function<void()> saveReadStateWhenDue;
};
FrameHooksRecord& FrameHooks();

// Command numbers of the frame's own commands.
enum FrameCommand {
  kCmdSetup = 101, kCmdReconnect = 102, kCmdExit = 103, kCmdSaveSettings = 104,
  kCmdNetworkSetup = 106, kCmdPrint = 107, kCmdPrinterSetup = 108, kCmdFont = 302,
  kCmdHelpIndex = 901, kCmdHelpKeyboard = 902, kCmdHelpCommands = 903,
  kCmdHelpProcedures = 904, kCmdHelpUsing = 905, kCmdHelpButtons = 906, kCmdAbout = 999,
  kCmdEditCut = 24320, kCmdEditCopy = 24321, kCmdEditPaste = 24322, kCmdEditDelete = 24323,
  kCmdTile = 24336, kCmdCascade = 24337,
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  QMdiArea* Mdi() const { return mdi_; }
  FrameChild* NewsWindow() const { return news_; }
  FrameChild* MailWindow() const { return mail_; }
  QMdiSubWindow* NewsSubWindow() const { return newsSub_; }
  QMdiSubWindow* MailSubWindow() const { return mailSub_; }
  Lifecycle& Life() { return life_; }

  // The menu item (or, failing that, the accelerator) of a command number.
  QAction* ActionFor(int command) const;
  const QList<QAction*>& Accelerators() const { return accelerators_; }

  // Routes a command along the focus chain to the frame.
  void RunCommand(int command);
  // First display: the saved show command of "win-posn" (maximised for 3).
  void ShowFirst();

 signals:
  void StartupFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenus();
  void BuildAccelerators();
  QAction* AddItem(QMenu* menu, int command, const char* text);
  bool FrameCommandRun(int command);
  bool EditCommand(int command);
  void UpdateMenu(QMenu* menu);
  // Greying and check marks of every menu for the window with the focus.
  void ApplyMenuState();
  CommandHandler* HandlerOf(QWidget* focus) const;
  CommandHandler* MenuOwner() const;
  void RouteCommand(int command);
  void RebuildWindowMenu();
  void InstallLifecycleHooks();
  void InstallSettingsHooks();
  void ApplySavedPlacement();
  FrameChild* ActiveChild() const;
  void RunStartup();

  QMdiArea* mdi_ = nullptr;
  QPointer<FrameChild> news_;
  QPointer<FrameChild> mail_;
  QPointer<QMdiSubWindow> newsSub_;
  QPointer<QMdiSubWindow> mailSub_;
  QMenu* windowMenu_ = nullptr;
  QList<QAction*> accelerators_;
  QList<QAction*> windowListActions_;
  QAction* tileAction_ = nullptr;
  QAction* cascadeAction_ = nullptr;
  QPointer<QWidget> lastFocus_;
  QTimer* readStateTimer_ = nullptr;
  CommandHandler* menuOwner_ = nullptr;
  QList<QMetaObject::Connection> menuConnections_;
  Lifecycle life_;
};
