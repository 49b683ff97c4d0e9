#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <QWindow>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/helpwindow_qt.h"
#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/buildinfo.h"
#include "base/hooks.h"

namespace {

// One log for the prompter, the children and the hooks, so that the order between them can be
// checked too. It only grows; a test that compares it must clear it first, except the start-up
// test, which checks everything since the program began.
std::vector<std::string> events;

// The About box as this build on this machine must show it: the build's
// version and the system the kernel names.
std::string AboutBox() {
  // Zeroed first, so the name fields are valid empty strings even if uname() fails.
  utsname u{};
  uname(&u);
  return "box Kestrel|Kestrel " KESTREL_VERSION "\nRunning on " + std::string(u.sysname) + " " + u.release + " " +
         u.machine;
}

// Answers Ok at once instead of opening a box, so no test blocks on a modal loop. The "box
// caption|text" form must match what AboutBox() builds.
struct RecordingPrompter : Prompter {
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    events.push_back("box " + std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

class RecordingChild : public FrameChild {
 public:
  RecordingChild(const QString& name) : FrameChild(name), name_(name.toStdString()) {}
  // Logs the command before deciding, so a refused command leaves a trace as well. The result is
  // true when the child consumes the command and false for the listed numbers, which sends the
  // frame on to its own handling: 1105 stops here, while 999 continues to the About box.
  bool HandleCommand(int command) override {
    events.push_back(name_ + " " + std::to_string(command));
    // The frame's own commands pass through to it.
    static const std::vector<int> frameCommands = {101, 103, 104, 106, 108, 302, 901,  902, 903,
                                                   904, 905, 906, 999, 24336, 24337,
                                                   140, 141};  // the searches: the frame carries them on
    return std::find(frameCommands.begin(), frameCommands.end(), command) == frameCommands.end();
  }
  bool MayClose() override { return mayClose; }
  // Changed from outside by the closing test to make this child veto the shutdown.
  bool mayClose = true;

 private:
  std::string name_;
};

// Gives the permission bits as octal text, so 0600 becomes "600", or "missing" when stat() fails.
// One string comparison thus covers both whether the file exists and how it is protected.
std::string FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", st.st_mode & 0777);
  return buf;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot placed before the start-up
// test, or between the closing test and the end, finds frame null.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    mailDir = dir.path().toStdString() + "/mail";
    LoadSettings({"-maildir=" + mailDir}, {});
    SetPrompter(&prompter);
    // The hooks must be in place before the first MainWindow is made. Assigning inside the return
    // keeps a pointer to each child for the later tests while still handing it to the frame.
    FrameHooks().createNewsWindow = [this] { return news = new RecordingChild("News"); };
    FrameHooks().createMailWindow = [this] { return mail = new RecordingChild("Mail"); };
    FrameHooks().setupDialog = [](QWidget*) { events.push_back("setup"); };
    FrameHooks().connectNews = [] { events.push_back("connect"); };
    HelpWindow::SetHelpDirectory(KESTREL_SOURCE_DIR "/help");
    ::mkdir(mailDir.c_str(), 0700);
  }

  void startupShowsAboutThenFirstRunSteps() {
    frame = new MainWindow;
    // Attached before ShowFirst(), so the signal cannot slip by unseen.
    QSignalSpy started(frame, &MainWindow::StartupFinished);
    frame->ShowFirst();
    QVERIFY(started.wait(5000));
    // The order matters as much as the content: the About box, then the set-up dialog, then the
    // connection, and only then command 405 to the news child.
    std::vector<std::string> expected = {AboutBox(), "setup",
                                         "connect", "News 405"};
    QCOMPARE(events, expected);
    QVERIFY(frame->windowTitle().startsWith("Kestrel News Reader"));
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());
    QVERIFY(frame->NewsSubWindow()->isMaximized());
  }

  void twoChildWindowsWithStatusLines() {
    const QList<QMdiSubWindow*> subs = frame->Mdi()->subWindowList();
    QCOMPARE(subs.size(), 2);
    QCOMPARE(subs[0]->widget()->windowTitle(), QString("News"));
    QCOMPARE(subs[1]->widget()->windowTitle(), QString("Mail"));
    // close() returns false when the subwindow ignores the close event, so the mail child must
    // still be there on the next check.
    QVERIFY2(!subs[1]->close(), "the permanent children stay");
    QVERIFY(frame->MailSubWindow());
    // One call has to reach the status line of both children, not just that of the active one.
    StatusText("Connecting");
    QCOMPARE(news->StatusLine()->text(), QString("Connecting"));
    QCOMPARE(mail->StatusLine()->text(), QString("Connecting"));
  }

  void menusCarryTheirTextsAndNumbers() {
    const QList<QAction*> tops = frame->menuBar()->actions();
    QStringList titles;
    for (QAction* a : tops) titles << a->text();
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&Special", "&Group", "&Article", "&View",
                                  "&Window", "&Help"}));
    struct Item {
      int command;
      const char* text;
    } items[] = {
        {101, "&Setup..."}, {106, "&Network Setup..."}, {104, "Sa&ve settings"},
        {109, "Send &Queued Mail"}, {103, "E&xit"}, {24322, "&Paste\tCtrl+Ins"},
        {305, "&Delete folder\tDel"}, {403, "&Unread 20\t^U"}, {409, "Catch up a&ll"},
        {512, "&Delete Article\t^D"}, {513, "Archive/Mo&ve Article to folder\t^V"},
        {607, "by Subject &Thread"}, {24337, "&Cascade"}, {901, "&Index\tF1"},
        {905, "&Using help"}, {999, "&About..."},
        {640, "F&ilter list\tCtrl+Shift+F"},
        {150, "&Open NZB..."}, {614, "&Binaries as files"},
        {140, "Search ne&ws..."}, {141, "Search &mail..."},
        // The reading aids of the news window.
        {146, "Import .newsr&c..."}, {148, "Import score fi&le..."}, {413, "&Undo mark\tCtrl+Z"},
        {530, "Kill a&uthor"}, {613, "Sin&gle-key reading"},
    };
    // Looks each item up by number and compares the full text, including the mnemonic and the
    // shortcut after the tab. A null action is caught first, with the number as the message.
    for (const Item& item : items) {
      QAction* a = frame->ActionFor(item.command);
      QVERIFY2(a, std::to_string(item.command).c_str());
      QCOMPARE(a->text(), QString(item.text));
    }
    // Counts the direct entries of each top menu without separators; an entry that opens a submenu
    // counts once and its contents not at all. The terms below add up to 88, so adding or removing
    // a menu item means changing the sum.
    int count = 0;
    for (QAction* top : tops)
      for (QAction* a : top->menu()->actions())
        if (!a->isSeparator()) ++count;
    QCOMPARE(count, 11 - 2 + 4 + 7 - 1 + 10 - 1 + 18 - 4 + 9 - 1 + 1 + 2 + 7 - 1
                        + 1 /* View, Filter list */
                        + 2  // Open NZB..., Binaries as files
                        + 3  // Import and Export addresses, Reply to all
                        + 2 + 2  // the attachment commands in the File and Article menus
                        + 2 /* the searches */
                        + 9  // .newsrc and score files (File), Undo mark (Edit), the rules (Article), single-key (View)
                        + 3 + 5);  // the thread commands (Article), the tree (View)
    for (const Item& item : {Item{525, "Attach file..."}, Item{526, "Remove attachment"},
                             Item{620, "Save attachment..."}, Item{621, "Open attachment"}}) {
      QAction* a = frame->ActionFor(item.command);
      QVERIFY2(a, std::to_string(item.command).c_str());
      QCOMPARE(a->text(), QString(item.text));
    }
    QVERIFY(frame->ActionFor(601)->isCheckable());
    QVERIFY(frame->ActionFor(614)->isCheckable());
    QVERIFY(frame->ActionFor(613)->isCheckable());

    struct Key {
      const char* key;
      int command;
    } keys[] = {{"F1", 901}, {"F5", 1004}, {"F10", 1009}, {"Ctrl+U", 1100}, {"Ctrl+D", 1107},
                {"Ctrl+E", 1109}, {"Ctrl+Shift+R", 520}};
    // The comparison inside the loop assigns rather than accumulates: if two accelerators shared a
    // key, the last one would decide.
    for (const Key& k : keys) {
      bool found = false;
      for (QAction* a : frame->Accelerators())
        if (a->shortcut() == QKeySequence(k.key)) found = a->data().toInt() == k.command;
      QVERIFY2(found, k.key);
    }
  }

  // Alt and a letter opens a menu, its letter then runs the item; two items
  // with one letter only take the highlight in turns. The Edit and Special
  // menus keep the texts they always had (Cut/Copy, Delete folder/Discard).
  void menuLettersAreDistinct() {
    for (QAction* top : frame->menuBar()->actions()) {
      if (top->text() == "&Edit" || top->text() == "&Special") continue;
      // Starts empty for each menu, because a letter need only be unique within its own menu. It
      // keeps the item's text so that a clash can name both items.
      QHash<QChar, QString> taken;
      for (QAction* a : top->menu()->actions()) {
        // The shortcut after the tab is dropped, so only the visible label is searched.
        const QString text = a->text().section('\t', 0, 0);
        // Finds the first real mnemonic: "Sa&ve settings" yields 'v'. A doubled "&&" is a literal
        // ampersand, so the search resumes two characters on, and a trailing '&' ends the loop.
        // Letters are compared in lower case, since Alt mnemonics ignore case.
        for (qsizetype i = text.indexOf('&'); i >= 0 && i + 1 < text.size(); i = text.indexOf('&', i + 2)) {
          if (text[i + 1] == '&') continue;
          const QChar letter = text[i + 1].toLower();
          QVERIFY2(!taken.contains(letter),
                   qPrintable(top->text() + ": " + taken.value(letter) + " and " + text));
          taken.insert(letter, text);
          break;
        }
      }
    }
  }

  void commandsGoToTheFocusedChildFirst() {
    events.clear();
    // The child consumes 1105, so it leaves one entry. It declines 999, so the same command
    // appears first as offered and then as the About box the frame opens.
    frame->RunCommand(1105);
    frame->RunCommand(999);
    std::vector<std::string> expected = {"News 1105", "News 999", AboutBox()};
    QVERIFY(AboutBox().find("Windows") == std::string::npos);
    QCOMPARE(events, expected);
    events.clear();
    frame->Mdi()->setActiveSubWindow(frame->MailSubWindow());
    frame->RunCommand(105);
    QCOMPARE(events, std::vector<std::string>({"Mail 105"}));
    // The protect mode test expects the news child to be offered commands first, so focus is not
    // left on mail.
    frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
  }

  // The searches belong to their windows: offered to the focused child
  // first, then carried to the news or mail window, which comes to the front.
  void searchCommandsGoToTheirWindow() {
    events.clear();
    frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
    // News has the focus and declines 141, after which the frame gives it to mail and activates
    // it. The second half repeats this the other way round with 140.
    frame->RunCommand(141);
    QCOMPARE(events, std::vector<std::string>({"News 141", "Mail 141"}));
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    events.clear();
    frame->RunCommand(140);
    QCOMPARE(events, std::vector<std::string>({"Mail 140", "News 140"}));
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());
  }

  void protectModeIgnoresSetupCommands() {
    events.clear();
    ProtectMode = true;
    frame->RunCommand(101);
    frame->RunCommand(106);
    // Reset before the comparison, because a failing QCOMPARE returns from the slot at once and
    // would leave the global switched on for the tests after it.
    ProtectMode = false;
    QCOMPARE(events, std::vector<std::string>({"News 101", "News 106"}));  // offered, then ignored
    events.clear();
    frame->RunCommand(101);
    QCOMPARE(events, std::vector<std::string>({"News 101", "setup"}));
  }

  void windowMenuListsTheChildrenAndArrangesThem() {
    QMenu* menu = nullptr;
    for (QAction* top : frame->menuBar()->actions())
      if (top->text() == "&Window") menu = top->menu();
    QVERIFY(menu);
    // The child entries are filled in when the menu is about to show. Two rounds would give six
    // texts instead of four if the old entries were not removed first.
    for (int round = 0; round < 2; ++round) emit menu->aboutToShow();  // rebuilt, not doubled
    QStringList texts;
    QAction* mailItem = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      texts << a->text();
      if (a->text().endsWith("Mail")) mailItem = a;
    }
    QCOMPARE(texts, QStringList({"&Tile", "&Cascade", "&1 News", "&2 Mail"}));
    QVERIFY(menu->actions()[2]->isSeparator());
    mailItem->trigger();
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    // Tiling has to take the children out of the maximised state, and their rectangles must not
    // touch each other's area. Cascading, tested next, must make them overlap again.
    frame->RunCommand(24336);
    QVERIFY(!frame->NewsSubWindow()->isMaximized());
    QVERIFY(!frame->MailSubWindow()->isMaximized());
    const QRect tiledNews = frame->NewsSubWindow()->geometry();
    QVERIFY(!tiledNews.intersects(frame->MailSubWindow()->geometry()));
    frame->RunCommand(24337);
    QVERIFY(frame->NewsSubWindow()->geometry().intersects(frame->MailSubWindow()->geometry()));
    frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
  }

  void helpOpensAtItsTopics() {
    struct Case {
      int command;
      const char* topic;
      const char* heading;
    } cases[] = {{901, "index", "Kestrel News Reader"}, {902, "keyboard", "Keyboard"},
                 {903, "commands", "Commands"},          {904, "procedures", "Procedures"},
                 {906, "buttons", "Buttons"},            {905, "usinghelp", "Using help"}};
    for (const Case& c : cases) {
      frame->RunCommand(c.command);
      HelpWindow* help = CurrentHelpWindow();
      QVERIFY(help);
      QCOMPARE(help->Topic(), QString(c.topic));
      QVERIFY2(help->Browser()->toPlainText().startsWith(c.heading), c.topic);
    }
    // Escape closes it, as it closes a dialog.
    HelpWindow* help = CurrentHelpWindow();
    // Waits for activation so that Escape is sent to a window that can act on it.
    QVERIFY(QTest::qWaitForWindowActive(help));
    QTest::keyClick(help->Browser(), Qt::Key_Escape);
    QVERIFY(!help->isVisible());
  }

  // A long operation disables the frame while it dispatches messages; the
  // window manager still delivers a close request, which must not run the
  // shutdown underneath the running operation.
  void closeWhileBusyIsRefused() {
    events.clear();
    // Both routes are tried while the frame is disabled: the native window's close request and a
    // direct QWidget::close(). The empty log and the absent NEWS.PRM show that neither began the
    // shutdown.
    frame->setEnabled(false);
    frame->windowHandle()->close();  // as the title bar's close button does
    QVERIFY(!frame->close());
    frame->setEnabled(true);
    QVERIFY(frame->isVisible());
    QVERIFY(events.empty());
    QVERIFY(!frame->Life().ShutdownDone());
    QCOMPARE(FileMode(mailDir + "/NEWS.PRM"), std::string("missing"));
  }

  void closeIsRefusedByAChildThenSavesOnce() {
    const std::string prm = mailDir + "/NEWS.PRM";
    events.clear();
    // A single unwilling child is enough to stop the close, and it must do so before anything is
    // sent or saved. Once it agrees, the frame gives 109 to mail exactly once and writes the
    // settings file, readable by its owner only.
    mail->mayClose = false;
    QVERIFY(!frame->close());
    QVERIFY(frame->isVisible());
    QCOMPARE(FileMode(prm), std::string("missing"));
    QVERIFY(events.empty());
    mail->mayClose = true;
    QVERIFY(frame->close());
    QCOMPARE(events, std::vector<std::string>({"Mail 109"}));
    QCOMPARE(FileMode(prm), std::string("600"));
    QVERIFY(CurrentHelpWindow() == nullptr);
    // Cleared so that the values checked next can only have come from the saved file.
    ResetSettings();
    QVERIFY(ReadSettingsFile(prm, false));
    QCOMPARE(int(Settings.newsActive), 1);
    QVERIFY(WindowPlacement.given);
    QVERIFY(WindowPlacement.right > WindowPlacement.left);
    // Ends the shared window's life here; the next test creates windows of its own.
    delete frame;
    frame = nullptr;
  }

  void savedPlacementIsHonoured() {
    // The last four numbers are left, top, right and bottom: 30 40 630 440 gives 600 by 400. A
    // second number of 3 means maximised and 1 normal, and the size is checked through
    // normalGeometry() so that it holds for the maximised window too. The third rectangle has no
    // width or height, so the default 900 by 640 applies.
    struct Case {
      const char* posn;
      bool maximised;
      QSize size;
    } cases[] = {{"0 3 -1 -1 -1 -1 30 40 630 440", true, QSize(600, 400)},
                 {"0 1 -1 -1 -1 -1 30 40 530 340", false, QSize(500, 300)},
                 {"0 1 -1 -1 -1 -1 30 40 30 40", false, QSize(900, 640)}};  // no area: ignored
    for (const Case& c : cases) {
      WindowPlacement = {};
      ApplySettingLine(std::string("win-posn=") + c.posn);
      MainWindow w;
      w.ShowFirst();
      QCOMPARE(w.isMaximized(), c.maximised);
      QCOMPARE(w.normalGeometry().size(), c.size);
      // The spy may be attached after ShowFirst() only because the signal arrives later, from the
      // event loop that wait() runs.
      QSignalSpy started(&w, &MainWindow::StartupFinished);
      QVERIFY(started.wait(5000));
      // Closing would otherwise save the set-up; the empty hook keeps this test from writing a
      // file.
      w.Life().hooks.saveSetup = [] {};
      w.close();
    }
  }

 private:
  QTemporaryDir dir;
  std::string mailDir;
  RecordingPrompter prompter;
  // Valid only between the start-up test and the closing test, null outside them.
  MainWindow* frame = nullptr;
  RecordingChild* news = nullptr;
  RecordingChild* mail = nullptr;
};

QTEST_MAIN(MainWindowTest)
#include "app_mainwindow_test.moc"
