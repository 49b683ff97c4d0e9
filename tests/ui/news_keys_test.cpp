// Reading with the keys of single-key reading against the harness's INN:
// Space pages through an article and goes on to the next unread one, across
// the end of a group into the next group with unread articles; n and p;
// Ctrl+Z undoes the mark of an open and a Read all (in the store, the counts
// and NEWS.INI); with the mode off the letters still search the list.
#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/mainwindow_qt.h"
#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "news/newswindow_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/articleviewer_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/busywindow_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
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

class NewsKeysTest : public QObject {
  Q_OBJECT

  NewsWindow* News() const { return static_cast<NewsWindow*>(frame->NewsWindow()); }
  ListPane* Groups() const { return News()->Groups(); }
  ListPane* Items() const { return News()->Items(); }
  ArticleViewer* Viewer() const { return News()->Viewer(); }
  NntpSession& Session() const { return News()->Session(); }
  int Current() const { return Session().currentSummary ? Session().currentSummary->number : 0; }

  // A start with `ini` as the read state: no subscribe dialog.
  void Start(const std::string& ini) {
    WriteFileBytes(mailDir + "NEWS.INI", ini);
    ::unlink((mailDir + "NEWS.JNL").c_str());
    LoadSettings({"-maildir=" + mailDir, "-nntp-host=" + host}, {});
    Settings.user = "tester";
    Settings.site = "kestrel.test";
    frame = new MainWindow;
    QSignalSpy started(frame, &MainWindow::StartupFinished);
    frame->ShowFirst();
    QVERIFY(started.wait(60000));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    frame->NewsSubWindow()->showNormal();
  }

  void Exit() {
    frame->ActionFor(kCmdExit)->trigger();
    QTRY_VERIFY(!frame->isVisible());
    delete frame;
    frame = nullptr;
  }

  void SetSingleKey(bool on) {
    QAction* item = frame->ActionFor(kCmdSingleKey);
    QVERIFY(item && item->isCheckable());
    if (item->isChecked() != on) item->trigger();
    QCOMPARE(Settings.singleKey != 0, on);
    QCOMPARE(item->isChecked(), on);
  }

  void OpenGroup(const std::string& name) {
    const int row = Groups()->FindLine(name);
    QVERIFY2(row >= 0, name.c_str());
    Groups()->setFocus();
    Groups()->SelectLine(row);
    QTest::keyClick(Groups(), Qt::Key_Return);
    QTRY_VERIFY(Items()->hasFocus());
  }

  // The key goes to whichever of the list and the viewer has the focus.
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QWidget* target = News()->Viewing() ? static_cast<QWidget*>(Viewer()) : Items();
    QTest::keyClick(target, key, mods);
  }

  std::string Unread(const std::string& group) {
    const NewsGroup* g = Session().subscribedGroups.Find(group);
    return g ? UnreadCountText(*g) : "(none)";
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
  }

  void cleanupTestCase() {
    delete frame;
    SetPrompter(nullptr);
  }

  // Space pages an article that does not fit, then opens the next unread
  // one; after the group's last it passes over the groups with nothing
  // unread (test.empty, test.other all read) to test.small's first unread.
  void spaceReadsOnAcrossArticlesAndGroups() {
    Start("test.big Y 15998\r\ntest.empty Y \r\ntest.other Y 1600\r\ntest.small Y 38\r\n");
    SetSingleKey(true);
    frame->NewsSubWindow()->resize(420, 230);
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 2);
    Key(Qt::Key_Space);  // the selected line, unread: opened
    QVERIFY(News()->Viewing());
    QCOMPARE(Current(), 15999);
    QScrollBar* bar = Viewer()->verticalScrollBar();
    QVERIFY2(bar->maximum() > 0, "the article is longer than the viewer");
    int pages = 0;
    while (Current() == 15999 && pages < 50) {
      const int before = bar->value();
      Key(Qt::Key_Space);
      if (Current() == 15999) QVERIFY(bar->value() > before);
      ++pages;
    }
    QVERIFY(pages > 1);
    QCOMPARE(Current(), 16000);
    QVERIFY(Session().currentGroup->IsRead(15999));
    // To the end of 16000, then on into the next group with unread articles.
    for (int i = 0; i < 50 && Session().currentGroup->name == "test.big"; ++i) Key(Qt::Key_Space);
    QCOMPARE(Groups()->Line(Groups()->SelectedLine()), std::string("test.small"));
    QVERIFY(News()->Viewing());
    QCOMPARE(Current(), 39);
    QVERIFY(Session().currentGroup->IsRead(39));
    QCOMPARE(Unread("test.big"), std::string("0"));
    // The last group done: Space stays where it is.
    for (int i = 0; i < 50 && Current() != 40; ++i) Key(Qt::Key_Space);
    QCOMPARE(Current(), 40);
    for (int i = 0; i < 20; ++i) Key(Qt::Key_Space);
    QCOMPARE(Groups()->Line(Groups()->SelectedLine()), std::string("test.small"));
    QCOMPARE(Unread("test.small"), std::string("0"));
    QVERIFY(errors.empty());
    Exit();
    QCOMPARE(IniLine(mailDir + "NEWS.INI", "test.small"), std::string("test.small Y 40"));
  }

  // n and p go to the next and previous unread line, passing over read
  // ones; with nothing unread that way they stay.
  void nAndPOpenTheNextAndPreviousUnread() {
    Start("test.small Y 35\r\n");
    SetSingleKey(true);
    OpenGroup("test.small");
    QCOMPARE(Items()->Count(), 5);  // 36 to 40
    Key(Qt::Key_N);  // from the selected line 36: 37
    QVERIFY(News()->Viewing());
    QCOMPARE(Current(), 37);
    Key(Qt::Key_N);
    QCOMPARE(Current(), 38);
    Key(Qt::Key_P);  // 37 is read now: 36
    QCOMPARE(Current(), 36);
    Key(Qt::Key_P);  // nothing before
    QCOMPARE(Current(), 36);
    Key(Qt::Key_N);  // 37 and 38 read: 39
    QCOMPARE(Current(), 39);
    Exit();
  }

  // Ctrl+Z undoes the last change of marks, step by step in reverse order:
  // an open (the article is unread again, in its line, the count and
  // NEWS.INI) and a Read all (the list comes back). In a composer the key
  // stays the editor's own.
  void undoRestoresTheMarksOfAnOpenAndOfReadAll() {
    Start("test.small Y 35\r\n");
    OpenGroup("test.small");
    QCOMPARE(Unread("test.small"), std::string("5"));
    const std::string unreadLine = Items()->Line(1);
    auto open37 = [this, &unreadLine] {
      Items()->setFocus();
      Items()->SelectLine(1);
      QTest::keyClick(Items(), Qt::Key_Return);
      QVERIFY(News()->Viewing());
      QCOMPARE(Current(), 37);
      QCOMPARE(Unread("test.small"), std::string("4"));
      QTest::keyClick(Viewer(), Qt::Key_Escape);
      QVERIFY(!News()->Viewing());
      QVERIFY(Items()->Line(1) != unreadLine);
    };
    open37();
    QTest::keyClick(Items(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!Session().currentGroup->IsRead(37));
    QCOMPARE(Unread("test.small"), std::string("5"));
    QCOMPARE(Items()->Line(1), unreadLine);

    open37();
    frame->ActionFor(kCmdReadAll)->trigger();
    QCOMPARE(Items()->Count(), 0);
    QCOMPARE(Unread("test.small"), std::string("0"));
    // Read all undone: the unread lines again (37 stays read).
    QTest::keyClick(Groups(), Qt::Key_Z, Qt::ControlModifier);
    QTRY_COMPARE(Items()->Count(), 4);
    QCOMPARE(Unread("test.small"), std::string("4"));
    QVERIFY(Session().currentGroup->IsRead(37));
    // Then the second open.
    QTest::keyClick(Items(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!Session().currentGroup->IsRead(37));
    QCOMPARE(Unread("test.small"), std::string("5"));
    // Nothing left to undo: nothing changes.
    QTest::keyClick(Items(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Unread("test.small"), std::string("5"));
    // In a composer's body Ctrl+Z undoes the typing, not a mark.
    Items()->setFocus();
    Items()->SelectLine(0);
    QTest::keyClick(Items(), Qt::Key_Return);
    QCOMPARE(Current(), 36);
    News()->Button(kButtonPost)->click();
    auto* composer = qobject_cast<MessageComposer*>(frame->Mdi()->currentSubWindow()->widget());
    QVERIFY(composer);
    composer->Body()->setFocus();
    QTest::keyClicks(composer->Body(), "typed");
    QVERIFY(composer->Body()->toPlainText().contains("typed"));
    QTest::keyClick(composer->Body(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!composer->Body()->toPlainText().contains("typed"));
    QVERIFY(Session().currentGroup->IsRead(36));
    delete frame->Mdi()->currentSubWindow();
    Exit();
    QCOMPARE(QString::fromStdString(IniLine(mailDir + "NEWS.INI", "test.small")), QString("test.small Y 40 37-40"));
  }

  // The letters keep searching the list as typed while the mode is off,
  // and the letters other than n and p do so with it on.
  void typeAheadStaysWithTheModeOff() {
    Start("test.small Y 35\r\n");
    SetSingleKey(false);
    OpenGroup("test.small");
    for (const auto& [key, typed] : {std::pair{Qt::Key_N, "n"}, {Qt::Key_P, "p"}, {Qt::Key_Space, " "}}) {
      QTest::keyClick(Items(), Qt::Key_Backspace);  // a new search text
      QTest::keyClick(Items(), key);
      QCOMPARE(Items()->TypeAheadText(), std::string(typed));
      QVERIFY(!News()->Viewing());
    }
    QCOMPARE(Unread("test.small"), std::string("5"));
    SetSingleKey(true);
    QTest::keyClick(Items(), Qt::Key_Backspace);
    QTest::keyClick(Items(), Qt::Key_S);
    QCOMPARE(Items()->TypeAheadText(), std::string("s"));
    QVERIFY(!News()->Viewing());
    QTest::keyClick(Items(), Qt::Key_N);
    QVERIFY(News()->Viewing());
    Exit();
    // The choice is kept in the settings.
    QVERIFY(ReadFileBytes(mailDir + "NEWS.PRM").find("single-key          = 1") != std::string::npos);
  }

 private:
  QTemporaryDir dir;
  std::string mailDir, host;
  Boxes boxes;
  std::vector<std::string> errors;
  MainWindow* frame = nullptr;
};

QTEST_MAIN(NewsKeysTest)
#include "news_keys_test.moc"
