// The mail window inside the real frame: the active child at start-up with
// the focus on its folders, the menu greyed and checked for it, the
// accelerator keys and pane keys reaching it, 108 reaching the printer
// set-up, and help (901 to 906) and About from the news window, the mail
// window and a composer alike.
#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <string>
#include <vector>

#include "app/busy.h"
#include "app/busywindow_qt.h"
#include "app/helpwindow_qt.h"
#include "app/mainwindow_qt.h"
#include "app/prompts.h"
#include "app/settings.h"
#include "app/settingsstore.h"
#include "mail/mailwindow_qt.h"
#include "news/newswindow_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  std::vector<std::string> prompts;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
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
    HelpWindow::SetHelpDirectory(QFileInfo(QString(__FILE__)).absolutePath() + "/../../help");
    InstallNewsWindow();
    InstallMailWindow();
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
      QCOMPARE(boxes.shown, std::vector<std::string>{"Kestrel|Kestrel for Windows 1.0 Rev B.7"});
    }
    QCOMPARE(frame->Mdi()->subWindowList().size(), 3);  // news, mail, the composer
  }

 private:
  QTemporaryDir dir;
  MainWindow* frame = nullptr;
  Boxes boxes;
};

QTEST_MAIN(MailWindowFrameTest)
#include "mail_window_frame_test.moc"
