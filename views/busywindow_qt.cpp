#include "views/busywindow_qt.h"

#include <QWindow>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <map>
#include <memory>

#include "base/hooks.h"
#include "views/displaytext_qt.h"

namespace {

struct StatusLine {
  QObject* owner;
  std::function<void(const QString&)> show;
};

std::vector<StatusLine>& StatusLines() {
  static std::vector<StatusLine> lines;
  return lines;
}

std::unique_ptr<QtBusyHost> installedHost;
BusyWindowHost* previousHost = nullptr;

ErrorBox& CurrentErrorBox() {
  static ErrorBox box = [](const QString& text) {
    QMessageBox::warning(nullptr, QStringLiteral("Kestrel Error"), text, QMessageBox::Ok);
  };
  return box;
}

QString FromUtf8(std::string_view text) { return TextFromBytes(text); }

// Dialog units of the window templates, in pixels of the dialog font.
int UnitsX(const QFontMetrics& fm, int units) {
  return (units * fm.averageCharWidth() + 2) / 4;
}
int UnitsY(const QFontMetrics& fm, int units) { return (units * fm.height() + 4) / 8; }

void ShowStatusEverywhere(std::string_view text) {
  text = text.substr(0, 255);
  ShowBusyText(text);
  QString shown = FromUtf8(text);
  // A status line may remove itself while being told; work on a copy.
  auto lines = StatusLines();
  for (const auto& line : lines)
    if (line.show) line.show(shown);
}

}  // namespace

int DialogUnitsX(const QFontMetrics& fm, int units) { return UnitsX(fm, units); }
int DialogUnitsY(const QFontMetrics& fm, int units) { return UnitsY(fm, units); }

// ------------------------------------------------------------ BusyWindow

BusyWindow::BusyWindow(QWidget* owner, bool abortable)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::CustomizeWindowHint),
      abortable_(abortable) {
  setObjectName(abortable ? QStringLiteral("busyabort_dlg") : QStringLiteral("busy_dlg"));
  setModal(false);
  setWindowTitle(QStringLiteral("Kestrel"));
  QFontMetrics fm(font());
  setFixedSize(UnitsX(fm, 162), UnitsY(fm, abortable ? 49 : 37));

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("text"));
  text_->setReadOnly(true);
  text_->setEnabled(false);
  text_->setFrameShape(QFrame::StyledPanel);
  text_->setGeometry(UnitsX(fm, 8), UnitsY(fm, 6), UnitsX(fm, 144),
                     UnitsY(fm, abortable ? 21 : 27));
  if (abortable) {
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setDefault(true);
    cancel_->setAutoDefault(true);
    cancel_->setGeometry(UnitsX(fm, 64), UnitsY(fm, 30), UnitsX(fm, 32), UnitsY(fm, 14));
    connect(cancel_, &QPushButton::clicked, this, [] { PressBusyCancel(); });
  }
  if (owner) {
    QPoint origin = owner->mapToGlobal(QPoint(0, 0));
    move(origin + QPoint(UnitsX(fm, 84), UnitsY(fm, 76)));
  }
}

void BusyWindow::reject() {
  if (abortable_) PressBusyCancel();
}

void BusyWindow::closeEvent(QCloseEvent* event) {
  if (abortable_) PressBusyCancel();
  event->ignore();
}

// ------------------------------------------------------------ QtBusyHost

QtBusyHost::~QtBusyHost() { DestroyWindow(); }

void QtBusyHost::CreateWindow(bool abortable) {
  DestroyWindow();
  textShown_ = false;
  window_ = new BusyWindow(main_, abortable);
  window_->setEnabled(true);
  window_->show();
  if (main_ && !main_->isEnabled()) window_->setEnabled(true);
}

void QtBusyHost::SetCaption(std::string_view text) {
  if (!window_) return;
  window_->setWindowTitle(FromUtf8(text));
  // Until the first status text the window says what it is busy with, also
  // where no title bar is drawn.
  if (!textShown_) window_->textField()->setPlainText(FromUtf8(text));
}

void QtBusyHost::SetText(std::string_view text) {
  if (!window_) return;
  textShown_ = true;
  window_->textField()->setPlainText(FromUtf8(text));
  // The work that sent it may not dispatch messages before its next step.
  if (window_->windowHandle() && window_->windowHandle()->isExposed()) window_->textField()->viewport()->repaint();
}

void QtBusyHost::ShowNow() {
  if (!window_) return;
  // The window system maps a new window asynchronously: wait (briefly) for
  // it to be on screen, then draw it at once. Only window-system and timer
  // events are taken meanwhile; the main window is already disabled.
  QWindow* handle = window_->windowHandle();
  QElapsedTimer waited;
  waited.start();
  while (handle && !handle->isExposed() && waited.elapsed() < 1000) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!window_) return;
    if (!handle->isExposed()) QThread::msleep(2);
  }
  window_->repaint();
}

void QtBusyHost::DestroyWindow() {
  if (!window_) return;
  BusyWindow* w = window_;
  window_ = nullptr;
  // The activation may still be on its way to the busy window; the owner
  // takes it back unless another window (a dialog) holds it.
  QWidget* active = QApplication::activeWindow();
  const bool ownerLoses = !active || active == w || (main_ && active == main_->window());
  w->hide();
  delete w;
  // The owner takes the activation back, so the keyboard focus returns to
  // the control that had it (a window manager may do so too; not every
  // platform does).
  if (ownerLoses && main_ && main_->isVisible()) {
    main_->activateWindow();
    if (QWindow* handle = main_->window()->windowHandle()) handle->requestActivate();
    // The activation arrives as an event: take it now, so the keys pressed
    // next already reach the frame's accelerators.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

bool QtBusyHost::MainWindowEnabled() { return main_ ? main_->isEnabled() : true; }

void QtBusyHost::SetMainWindowEnabled(bool enabled) {
  if (!main_) return;
  // Disabling takes the focus from its control, and an active window
  // without one hands it to its first control (in the frame: a child that
  // is not the active one). The control gets it back with the enabling.
  QWidget* top = main_->window();
  if (!enabled && main_->isEnabled()) focusBeforeDisabled_ = top->focusWidget();
  main_->setEnabled(enabled);
  if (enabled && focusBeforeDisabled_ && !top->focusWidget() && focusBeforeDisabled_->isVisible() &&
      focusBeforeDisabled_->isEnabled())
    focusBeforeDisabled_->setFocus();
  if (enabled) focusBeforeDisabled_ = nullptr;
  // The busy window belongs to the main window but must stay usable while
  // the main window is disabled.
  if (window_) window_->setEnabled(true);
}

// ------------------------------------------------------------ the hooks

namespace {

// Key presses that are waiting (posted, or come from the window system and
// not handled yet) are delivered into a filter that drops them.
void DiscardQueuedKeys() {
  struct DropKeys : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
          return true;
        default:
          return false;
      }
    }
  } drop;
  QCoreApplication::instance()->installEventFilter(&drop);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeEventFilter(&drop);
}

}  // namespace

void InstallWindowHooks(QWidget* mainWindow) {
  RemoveWindowHooks();
  installedHost = std::make_unique<QtBusyHost>(mainWindow);
  previousHost = SetBusyHost(installedHost.get());
  SetStatusTextHook(ShowStatusEverywhere);
  SetReportErrorHook([](std::string_view text) {
    if (text.empty()) return;
    if (CurrentErrorBox()) CurrentErrorBox()(FromUtf8(text));
  });
  InstallCancelRequestedHook();
  SetMessagePump([] { QCoreApplication::processEvents(); });
  SetDiscardQueuedInputHook(DiscardQueuedKeys);
}

void RemoveWindowHooks() {
  if (!installedHost) return;
  SetDiscardQueuedInputHook(nullptr);
  SetMessagePump(nullptr);
  SetStatusTextHook(nullptr);
  SetReportErrorHook(nullptr);
  SetBusyHost(previousHost);
  previousHost = nullptr;
  installedHost.reset();
}

BusyWindow* CurrentBusyWindow() { return installedHost ? installedHost->window() : nullptr; }

void AddStatusLine(QObject* owner, std::function<void(const QString&)> show) {
  RemoveStatusLine(owner);
  StatusLines().push_back({owner, std::move(show)});
  if (owner)
    QObject::connect(owner, &QObject::destroyed, [owner] { RemoveStatusLine(owner); });
}

void RemoveStatusLine(QObject* owner) {
  auto& lines = StatusLines();
  for (auto it = lines.begin(); it != lines.end();) {
    if (it->owner == owner)
      it = lines.erase(it);
    else
      ++it;
  }
}

ErrorBox SetErrorBox(ErrorBox box) {
  ErrorBox old = std::move(CurrentErrorBox());
  CurrentErrorBox() = std::move(box);
  return old;
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }
