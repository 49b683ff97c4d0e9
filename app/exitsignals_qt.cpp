#include "app/exitsignals_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include "base/busy.h"
#include "app/exitsignals.h"
#include "app/mainwindow_qt.h"

ExitSignalWatcher::ExitSignalWatcher(MainWindow& frame, std::function<void()> quit)
    : QObject(&frame), frame_(&frame), quit_(std::move(quit)) {
  if (!quit_) quit_ = [] { QCoreApplication::exit(0); };
  if (!InstallExitSignals()) return;
  notifier_ = new QSocketNotifier(ExitSignalFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ExitSignalWatcher::SignalArrived);
  frame.installEventFilter(this);
}

ExitSignalWatcher::~ExitSignalWatcher() {
  delete notifier_;
  RemoveExitSignals();
}

void ExitSignalWatcher::SignalArrived() {
  if (TakeExitSignal() == 0) return;
  pending_ = true;
  // A long operation with a Cancel button stops at its next step.
  if (BusyWindowUp()) PressBusyCancel();
  ExitWhenPossible();
}

void ExitSignalWatcher::ExitWhenPossible() {
  // A disabled frame is in the middle of a command; its end enables it.
  if (!pending_ || !frame_ || !frame_->isEnabled()) return;
  pending_ = false;
  frame_->RunCommand(kCmdExit);
  if (frame_->isVisible()) {
    ExitSignalRefused();  // a window refused: the program runs on
    return;
  }
  quit_();
}

bool ExitSignalWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == frame_ && event->type() == QEvent::EnabledChange && pending_) {
    // Not inside the enabling call: once the operation has returned.
    QMetaObject::invokeMethod(this, &ExitSignalWatcher::ExitWhenPossible, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}
