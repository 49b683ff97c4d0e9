// The windows' side of the busy state and of the process-wide hooks.
//
// The main window calls InstallWindowHooks(this) once in its constructor.
// It installs:
//   StatusText      -> the busy window's text field and every status line
//                      registered with AddStatusLine;
//   ReportError     -> a warning box captioned "Kestrel Error" with OK
//                      (nothing for an empty text);
//   CancelRequested -> cancelFlag (base/busy.h);
//   the message pump-> QCoreApplication::processEvents();
//   the busy host   -> the modeless busy window owned by `mainWindow`.
// RemoveWindowHooks() takes them out again (the main window's destructor).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

#include "base/busy.h"

class QPlainTextEdit;
class QPushButton;

// The busy window: "busy_dlg" (text field only) or "busyabort_dlg" (text
// field and a default Cancel button that sets cancelFlag and leaves the
// window up). It cannot be closed by the user; only EndBusy removes it.
class BusyWindow : public QDialog {
  Q_OBJECT
 public:
  BusyWindow(QWidget* owner, bool abortable);
  QPlainTextEdit* textField() const { return text_; }
  QPushButton* cancelButton() const { return cancel_; }  // null in the plain form

 public slots:
  void reject() override;  // Escape and the title bar's close act as Cancel

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool abortable_ = false;
};

// BusyWindowHost on real windows.
class QtBusyHost : public BusyWindowHost {
 public:
  explicit QtBusyHost(QWidget* mainWindow) : main_(mainWindow) {}
  ~QtBusyHost() override;
  void CreateWindow(bool abortable) override;
  void SetCaption(std::string_view text) override;
  void SetText(std::string_view text) override;
  void DestroyWindow() override;
  bool MainWindowEnabled() override;
  void SetMainWindowEnabled(bool enabled) override;
  void ShowNow() override;
  BusyWindow* window() const { return window_; }

 private:
  QWidget* main_;
  BusyWindow* window_ = nullptr;
  // A status text came since the window was made (until then its text
  // field shows the caption).
  bool textShown_ = false;
  // The control that had the focus when the main window was disabled.
  QPointer<QWidget> focusBeforeDisabled_;
};

void InstallWindowHooks(QWidget* mainWindow);
void RemoveWindowHooks();
// The busy window on screen, or null.
BusyWindow* CurrentBusyWindow();

// A child window's status line: `show` gets every status text until
// `owner` is destroyed.
void AddStatusLine(QObject* owner, std::function<void(const QString&)> show);
void RemoveStatusLine(QObject* owner);

// The error box behind the installed ReportError; tests replace it so no
// modal box blocks them. Returns the one replaced.
using ErrorBox = std::function<void(const QString&)>;
ErrorBox SetErrorBox(ErrorBox box);

// Dialog units of the window templates in pixels of a dialog font: a
// quarter of the average character width across, an eighth of the line
// height down.
class QFontMetrics;
int DialogUnitsX(const QFontMetrics& fm, int units);
int DialogUnitsY(const QFontMetrics& fm, int units);

// The hourglass while a local operation takes a noticeable time.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};
