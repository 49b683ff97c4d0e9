// The busy state shown while a long operation runs: a small window naming
// the operation (optionally with a Cancel button that sets `cancelFlag`),
// the main window disabled meanwhile and given back its enabled state at
// the end, nested calls counted. The rules live here; the windows are
// behind BusyWindowHost (the Qt one is in views/busywindow_qt.h), so the
// engine and its tests run without a display.
//
// Callers pair every ShowBusy or HoldBusy with one EndBusy.
#pragma once

#include <string_view>

class BusyWindowHost {
 public:
  virtual ~BusyWindowHost() = default;
  // The one busy window: with a Cancel button when `abortable`.
  virtual void CreateWindow(bool abortable) = 0;
  virtual void SetCaption(std::string_view text) = 0;
  // The status text shown in the window's text field.
  virtual void SetText(std::string_view text) = 0;
  virtual void DestroyWindow() = 0;
  virtual bool MainWindowEnabled() = 0;
  virtual void SetMainWindowEnabled(bool enabled) = 0;
  // The window is drawn now, with its caption and text: the work that
  // follows may dispatch no messages for a while.
  virtual void ShowNow() {}
};

// Installs the host (null: no windows at all). Returns the one replaced.
BusyWindowHost* SetBusyHost(BusyWindowHost* host);

// Shows the busy window captioned `caption`, or renames the one that is up
// (then `abortable` is ignored). A new window clears cancelFlag.
void ShowBusy(std::string_view caption, bool abortable = false);
// Renames the busy window when one is up.
void SetBusyCaption(std::string_view caption);
// The busy state (main window disabled) without a window.
void HoldBusy();
// Ends one level; the last one destroys the window and gives the main
// window back the enabled state it had when the busy state began. Without
// a matching start nothing happens.
void EndBusy();

bool BusyWindowUp();
int BusyNesting();
// Counts the busy periods: a new number each time the busy state begins
// (nesting from 0 to 1). Tells "the same operation" apart from the next.
unsigned BusyPeriod();
// Puts a status text into the busy window when one is up.
void ShowBusyText(std::string_view text);

// Set by the busy window's Cancel button; cleared when a new busy window
// opens, kept after it closes.
extern bool cancelFlag;
void PressBusyCancel();
// Installs the CancelRequested hook (base/hooks.h) answering cancelFlag.
void InstallCancelRequestedHook();
