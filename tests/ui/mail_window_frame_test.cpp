// The mail window inside the real frame: the active child at start-up with
// the focus on its folders, the menu greyed and checked for it, the
// accelerator keys and pane keys reaching it, 108 reaching the printer
// set-up, and help (901 to 906) and About from the news window, the mail
// window and a composer alike.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <string>
#include <vector>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "app/helpwindow_qt.h"
#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/version.h"
#include "mail/mailwindow_qt.h"
#include "news/archive_qt.h"
#include "news/newswindow_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  std::vector<std::string> prompts;
  std::vector<Answer> answers;  // taken first, then the box's last button
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    if (!answers.empty()) {
      const Answer a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
  }
  bool Input(std::string_view caption, std::string_view prompt, std::string&, std::size_t, bool) override {
    prompts.push_back(std::string(caption) + "|" + std::string(prompt));
    return false;
  }
};

}  // namespace

class MailWindowFrameTest : public QObject {
  Q_OBJECT

  MailWindow* Mail() const { return qobject_cast<MailWindow*>(frame->MailWindow()); }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    const std::string mailDir = dir.path().toStdString() + "/";
    std::ofstream(mailDir + "NEWS.PRM") << "news-active 0\r\nnews-start 0\r\nfetch-start 0\r\n";
    std::ofstream(mailDir + "NEWS.INI") << "";
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    QVERIFY(!GroupFileReadPath.empty());
    QCOMPARE(int(Settings.newsActive), 0);
    SetPrompter(&boxes);
    HelpWindow::SetHelpDirectory(KESTREL_SOURCE_DIR "/help");
    InstallNewsWindow();
    InstallMailWindow();
    InstallArchiving();
    frame = new MainWindow;
    SetErrorBox([this](const QString& t) { boxes.shown.push_back("Error|" + t.toStdString()); });
    QSignalSpy started(frame, &MainWindow::StartupFinished);
    frame->ShowFirst();
    QVERIFY(started.wait(10000));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
  }
  void cleanupTestCase() {
    for (QMdiSubWindow* sub : frame->Mdi()->subWindowList())
      if (qobject_cast<MessageComposer*>(sub->widget())) delete sub;
    delete frame;
    SetPrompter(nullptr);
  }

  // With "news-active" off the mail window is the maximised active child,
  // set up, with the focus on its folder pane.
  void mailWindowIsActiveAtStart() {
    QVERIFY(Mail());
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    QVERIFY(frame->MailSubWindow()->isMaximized());
    QVERIFY(Mail()->IsSetUp());
    QCOMPARE(Mail()->Groups()->Count(), 3);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Mail()->Groups()));
  }

  // The menu follows the mail window: news commands greyed, its own sort
  // mode checked, and the news window's mode when that one is active.
  void menuGreyedAndCheckedForTheMailWindow() {
    frame->RunCommand(608);  // Unsorted for the mail window
    for (int c : {102, 301, 303, 401, 405, 409, 504, 506, 508})
      QVERIFY2(!frame->ActionFor(c)->isEnabled(), qPrintable(QString::number(c)));
    for (int c : {105, 107, 108, 109, 304, 305, 306, 501, 502, 503, 509, 510, 511, 512, 513, 514, 601})
      QVERIFY2(frame->ActionFor(c)->isEnabled(), qPrintable(QString::number(c)));
    QVERIFY(frame->ActionFor(608)->isChecked());
    QVERIFY(!frame->ActionFor(604)->isChecked());

    frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
    auto* news = qobject_cast<NewsWindow*>(frame->NewsWindow());
    QVERIFY(news);
    news->Groups()->setFocus();
    frame->RunCommand(605);  // the news window's own mode
    QVERIFY(frame->ActionFor(605)->isChecked());
    QVERIFY(!frame->ActionFor(608)->isChecked());
    QVERIFY(frame->ActionFor(401)->isEnabled());

    frame->Mdi()->setActiveSubWindow(frame->MailSubWindow());
    Mail()->Groups()->setFocus();
    frame->RunCommand(1008);  // F9: View/list and back, a harmless command
    frame->RunCommand(1008);
    QVERIFY(frame->ActionFor(608)->isChecked());
    QVERIFY(!frame->ActionFor(605)->isChecked());
  }

  // Keys: Ctrl+M opens a mail composer captioned for the mail window; Ins
  // and Del in the folder pane ask for a title and for the deletion.
  void keysReachTheMailWindow() {
    Mail()->Groups()->setFocus();
    Mail()->Groups()->SelectLine(0);
    QTest::keyClick(Mail()->Groups(), Qt::Key_Insert);
    QCOMPARE(boxes.prompts.back(), std::string("Insert folder|Title"));
    QTest::keyClick(Mail()->Groups(), Qt::Key_Delete);
    QCOMPARE(boxes.shown.back(), std::string("Delete Folder|Delete the folder named \"Incoming Mail\""));
    QCOMPARE(Mail()->Groups()->Count(), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::ControlModifier);
    auto* composer = qobject_cast<MessageComposer*>(frame->Mdi()->currentSubWindow()->widget());
    QVERIFY(composer);
    QCOMPARE(composer->windowTitle(), QString("Mail article"));
  }

  // Ctrl+Shift+F, the frame's key for "Filter list", shows the mail
  // window's filter line with the focus in it; Escape hides it again.
  void filterKeyReachesTheMailWindow() {
    QVERIFY(Mail()->SelectFolderLine("Incoming Mail"));
    Mail()->Groups()->setFocus();
    QTest::keyClick(Mail()->Groups(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(Mail()->FilterLine()->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Mail()->FilterLine()));
    QTest::keyClick(Mail()->FilterLine(), Qt::Key_Escape);
    QVERIFY(Mail()->FilterLine()->isHidden());
  }

  // 108 reaches the printer set-up from the mail window.
  void printerSetupFromTheMailWindow() {
    frame->Mdi()->setActiveSubWindow(frame->MailSubWindow());
    Mail()->Groups()->setFocus();
    int asked = 0;
    auto saved = FrameHooks().printerSetup;
    FrameHooks().printerSetup = [&](QWidget*) { ++asked; };
    frame->ActionFor(108)->trigger();
    FrameHooks().printerSetup = saved;
    QCOMPARE(asked, 1);
  }

  // Help and About answer from every window: news, mail and a composer.
  void helpAndAboutFromEveryWindow() {
    for (QMdiSubWindow* sub : frame->Mdi()->subWindowList()) {
      frame->Mdi()->setActiveSubWindow(sub);
      const QString name = sub->widget()->windowTitle();
      struct Case {
        int command;
        const char* topic;
      } cases[] = {{901, "index"}, {902, "keyboard"}, {903, "commands"},
                   {904, "procedures"}, {905, "usinghelp"}, {906, "buttons"}};
      for (const Case& c : cases) {
        QVERIFY2(sub->widget()->isAncestorOf(QApplication::focusWidget()) || sub->widget() == QApplication::focusWidget(),
                 qPrintable(name));
        // 906 has no menu item; the others run as the menu runs them.
        frame->RunCommand(c.command);
        HelpWindow* help = CurrentHelpWindow();
        QVERIFY2(help, qPrintable(name));
        QCOMPARE(help->Topic(), QString(c.topic));
        frame->activateWindow();
        frame->Mdi()->setActiveSubWindow(sub);
      }
      boxes.shown.clear();
      frame->RunCommand(999);
      QCOMPARE(boxes.shown, std::vector<std::string>{"Kestrel|" + AboutText()});
    }
    QCOMPARE(frame->Mdi()->subWindowList().size(), 3);  // news, mail, the composer
  }

  // File > Fetch mail and Send queued mail, chosen while the news window is
  // active, bring the mail window to the front and run there.
  void mailCommandsFromTheNewsWindow() {
    for (QMdiSubWindow* sub : frame->Mdi()->subWindowList())
      if (qobject_cast<MessageComposer*>(sub->widget())) delete sub;
    for (int command : {105, 109}) {
      frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
      frame->NewsWindow()->FocusList()->setFocus();
      for (QAction* top : frame->menuBar()->actions()) emit top->menu()->aboutToShow();
      QAction* item = frame->ActionFor(command);
      QVERIFY(item->isEnabled());
      boxes.shown.clear();
      // A mailbox on a port where nothing listens: the fetch says so.
      Settings.popHost = "127.0.0.1:9";
      Settings.popUsername = "nobody";
      Settings.popPassword = "secret";
      item->trigger();
      Settings.popHost.clear();
      QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
      QTRY_VERIFY(Mail()->isAncestorOf(QApplication::focusWidget()));
      if (command == 105) QVERIFY2(!boxes.shown.empty(), "the fetch did not run");
    }
  }

  // The window that comes back, after a composer closes or from the Window
  // menu, gets the focus by the rule (the viewer in viewer mode, else the
  // item pane when it has lines, else the folder or group pane), never a
  // button; a composer's Send leaves the window it came from in front.
  void focusComesBackByTheRule() {
    for (QMdiSubWindow* sub : frame->Mdi()->subWindowList())
      if (qobject_cast<MessageComposer*>(sub->widget())) delete sub;
    auto* news = qobject_cast<NewsWindow*>(frame->NewsWindow());
    QVERIFY(news);
    auto window = [this](const QString& title) {
      QMenu* menu = nullptr;
      for (QAction* top : frame->menuBar()->actions())
        if (top->text() == "&Window") menu = top->menu();
      QVERIFY(menu);
      emit menu->aboutToShow();
      for (QAction* a : menu->actions())
        if (a->text().endsWith(" " + title)) return a->trigger();
      QFAIL(qPrintable("no window " + title));
    };
    auto composer = [this] { return qobject_cast<MessageComposer*>(frame->Mdi()->currentSubWindow()->widget()); };

    window("News");
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(news->Groups()));
    window("Mail");
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Mail()->Groups()));
    // A button given the focus is left for the pane when the window returns.
    Mail()->Button(kMailButtonFetch)->setFocus();
    window("News");
    window("Mail");
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Mail()->Groups()));

    // Sent from the mail window (queued: no connection is open).
    QTest::mouseClick(Mail()->Button(kMailButtonMail), Qt::LeftButton);
    QPointer<MessageComposer> mail = composer();
    QVERIFY(mail);
    mail->Field(101)->setText("someone@example.net");
    mail->Field(102)->setText("queued");
    window("News");
    frame->Mdi()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(mail->parentWidget()));
    QTest::keyClick(mail->Body(), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!mail);
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());  // the one it was left for
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(news->Groups()));
    window("Mail");
    QTest::mouseClick(Mail()->Button(kMailButtonMail), Qt::LeftButton);
    mail = composer();
    mail->Field(101)->setText("someone@example.net");
    mail->Field(102)->setText("queued too");
    QTest::keyClick(mail->Body(), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!mail);
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Mail()->Groups()));

    // Discarded from the news window.
    window("News");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::ControlModifier);
    mail = composer();
    QVERIFY(mail);
    boxes.answers = {Answer::Yes};
    QTest::keyClick(mail->Body(), Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(!mail);
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(news->Groups()));
  }

 private:
  QTemporaryDir dir;
  MainWindow* frame = nullptr;
  Boxes boxes;
};

QTEST_MAIN(MailWindowFrameTest)
#include "mail_window_frame_test.moc"
