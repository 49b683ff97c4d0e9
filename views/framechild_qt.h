// What the windows below the frame know of it: the command interface of
// every window, the permanent child window with its status line, the hooks
// through which later windows plug into the frame. The command numbers are
// those of base/commands.h. The frame itself (app/mainwindow_qt.h) builds on this.
#pragma once

#include <QWidget>

#include <functional>
#include <string_view>

#include "base/commands.h"

class QLabel;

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
// with AddStatusLine of views/busywindow_qt.h, so every StatusText shows in it). The news and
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
  // The window became the active child of the frame (from the Window menu,
  // a click, or when a window in front of it closed).
  virtual void BecameActive() {}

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
  std::function<void(QWidget* frame)> setupDialog;         // kCmdSetup, and the first run
  std::function<void(QWidget* frame)> networkSetupDialog;  // kCmdNetworkSetup
  std::function<void(QWidget* frame)> printerSetup;        // kCmdPrinterSetup
  std::function<void(QWidget* frame)> chooseFont;          // kCmdFont
  std::function<void()> connectNews;                       // "news-start"
  std::function<bool()> newsConnected;
  std::function<void()> newsQuit;
  // Asked by the frame's timer every 30 seconds: the news window saves its
  // read state once the changes are old enough.
  std::function<void()> saveReadStateWhenDue;
};
FrameHooksRecord& FrameHooks();
