// SIGTERM, SIGINT and SIGHUP in the message loop (app/exitsignals.h): each
// runs the frame's Exit command (kCmdExit), so the read state and the settings
// are saved and the news connection is closed as at File > Exit. While a
// long operation keeps the frame disabled, its Cancel is pressed (when it
// has one) and the exit runs as soon as the frame takes commands again.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class MainWindow;
class QSocketNotifier;

class ExitSignalWatcher : public QObject {
  Q_OBJECT
 public:
  // `quit` runs once the frame has closed (default: leave the message loop).
  explicit ExitSignalWatcher(MainWindow& frame, std::function<void()> quit = {});
  ~ExitSignalWatcher() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SignalArrived();
  void ExitWhenPossible();

  QPointer<MainWindow> frame_;
  std::function<void()> quit_;
  QSocketNotifier* notifier_ = nullptr;
  bool pending_ = false;
};
