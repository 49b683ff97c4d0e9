#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "base/hooks.h"

class BusyWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    main_ = new QWidget;
    main_->resize(400, 300);
    main_->show();
    InstallWindowHooks(main_);
    errors_.clear();
    oldBox_ = SetErrorBox([this](const QString& t) { errors_ << t; });
  }
  // A failed QVERIFY returns from the test at once and can leave busy levels open, so they are
  // ended here while the main window still exists.
  void cleanup() {
    while (BusyNesting() > 0) EndBusy();
    SetErrorBox(oldBox_);
    RemoveWindowHooks();
    delete main_;
  }

  void abortableWindowCancelsWithoutClosing() {
    ShowBusy("Scanning group", true);
    BusyWindow* w = CurrentBusyWindow();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->objectName(), QStringLiteral("busyabort_dlg"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Scanning group"));
    QVERIFY(!main_->isEnabled());
    QVERIFY(w->isEnabled());
    QVERIFY(!w->textField()->isEnabled());
    QVERIFY(w->cancelButton());
    QVERIFY(w->cancelButton()->isDefault());
    QVERIFY(w->cancelButton()->isEnabled());
    QVERIFY(!CancelRequested());
    QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
    QVERIFY(cancelFlag);
    QVERIFY(CancelRequested());
    // Lets pending events run, so a window that Cancel closed with a delay would be caught by the
    // next checks.
    QApplication::processEvents();
    QCOMPARE(CurrentBusyWindow(), w);
    QVERIFY(w->isVisible());
    // Escape and closing act as Cancel too but leave the window up.
    w->close();
    QVERIFY(w->isVisible());
    // Cancel only raises the flag; the window goes when the busy level is ended.
    EndBusy();
    QVERIFY(!CurrentBusyWindow());
    QVERIFY(main_->isEnabled());
  }

  // The window is on screen and drawn, saying what it is busy with, when
  // ShowBusy returns: the work that follows may pump no messages. A status
  // text is drawn at once too.
  void windowIsDrawnBeforeTheWorkStarts() {
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->isWidgetType()) ++paints;
        return false;
      }
    } counter;
    qApp->installEventFilter(&counter);
    ShowBusy("Sending queued messages", false);
    BusyWindow* w = CurrentBusyWindow();
    QVERIFY(w);
    QVERIFY(w->windowHandle() && w->windowHandle()->isExposed());
    QVERIFY(counter.paints > 0);
    QCOMPARE(w->textField()->toPlainText(), QStringLiteral("Sending queued messages"));
    counter.paints = 0;
    StatusText("Sending 1 of 2");
    QCOMPARE(w->textField()->toPlainText(), QStringLiteral("Sending 1 of 2"));
    QVERIFY(counter.paints > 0);
    // A later caption renames the window; the status text stays.
    ShowBusy("Fetching mail", false);
    QCOMPARE(w->windowTitle(), QStringLiteral("Fetching mail"));
    QCOMPARE(w->textField()->toPlainText(), QStringLiteral("Sending 1 of 2"));
    qApp->removeEventFilter(&counter);
    EndBusy();
    EndBusy();
  }

  void plainWindowIsRenamedByInnerShowBusy() {
    ShowBusy("Connecting", false);
    BusyWindow* w = CurrentBusyWindow();
    QVERIFY(w);
    QCOMPARE(w->objectName(), QStringLiteral("busy_dlg"));
    QVERIFY(!w->cancelButton());
    // Second level: the same window object stays and takes the new caption. The first EndBusy goes
    // from 2 levels to 1 and changes nothing visible, the second reaches 0 and releases the main
    // window.
    ShowBusy("Fetching mail", true);
    QCOMPARE(CurrentBusyWindow(), w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Fetching mail"));
    EndBusy();
    QVERIFY(CurrentBusyWindow());
    QVERIFY(!main_->isEnabled());
    EndBusy();
    QVERIFY(!CurrentBusyWindow());
    QVERIFY(main_->isEnabled());
  }

  // The control that had the focus has it again after the busy window,
  // not the main window's first control (in the frame: another child).
  void focusComesBackToItsControl() {
    auto* first = new QLineEdit(main_);
    auto* second = new QLineEdit(main_);
    second->move(0, 40);
    first->show();
    second->show();
    main_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main_));
    second->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), second);
    ShowBusy("Fetching mail", false);
    QApplication::processEvents();
    EndBusy();
    QApplication::processEvents();
    // The main window's own record of its focus child can be checked at once; the application's
    // focus also needs the window to be active again, which may take a while, hence the retry
    // below.
    QCOMPARE(main_->focusWidget(), second);
    QTRY_COMPARE(QApplication::focusWidget(), second);
  }

  void mainWindowStateIsRestored() {
    // Disabled beforehand, so EndBusy has to put back the state it found rather than simply enable
    // the window.
    main_->setEnabled(false);
    ShowBusy("Loading article");
    EndBusy();
    QVERIFY(!main_->isEnabled());
    main_->setEnabled(true);
    // HoldBusy disables the main window without showing a busy window, and is ended by EndBusy as
    // well.
    HoldBusy();
    QVERIFY(!main_->isEnabled());
    QVERIFY(!CurrentBusyWindow());
    EndBusy();
    QVERIFY(main_->isEnabled());
  }

  void statusTextReachesWindowAndStatusLines() {
    QStringList lineA;
    auto* owner = new QObject;
    AddStatusLine(owner, [&lineA](const QString& t) { lineA << t; });
    StatusText("no window yet");
    QCOMPARE(lineA, QStringList{"no window yet"});
    ShowBusy("Connecting");
    StatusText("Connecting to news:119");
    QCOMPARE(CurrentBusyWindow()->textField()->toPlainText(),
             QStringLiteral("Connecting to news:119"));
    QCOMPARE(lineA.last(), QStringLiteral("Connecting to news:119"));
    EndBusy();
    delete owner;
    StatusText("after the owner is gone");  // must not call the dead line
    // Still the two texts from before the owner was deleted.
    QCOMPARE(lineA.size(), 2);
  }

  void reportErrorShowsNonEmptyTextsOnly() {
    ReportError("");
    QVERIFY(errors_.isEmpty());
    ReportError("Read: [10054] Connection reset by peer");
    QCOMPARE(errors_, QStringList{"Read: [10054] Connection reset by peer"});
  }

  // The real box: a warning captioned "Kestrel Error" with one OK button,
  // owned by no window; ReportError returns once OK is pressed.
  void reportErrorBoxIsTheKestrelErrorWarning() {
    // Puts the real box in place of the recorder from init; the recorder is kept to be set again
    // afterwards.
    ErrorBox test = SetErrorBox(oldBox_);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Starts non-null so that the null check at the end fails if no message box was ever found.
    QWidget* parent = main_;
    int buttons = 0;
    // Looks for the box until it is up; whatever modal window is found is
    // closed, so a wrong kind of box fails the test instead of hanging it.
    QTimer poll;
    poll.setInterval(20);
    // ReportError blocks in the box's own event loop, which still delivers this timer, so the box
    // can be read and dismissed from here.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      poll.stop();
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) {
        modal->close();
        return;
      }
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      parent = box->parentWidget();
      buttons = static_cast<int>(box->buttons().size());
      if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
      else
        box->close();
    });
    poll.start();
    ReportError("Write: [10058] Can't send after socket shutdown");
    SetErrorBox(test);
    QCOMPARE(title, QStringLiteral("Kestrel Error"));
    QCOMPARE(text, QStringLiteral("Write: [10058] Can't send after socket shutdown"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, 1);
    QVERIFY(parent == nullptr);
  }

  void pumpDispatchesEvents() {
    bool fired = false;
    // A zero timer fires only when events are dispatched, so the flag proves that PumpMessages did
    // so.
    QTimer::singleShot(0, [&fired] { fired = true; });
    PumpMessages();
    QVERIFY(fired);
  }

 private:
  QWidget* main_ = nullptr;
  QStringList errors_;
  ErrorBox oldBox_;
};

QTEST_MAIN(BusyWindowTest)
#include "busy_window_test.moc"
