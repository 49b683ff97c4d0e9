// How reading ends without File > Exit, against the harness's INN: SIGTERM,
// SIGINT and SIGHUP end the program as File > Exit does (what was read is
// in NEWS.INI afterwards; a signal during a long operation cancels it and
// exits at its end; a window that refuses to close keeps the program
// running until the next signal), and after a kill -9 the next start finds
// the marks in the journal.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "app/exitsignals_qt.h"
#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/textfile.h"
#include "news/newswindow_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/articleviewer_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer discard = Answer::Yes;  // the answer to a composer's discard question
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return text.find("discard") != std::string_view::npos ? discard : Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

std::string IniLine(const std::string& path, const std::string& group) {
  const std::string bytes = ReadFileBytes(path);
  const std::size_t at = bytes.find(group + " ");
  if (at == std::string::npos) return "(none)";
  return bytes.substr(at, bytes.find("\r\n", at) - at);
}

}  // namespace

class ExitSignalsTest : public QObject {
  Q_OBJECT

  NewsWindow* News() const { return static_cast<NewsWindow*>(frame->NewsWindow()); }

  // A start as main() makes it, with the signal watcher; the test sees the
  // frame's "quit" instead of leaving its own event processing.
  void Start() {
    LoadSettings({"-maildir=" + mailDir, "-nntp-host=" + host}, {});
    Settings.user = "tester";
    Settings.site = "kestrel.test";
    quits = 0;
    frame = new MainWindow;
    new ExitSignalWatcher(*frame, [this] { ++quits; });
    QSignalSpy started(frame, &MainWindow::StartupFinished);
    frame->ShowFirst();
    QVERIFY(started.wait(60000));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
  }

  void Finish() {
    QTRY_COMPARE(quits, 1);
    QVERIFY(!frame->isVisible());
    delete frame;
    frame = nullptr;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    mailDir = dir.path().toStdString() + "/mail/";
    ::mkdir(mailDir.c_str(), 0700);
    host = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    ResetSettings();
    InstallViewerFontHooks();
    SetPrompter(&boxes);
    SetErrorBox([this](const QString& t) { errors.push_back(t.toStdString()); });
    // A test run started in the background has SIGINT ignored.
    for (int s : {SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
  }

  void cleanupTestCase() {
    delete frame;
    SetPrompter(nullptr);
  }

  // Three articles read, then SIGTERM: NEWS.INI holds them.
  void termAfterReadingKeepsTheMarks() {
    WriteFileBytes(mailDir + "NEWS.INI", "test.small Y \r\n");
    Start();
    ListPane* groups = News()->Groups();
    groups->SelectLine(groups->FindLine("test.small"));
    QTest::keyClick(groups, Qt::Key_Return);
    QCOMPARE(News()->Items()->Count(), 40);
    QTest::keyClick(News()->Items(), Qt::Key_Return);
    QTest::keyClick(News()->Viewer(), Qt::Key_F8);
    QTest::keyClick(News()->Viewer(), Qt::Key_F8);
    QTest::keyClick(News()->Viewer(), Qt::Key_Escape);
    QCOMPARE(IniLine(mailDir + "NEWS.INI", "test.small"), std::string("test.small Y "));
    QVERIFY(News()->Connected());

    ::kill(::getpid(), SIGTERM);
    Finish();
    QCOMPARE(IniLine(mailDir + "NEWS.INI", "test.small"), std::string("test.small Y 40 4-40"));
    QVERIFY(!FileExists(mailDir + "NEWS.JNL"));  // the save took it in
    QVERIFY(errors.empty());
  }

  // A kill -9 right after three reads leaves NEWS.INI as it was and the
  // journal beside it; a start on those two files finds the three reads.
  void startAfterAKillFindsTheMarks() {
    WriteFileBytes(mailDir + "NEWS.INI", "test.small Y \r\n");
    Start();
    ListPane* groups = News()->Groups();
    groups->SelectLine(groups->FindLine("test.small"));
    QTest::keyClick(groups, Qt::Key_Return);
    QTest::keyClick(News()->Items(), Qt::Key_Return);
    QTest::keyClick(News()->Viewer(), Qt::Key_F8);
    QTest::keyClick(News()->Viewer(), Qt::Key_F8);
    QTest::keyClick(News()->Viewer(), Qt::Key_Escape);
    // What the directory holds at this moment is what a kill leaves.
    const std::string killed = dir.path().toStdString() + "/killed/";
    ::mkdir(killed.c_str(), 0700);
    for (const char* name : {"NEWS.INI", "NEWS.JNL"})
      WriteFileBytes(killed + name, ReadFileBytes(mailDir + name));
    QCOMPARE(IniLine(killed + "NEWS.INI", "test.small"), std::string("test.small Y "));
    ::kill(::getpid(), SIGTERM);
    Finish();

    const std::string kept = mailDir;
    mailDir = killed;
    Start();
    mailDir = kept;
    QVERIFY(!FileExists(killed + "NEWS.JNL"));
    QCOMPARE(IniLine(killed + "NEWS.INI", "test.small"), std::string("test.small Y 40 4-40"));
    groups = News()->Groups();
    groups->SelectLine(groups->FindLine("test.small"));
    QTest::keyClick(groups, Qt::Key_Return);
    QCOMPARE(News()->Items()->Count(), 37);
    ::kill(::getpid(), SIGTERM);
    Finish();
    QVERIFY(errors.empty());
  }

  // The frame is disabled while a long operation runs: SIGINT presses its
  // Cancel, and the exit comes once the operation has ended.
  void signalDuringALongOperationWaitsForItsEnd() {
    Start();
    ShowBusy("Scanning group", true);
    QVERIFY(!frame->isEnabled());
    ::kill(::getpid(), SIGINT);
    QTRY_VERIFY(cancelFlag);
    QVERIFY(frame->isVisible());
    QCOMPARE(quits, 0);
    EndBusy();
    Finish();
  }

  // A composer whose discard question is answered Cancel keeps the program
  // running (and alive: the next signal is not taken as a second one); the
  // next signal asks again.
  void refusedExitRunsOnUntilTheNextSignal() {
    Start();
    frame->RunCommand(504);  // Post: an article composer
    QTRY_VERIFY(frame->Mdi()->subWindowList().size() == 3);
    boxes.discard = Answer::Cancel;
    boxes.shown.clear();
    ::kill(::getpid(), SIGHUP);
    QTRY_VERIFY(!boxes.shown.empty());
    QVERIFY(frame->isVisible());
    QCOMPARE(quits, 0);
    boxes.discard = Answer::Yes;
    ::kill(::getpid(), SIGTERM);
    Finish();
  }

 private:
  QTemporaryDir dir;
  std::string mailDir;
  std::string host;
  MainWindow* frame = nullptr;
  int quits = 0;
  Boxes boxes;
  std::vector<std::string> errors;
};

QTEST_MAIN(ExitSignalsTest)
#include "app_exit_signals_test.moc"
