// The news window driven as a user drives it, inside the real frame, against
// the harness's INN: the first-run subscribe dialog, scanning test.big,
// reading with the keyboard, marking, sort modes and formats, the walk
// across groups, catching up, saving, extracting a posted attachment, the
// menu's greying and the focus, and the read state found at the next start.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QPointer>
#include <QPrinter>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/shortstring.h"
#include "views/busywindow_qt.h"
#include "base/choosefile.h"
#include "views/filechooser_qt.h"
#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/hooks.h"
#include "news/newswindow_qt.h"
#include "news/post.h"
#include "news/subscribedialog_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "text/dates.h"
#include "views/articleviewer_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/print_qt.h"
#include "text/displaylines.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

// Answers boxes by caption; records every box.
struct Boxes : Prompter {
  std::vector<std::string> shown;
  std::function<Answer(const std::string& caption)> answer;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return answer ? answer(std::string(caption)) : Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

struct PickFile : FileChooser {
  std::string path;
  FileChoiceRequest last;
  bool Choose(const FileChoiceRequest& r, std::string& chosen) override {
    last = r;
    if (path.empty()) return false;
    chosen = path;
    return true;
  }
};

struct RecordOpen : FileOpener {
  std::vector<std::string> opened;
  bool OpenWithDesktop(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
};

void ClickRow(ListPane* pane, int row, Qt::KeyboardModifiers mods = {}) {
  QVERIFY2(row >= 0 && row < pane->Count(), "row on the pane");
  const QModelIndex i = pane->model()->index(row, 0);
  pane->scrollTo(i);
  QTest::mouseClick(pane->viewport(), Qt::LeftButton, mods, pane->visualRect(i).center());
}

void DoubleClickRow(ListPane* pane, int row) {
  QVERIFY2(row >= 0 && row < pane->Count(), "row on the pane");
  const QModelIndex i = pane->model()->index(row, 0);
  pane->scrollTo(i);
  QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, pane->visualRect(i).center());
}

std::vector<std::string> LinesOf(const ListPane* pane) {
  std::vector<std::string> out;
  for (int i = 0; i < pane->Count(); ++i) out.push_back(pane->Line(i));
  return out;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

class NewsWindowTest : public QObject {
  Q_OBJECT

  NewsWindow* News() const { return static_cast<NewsWindow*>(frame->NewsWindow()); }
  ListPane* Groups() const { return News()->Groups(); }
  ListPane* Items() const { return News()->Items(); }
  ArticleViewer* Viewer() const { return News()->Viewer(); }
  NntpSession& Session() const { return News()->Session(); }
  QString Position() const { return News()->PositionBox()->text(); }

  // Starts the program as main() does, up to the end of the start-up steps.
  void Start() {
    LoadSettings({"-maildir=" + mailDir, "-nntp-host=" + host}, {});
    Settings.user = "tester";
    Settings.site = "kestrel.test";
    frame = new MainWindow;
    QSignalSpy started(frame, &MainWindow::StartupFinished);
    frame->ShowFirst();
    QVERIFY(started.wait(60000));
    QVERIFY(News());
    frame->activateWindow();  // no window manager hands it back after the dialogs
    QVERIFY(QTest::qWaitForWindowActive(frame));
  }

  // Exit from the File menu, as the user does.
  void Exit() {
    frame->ActionFor(103)->trigger();
    QTRY_VERIFY(!frame->isVisible());
    delete frame;
    frame = nullptr;
  }

  void OpenGroup(const std::string& name) {
    const int row = Groups()->FindLine(name);
    QVERIFY2(row >= 0, name.c_str());
    ClickRow(Groups(), row);
    QCOMPARE(Groups()->SelectedLine(), row);
    QTest::keyClick(Groups(), Qt::Key_Return);
  }

  int RowOfNumber(int number) {
    for (std::size_t i = 0; i < Session().summaries.Count(); ++i)
      if (Session().summaries.At(i).number == number) return static_cast<int>(i);
    return -1;
  }

  bool ViewerHasLine(const std::string& prefix) {
    if (!Viewer()->Lines()) return false;
    for (const std::string& l : *Viewer()->Lines())
      if (StartsWith(l, prefix)) return true;
    return false;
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
    SetFileChooser(&files);
    SetExtractedFileOpener(&opener);
    SetErrorBox([this](const QString& t) { errors.push_back(t.toStdString()); });
  }

  void cleanupTestCase() {
    delete frame;
    SetPrompter(nullptr);
    SetFileChooser(nullptr);
    SetExtractedFileOpener(nullptr);
    SetDirectoryChooser(nullptr);
  }

  // First run: no NEWS.INI, so the start-up opens the subscribe dialog,
  // which fetches the whole list from the server.
  void firstRunSubscribesThroughTheDialog() {
    bool driven = false;
    WhenModal<SubscribeDialog>([&](SubscribeDialog* d) {
      driven = true;
      const std::vector<std::string> tops = LinesOf(d->TopLevelList());
      for (const char* top : {"alt", "control", "junk", "test"})
        QVERIFY2(std::count(tops.begin(), tops.end(), top) == 1, top);  // once each; "junk" has no dot
      ClickRow(d->TopLevelList(), d->TopLevelList()->FindLine("test"));
      QVERIFY(d->SubscribedList()->Empty());
      for (const char* name : {"test.big", "test.other", "test.small"})
        DoubleClickRow(d->UnsubscribedList(), d->UnsubscribedList()->FindLine(name));
      QCOMPARE(LinesOf(d->SubscribedList()), (std::vector<std::string>{"test.big", "test.other", "test.small"}));
      QVERIFY(d->UnsubscribedList()->FindLine("test.big") < 0);
      QCOMPARE(SelectedGroup(), std::string("test.small"));  // the news window follows at once
      // A search text lists the groups containing it.
      QTest::keyClicks(d->SearchEdit(), "hier1.group00");
      QCOMPARE(d->UnsubscribedList()->Count(), 9);
      for (int i = 0; i < 3; ++i) DoubleClickRow(d->UnsubscribedList(), 0);  // the next one moves up each time
      QCOMPARE(LinesOf(d->SubscribedList()),
               (std::vector<std::string>{"alt.hier1.group001", "alt.hier1.group002", "alt.hier1.group003"}));
      // Choosing a subscribed group gives it up again.
      DoubleClickRow(d->SubscribedList(), 2);
      QCOMPARE(d->UnsubscribedList()->Line(d->UnsubscribedList()->Count() - 1), std::string("alt.hier1.group003"));
      QTest::keyClicks(d->SearchEdit(), "3");
      DoubleClickRow(d->UnsubscribedList(), d->UnsubscribedList()->FindLine("alt.hier1.group003"));
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    Start();
    QVERIFY(driven);
    QCOMPARE(LinesOf(Groups()), (std::vector<std::string>{"alt.hier1.group001", "alt.hier1.group002",
                                                          "alt.hier1.group003", "test.big", "test.other",
                                                          "test.small"}));
    QVERIFY(News()->Connected());
    // The whole list was fetched and kept with today's date.
    const std::vector<std::string> grp = FileLines(mailDir + "NEWS.GRP");
    QVERIFY(grp.size() > 300);
    QCOMPARE(grp[0], std::to_string(TodayYymmdd()));
    QVERIFY(errors.empty());
  }

  // The dialog from the keyboard: arrows only move (a click only selects);
  // Space and Enter choose the selected group, also the last one left;
  // Enter in the search text, or in a list with nothing selected, presses OK.
  void subscribeDialogChoosesOnlyWhatIsChosen() {
    const std::vector<std::string> before = LinesOf(Groups());
    bool driven = false;
    WhenModal<SubscribeDialog>([&](SubscribeDialog* d) {
      driven = true;
      QTest::keyClicks(d->SearchEdit(), "hier2.group00");
      ListPane* un = d->UnsubscribedList();
      ListPane* sub = d->SubscribedList();
      QCOMPARE(un->Count(), 9);
      QVERIFY(sub->Empty());
      un->setFocus();
      for (int i = 0; i < 4; ++i) QTest::keyClick(un, Qt::Key_Down);
      ClickRow(un, 1);
      QTest::keyClick(un, Qt::Key_Up);
      QCOMPARE(un->Count(), 9);  // nothing subscribed by moving
      QVERIFY(sub->Empty());
      QCOMPARE(LinesOf(Groups()), before);
      QCOMPARE(un->SelectedLine(), 0);
      QTest::keyClick(un, Qt::Key_Space);
      QCOMPARE(LinesOf(sub), std::vector<std::string>{"alt.hier2.group001"});
      QTest::keyClick(un, Qt::Key_Down);
      QTest::keyClick(un, Qt::Key_Return);
      QCOMPARE(LinesOf(sub), (std::vector<std::string>{"alt.hier2.group001", "alt.hier2.group003"}));
      QVERIFY(d->isVisible());  // Enter chose a group, it did not press OK
      // Down to the last entry, chosen until none is left.
      while (un->Count() > 0) {
        QTest::keyClick(un, Qt::Key_End);
        QTest::keyClick(un, Qt::Key_Space);
      }
      QCOMPARE(sub->Count(), 9);
      // Given up again from the other list, with Enter.
      sub->setFocus();
      sub->SelectLine(0);
      for (int i = 0; i < 9; ++i) QTest::keyClick(sub, Qt::Key_Return);
      QVERIFY(sub->Empty());
      QCOMPARE(un->Count(), 9);
      QCOMPARE(LinesOf(Groups()), before);
      // Nothing selected in the list: Enter is the dialog's.
      QVERIFY(d->isVisible());
      QTest::keyClick(d->SearchEdit(), Qt::Key_Return);
    });
    frame->RunCommand(405);
    QVERIFY(driven);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(LinesOf(Groups()), before);
  }

  void scanFillsTheItemsPaneWithTheWholeGroup() {
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 16000);
    QCOMPARE(Items()->SelectedLine(), 0);
    QCOMPARE(Position(), QString("1 of 16000"));
    const QString status = News()->StatusLine()->text();
    QVERIFY2(status.startsWith("  Topic 1, by ") && status.contains(",  "), qPrintable(status));
    // Format 4: read mark, author, lines, subject at the three tab stops.
    QCOMPARE(Items()->Line(0).substr(0, 2), std::string(" \t"));
    QCOMPARE(std::count(Items()->Line(0).begin(), Items()->Line(0).end(), '\t'), 3);
    QTRY_VERIFY(Items()->hasFocus());
    QCOMPARE(Items()->TabStops(), (std::vector<int>{5, 120, 140}));
  }

  void readWithEnterAndPageDownIntoTheNextArticle() {
    QTest::keyClick(Items(), Qt::Key_Return);
    QVERIFY(News()->Viewing());
    QTRY_VERIFY(Viewer()->hasFocus());
    QVERIFY(ViewerHasLine("Subject: Topic 1"));
    QVERIFY(!ViewerHasLine("Message-ID:"));  // not with full headers off
    // Page Down to the bottom, then once more: the next article.
    for (int i = 0; i < 20 && Position() == "1 of 16000"; ++i) QTest::keyClick(Viewer(), Qt::Key_PageDown);
    QCOMPARE(Position(), QString("2 of 16000"));
    QVERIFY(ViewerHasLine("Subject: Re: Topic 1"));
    // Page Up at the top: back to the first.
    QTest::keyClick(Viewer(), Qt::Key_PageUp);
    QCOMPARE(Position(), QString("1 of 16000"));
    QTest::keyClick(Viewer(), Qt::Key_Escape);
    QVERIFY(!News()->Viewing());
    QTRY_VERIFY(Items()->hasFocus());
    // Both are marked read in the list and in the store.
    QVERIFY(StartsWith(Items()->Line(0), kReadMarker));
    QVERIFY(StartsWith(Items()->Line(1), kReadMarker));
    QVERIFY(!StartsWith(Items()->Line(2), kReadMarker));
    QVERIFY(Session().currentGroup->IsRead(1) && Session().currentGroup->IsRead(2));
  }

  // Each group line shows its unread count at its right end; the line is
  // still the name alone (opening, the type-ahead and the mapping back to
  // the group go by it), and the accessible text carries the count. Groups
  // subscribed in the dialog after the connect have theirs too.
  void groupPaneShowsUnreadCountsBesideTheNames() {
    const int big = Groups()->FindLine("test.big");
    QVERIFY(big >= 0);
    QCOMPARE(Groups()->Line(big), std::string("test.big"));
    QCOMPARE(Groups()->SideText(big), std::string("15998"));  // two read above
    const QString spoken = Groups()->model()->index(big, 0).data(Qt::AccessibleTextRole).toString();
    QCOMPARE(spoken, QString("test.big 15998"));
    for (int row = 0; row < Groups()->Count(); ++row) {
      const NewsGroup* g = Session().subscribedGroups.Find(Groups()->Line(row));
      QVERIFY(g);
      QVERIFY2(g->UnreadCount() >= 0, Groups()->Line(row).c_str());
      QCOMPARE(Groups()->SideText(row), UnreadCountText(*g));
    }
    // Reading one more lowers it at once.
    ClickRow(Items(), 2);
    QTest::keyClick(Items(), Qt::Key_Return);
    QVERIFY(News()->Viewing());
    QCOMPARE(Groups()->SideText(big), std::string("15997"));
    QTest::keyClick(Viewer(), Qt::Key_Escape);
    QTRY_VERIFY(Items()->hasFocus());
    // F5 toggles it back to unread: the count goes back up.
    QTest::keyClick(Items(), Qt::Key_F5);
    QVERIFY(!Session().currentGroup->IsRead(Session().summaries.At(2).number));
    QCOMPARE(Groups()->SideText(big), std::string("15998"));
  }

  void keysWithoutACommandDoNothing() {
    ClickRow(Items(), 4);
    QTest::keyClick(Items(), Qt::Key_Return);
    QCOMPARE(Position(), QString("5 of 16000"));
    // F2 to F4 share their numbers with the viewer's notifications, but are not them.
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4}) QTest::keyClick(Viewer(), key);
    QTest::keyClick(Viewer(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(Position(), QString("5 of 16000"));
    QVERIFY(News()->Viewing());
    // Send Queued Mail is the mail window's: it comes to the front to run it
    // (here a plain shell, which does nothing), and the viewer has the focus
    // again when the news window is back.
    frame->RunCommand(109);
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    QVERIFY(errors.empty() && boxes.shown.size() == 1);  // only the About box so far
    frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
    QTRY_VERIFY(Viewer()->hasFocus());
    // F8 is ">>": the next article.
    QTest::keyClick(Viewer(), Qt::Key_F8);
    QCOMPARE(Position(), QString("6 of 16000"));
    QTest::keyClick(Viewer(), Qt::Key_F9);  // View/list
    QVERIFY(!News()->Viewing());
  }

  void toggleAndSkipMarkAndMoveOn() {
    ClickRow(Items(), 10);
    const int number = Session().summaries.At(10).number;
    QVERIFY(!Session().currentGroup->IsRead(number));
    QTest::keyClick(Items(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(Session().currentGroup->IsRead(number));
    QVERIFY(StartsWith(Items()->Line(10), kReadMarker));
    QCOMPARE(Items()->SelectedLine(), 11);
    ClickRow(Items(), 10);
    QTest::keyClick(Items(), Qt::Key_T, Qt::ControlModifier);  // a read one becomes unread
    QVERIFY(!Session().currentGroup->IsRead(number));
    QVERIFY(!StartsWith(Items()->Line(10), kReadMarker));
    ClickRow(Items(), 12);
    QTest::keyClick(Items(), Qt::Key_F6);  // Skip: always read
    QTest::keyClick(Items(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(StartsWith(Items()->Line(12), kReadMarker) && StartsWith(Items()->Line(13), kReadMarker));
    QCOMPARE(Items()->SelectedLine(), 14);
    // Toggle in viewer mode goes back to the lists; the article just read
    // becomes unread again.
    QTest::keyClick(Items(), Qt::Key_Return);
    QVERIFY(News()->Viewing());
    QVERIFY(Session().currentGroup->IsRead(Session().summaries.At(14).number));
    QTest::keyClick(Viewer(), Qt::Key_F5);
    QVERIFY(!News()->Viewing());
    QVERIFY(!Session().currentGroup->IsRead(Session().summaries.At(14).number));
    QCOMPARE(Items()->SelectedLine(), 15);
  }

  void sortModesOrderTheHeldListWithoutTheServer() {
    NewsGroup* big = Session().currentGroup;
    std::vector<int> read;
    for (int n = 1; n <= 16000; ++n)
      if (big->IsRead(n)) read.push_back(n);
    QCOMPARE(read.size(), std::size_t(6));  // two by Page Down, two by F8, two skipped
    const int count = Items()->Count();
    std::vector<std::int32_t> threaded;
    for (std::size_t i = 0; i < Session().summaries.Count(); ++i) threaded.push_back(Session().summaries.At(i).number);
    // With the line gone, any request would end in an error box.
    News()->Connection().Close();
    auto sorted = [&](auto key) {
      for (std::size_t i = 0; i + 1 < Session().summaries.Count(); ++i)
        if (key(Session().summaries.At(i + 1)) < key(Session().summaries.At(i))) return false;
      return true;
    };
    for (int mode = 0; mode < 5; ++mode) {
      frame->ActionFor(604 + mode)->trigger();
      QCOMPARE(int(Session().summaries.sortMode), mode);
      QCOMPARE(Items()->Count(), count);  // the read ones stay listed, marked
      for (int n : read) QVERIFY(big->IsRead(n));
      QVERIFY(frame->ActionFor(604 + mode)->isChecked());
      for (int other = 0; other < 5; ++other)
        if (other != mode) QVERIFY(!frame->ActionFor(604 + other)->isChecked());
      for (int i = 0; i < count; i += 1999)
        QCOMPARE(Items()->Line(i), Session().ListLine(i, Settings.titleFormat, 255, 30));
    }
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    frame->ActionFor(604)->trigger();
    QVERIFY(sorted([](const ArticleSummary& s) { return DateToSeconds(s.Date()); }));
    frame->ActionFor(605)->trigger();
    QVERIFY(sorted([](const ArticleSummary& s) { return ToUpperAscii(s.author); }));
    frame->ActionFor(606)->trigger();
    QVERIFY(sorted([](const ArticleSummary& s) { return SubjectSortKey(s.Subject()); }));
    frame->ActionFor(608)->trigger();
    QVERIFY(sorted([](const ArticleSummary& s) { return s.number; }));
    frame->ActionFor(607)->trigger();  // back to threads: the order the scan gave
    std::vector<std::int32_t> again;
    for (std::size_t i = 0; i < Session().summaries.Count(); ++i) again.push_back(Session().summaries.At(i).number);
    QVERIFY(again == threaded);
    QVERIFY(errors.empty());
    // Opening the group again scans it: only the unread ones are listed.
    frame->RunCommand(102);  // reconnect
    QTest::keyClick(Groups(), Qt::Key_Return);
    QCOMPARE(Items()->Count(), 16000 - 6);
    QVERIFY(errors.empty());
  }

  // View, "Show read articles" lists the read ones from the header cache;
  // with the line gone, opening the group shows its cached list and says so.
  void showReadAndOfflineListsComeFromTheCache() {
    QAction* toggle = frame->ActionFor(609);
    QVERIFY(toggle && toggle->isCheckable() && !toggle->isChecked());
    QCOMPARE(toggle->text(), QString("Show r&ead articles"));
    toggle->trigger();
    QVERIFY(toggle->isChecked());
    QCOMPARE(Items()->Count(), 16000);
    int marked = 0;
    for (int i = 0; i < Items()->Count(); ++i)
      if (StartsWith(Items()->Line(i), kReadMarker)) ++marked;
    QCOMPARE(marked, 6);
    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    QCOMPARE(Items()->Count(), 16000 - 6);
    struct stat st;
    QCOMPARE(::stat((mailDir + "HEADERS.DB").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    News()->Connection().Close();
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 16000 - 6);
    QCOMPARE(News()->StatusLine()->text(), QString("Offline: the cached list of test.big"));
    // An article read before opens from the cache, and the status line says so.
    toggle->trigger();
    QCOMPARE(Items()->Count(), 16000);
    int first = -1;
    for (std::size_t i = 0; i < Session().summaries.Count() && first < 0; ++i)
      if (Session().summaries.At(i).Subject() == "Topic 1") first = static_cast<int>(i);
    QVERIFY(first >= 0);
    ClickRow(Items(), first);
    QTest::keyClick(Items(), Qt::Key_Return);
    QVERIFY(News()->Viewing());
    QVERIFY(ViewerHasLine("Subject: Topic 1"));
    QCOMPARE(News()->StatusLine()->text(), QString("Offline: the cached copy of the article"));
    QTest::keyClick(Viewer(), Qt::Key_Escape);
    toggle->trigger();
    errors.clear();
    frame->RunCommand(102);  // reconnect, as the next steps expect
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 16000 - 6);
  }

  void formatCyclesWithoutContactingTheServer() {
    const int count = Items()->Count();
    const int tf = Settings.titleFormat;
    QCOMPARE(tf, 4);
    // With the line gone, any request would end in an error box.
    News()->Connection().Close();
    for (int expected : {1, 2, 3, 4}) {
      News()->Button(kButtonFormat)->click();
      QCOMPARE(Settings.titleFormat, expected);
      QCOMPARE(Items()->Count(), count);
    }
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    Settings.titleFormat = 4;
    News()->Button(kButtonFormat)->click();  // 1: number and subject
    const ArticleSummary& s = Session().summaries.At(0);
    QCOMPARE(Items()->Line(0), std::string(" \t") + std::to_string(s.number) + " " + std::string(s.Subject()));
    Settings.titleFormat = 3;
    News()->Button(kButtonFormat)->click();  // back to 4
    // Reconnect keeps the group and the marks and empties the list.
    frame->RunCommand(102);
    QVERIFY(Items()->Empty());
    QCOMPARE(SelectedGroup(), std::string("test.big"));
    QVERIFY(Session().currentGroup && Session().currentGroup->IsRead(1));
    QTest::keyClick(Groups(), Qt::Key_Return);
    QCOMPARE(Items()->Count(), count);
    QVERIFY(errors.empty());
  }

  void viewTogglesReloadTheArticle() {
    const int row = RowOfNumber(160);  // a subject over 300 characters
    QVERIFY(row >= 0);
    ClickRow(Items(), row);
    QTest::keyClick(Items(), Qt::Key_Return);
    QVERIFY(ViewerHasLine("Subject: Long subject"));
    const std::size_t plain = Viewer()->Lines()->size();
    frame->ActionFor(601)->trigger();
    QVERIFY(frame->ActionFor(601)->isChecked());
    QVERIFY(ViewerHasLine("Message-ID: <big.160@seed.kestrel.test>"));
    frame->ActionFor(601)->trigger();
    QVERIFY(!ViewerHasLine("Message-ID:"));
    frame->ActionFor(602)->trigger();  // the subject wraps at 80 columns
    QVERIFY(Viewer()->Lines()->size() > plain + 2);
    for (const std::string& l : *Viewer()->Lines()) QVERIFY(l.size() <= 80);
    frame->ActionFor(602)->trigger();
    QCOMPARE(Viewer()->Lines()->size(), plain);
    std::string body = Viewer()->Lines()->back();
    frame->ActionFor(603)->trigger();
    QCOMPARE(Viewer()->Lines()->back(), Rot13(body));
    QVERIFY(ViewerHasLine("Subject: Long subject"));  // never the header
    frame->ActionFor(603)->trigger();
    QCOMPARE(Position(), QString("%1 of %2").arg(row + 1).arg(Items()->Count()));
    // Edit Copy copies the viewer's selection.
    Viewer()->SetSelection({0, 0}, {0, 5});
    frame->RunCommand(24321);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("From:\r\n"));
    // The close box in viewer mode returns to the lists; the window stays.
    frame->NewsSubWindow()->close();
    QVERIFY(!News()->Viewing());
    QVERIFY(frame->NewsSubWindow()->isVisible());
  }

  void menusFollowTheActiveChild() {
    auto enabled = [this](int c) {
      for (QAction* top : frame->menuBar()->actions())
        if (top->menu()) emit top->menu()->aboutToShow();
      return frame->ActionFor(c)->isEnabled();
    };
    Items()->setFocus();
    for (int c : {304, 305, 306, 512, 514}) QVERIFY2(!enabled(c), std::to_string(c).c_str());
    QVERIFY(enabled(105) && enabled(109) && enabled(401) && enabled(511));
    frame->Mdi()->setActiveSubWindow(frame->MailSubWindow());
    QTRY_VERIFY(frame->MailWindow()->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == frame->MailWindow());
    QVERIFY(enabled(304) && enabled(512));  // what the news window greyed comes back
    frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
    QTRY_VERIFY(News()->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(!frame->ActionFor(304)->isEnabled());  // greyed as soon as it has the focus
    QVERIFY(frame->ActionFor(607)->isChecked());
  }

  void focusReturnsAfterSwitchingAway() {
    ClickRow(Items(), 3);
    QTRY_VERIFY(Items()->hasFocus());
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Items()));
  }

  void nextGroupStopsAtTheFirstWithUnreadArticles() {
    ClickRow(Groups(), Groups()->FindLine("alt.hier1.group001"));
    QVERIFY(Items()->Empty());
    News()->Button(kButtonNext)->click();
    QCOMPARE(SelectedGroup(), std::string("test.big"));
    QCOMPARE(Items()->Count(), 16000 - 7);  // and the one read with the view toggles
    // Cancel during ">>" leaves the group reached so far selected. The user
    // clicks Cancel just as group002 has been scanned (its article list is
    // filled, empty, after the server's answer): the click waits in the
    // queue, as a real one does, and no network wait comes to pump it.
    ClickRow(Groups(), Groups()->FindLine("alt.hier1.group001"));
    QObject owner;
    bool clicked = false;
    int fills = 0;
    QObject::connect(Items()->model(), &QAbstractItemModel::modelReset, &owner, [&] {
      // Selecting the group empties the list; the scan's fill comes second.
      if (clicked || SelectedGroup() != "alt.hier1.group002" || !CurrentBusyWindow() || ++fills < 2) return;
      clicked = true;
      QPointer<QPushButton> cancel = CurrentBusyWindow()->cancelButton();
      QMetaObject::invokeMethod(&owner, [cancel] {
        if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
      }, Qt::QueuedConnection);
    });
    QTest::keyClick(Groups(), Qt::Key_F8);
    QVERIFY(clicked);
    QCOMPARE(SelectedGroup(), std::string("alt.hier1.group002"));
    QVERIFY(Items()->Empty());
    QVERIFY(!CurrentBusyWindow());
    QVERIFY(frame->isEnabled());
  }

  void readAllAndSkipAllOnTheLastGroup() {
    OpenGroup("test.other");
    QCOMPARE(Items()->Count(), 1600 - 1);  // big.160, read above, is cross-posted here
    frame->RunCommand(401);
    QVERIFY(Items()->Empty());
    QVERIFY(Session().currentGroup->IsRead(1600));
    OpenGroup("test.small");
    QCOMPARE(Items()->Count(), 40);
    News()->Button(kButtonSkipAll)->click();  // the last group: no wrap to the first
    QVERIFY(Items()->Empty());
    QCOMPARE(SelectedGroup(), std::string("test.small"));
    QVERIFY(Session().currentGroup->IsRead(40));
  }

  void catchUpAllStopsWhereCancelled() {
    NewsGroup* big = Session().allGroups.Find("test.big");
    const std::string bigBefore = ReadStateLineText(*big);
    boxes.answer = [](const std::string& caption) { return caption == "Catch up All" ? Answer::Ok : Answer::Cancel; };
    std::vector<std::string> seen;
    QObject owner;
    // The user presses Cancel while the third group is being caught up.
    AddStatusLine(&owner, [&](const QString& t) {
      seen.push_back(t.toStdString());
      if (t == "Catching up alt.hier1.group003" && CurrentBusyWindow())
        QTest::mouseClick(CurrentBusyWindow()->cancelButton(), Qt::LeftButton);
    });
    frame->RunCommand(409);
    RemoveStatusLine(&owner);
    QCOMPARE(boxes.shown.back(), std::string("Catch up All|Do you really wish to Catch up all groups."));
    QCOMPARE(ReadStateLineText(*big), bigBefore);  // after the third group: untouched
    QVERIFY(std::find(seen.begin(), seen.end(), "Catching up test.big") == seen.end());
    QVERIFY(Session().allGroups.Find("alt.hier1.group003")->readState);
    // Catch up the current group.
    OpenGroup("test.big");
    frame->RunCommand(407);
    QVERIFY(Items()->Empty());
    QCOMPARE(ReadStateLineText(*big), std::string("test.big Y 16000"));
    boxes.answer = nullptr;
  }

  void saveAndAppendTheArticleText() {
    frame->RunCommand(402);  // Unread all
    QCOMPARE(Items()->Count(), 16000);
    ClickRow(Items(), 0);
    const std::string path = dir.path().toStdString() + "/saved.txt";
    files.path = path;
    frame->RunCommand(509);  // loads the article first
    QVERIFY(News()->Viewing());
    std::vector<std::string> expected = *Viewer()->Lines();
    QCOMPARE(FileLines(path), expected);
    QCOMPARE(Settings.saveFilename, path);
    QCOMPARE(Settings.savePath, dir.path().toStdString() + "/*.txt");
    QVERIFY(!files.last.open);
    frame->RunCommand(510);
    const std::vector<std::string> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    QCOMPARE(FileLines(path), expected);
    files.path = dir.path().toStdString() + "/no/such/dir/x.txt";
    frame->RunCommand(509);
    QCOMPARE(boxes.shown.back(), std::string("Save article|Error saving to file"));
    frame->RunCommand(510);
    QCOMPARE(boxes.shown.back(), std::string("Append article|Error appending to file"));
    QTest::keyClick(Viewer(), Qt::Key_Escape);
  }

  // A group made now is offered by the next Subscribe (after Discard, which
  // makes it read NEWS.GRP again and ask the server for newer groups);
  // then a 3-part attachment posted into it is extracted.
  void newGroupsAreOfferedAndAPostedAttachmentExtracted() {
    group = "test.nwx" + std::to_string(::getpid());
    const std::string cmd = std::string(KESTREL_SOURCE_DIR) + "/scripts/servers newgroup " +
                            Env("KESTREL_INN_DIR").substr(0, Env("KESTREL_INN_DIR").rfind('/')) + " " +
                            group + " >/dev/null 2>&1";
    QCOMPARE(std::system(cmd.c_str()), 0);
    boxes.answer = [](const std::string& caption) {
      return caption == "Discard Unsubscribed Groups" ? Answer::Yes : Answer::Ok;
    };
    frame->RunCommand(303);
    QVERIFY(!Session().groupListLoaded);
    QCOMPARE(Groups()->Count(), 6);
    bool offered = false;
    WhenModal<SubscribeDialog>([&](SubscribeDialog* d) {
      const int row = d->UnsubscribedList()->FindLine(group);
      offered = row >= 0;
      if (offered) DoubleClickRow(d->UnsubscribedList(), row);
      QTimer::singleShot(50, d, [d] { d->accept(); });
    });
    frame->RunCommand(405);
    QVERIFY(offered);
    QTRY_VERIFY(std::find(boxes.shown.begin(), boxes.shown.end(), "Subscribe|There are new news-groups") !=
                boxes.shown.end());
    QVERIFY(Groups()->FindLine(group) >= 0);
    QCOMPARE(FileLines(mailDir + "NEWS.GRP")[0], std::to_string(TodayYymmdd()));
    boxes.answer = nullptr;

    // The engine posts a file long enough for three parts.
    const std::string source = dir.path().toStdString() + "/picture.gif";
    std::string bytes = RandomBytes(100000, 7);
    bytes.replace(0, 6, "GIF89a");  // a picture by its content: the desktop may open it
    WriteFileBytes(source, bytes);
    PostHeader header;
    header.newsgroups = group;
    header.subject = "a picture";
    QCOMPARE(PostArticle(header, "", source, Session()), std::string());
    const std::string script = dir.path().toStdString() + "/tool.sh";
    WriteFileBytes(script, "#!/bin/sh\necho hello\n");
    header.subject = "a script";
    QCOMPARE(PostArticle(header, "", script, Session()), std::string());

    // A reader connection that was open before the group was made can go
    // on seeing it empty (the server's own index caching); a new
    // connection (Reconnect) sees what it accepted.
    OpenGroup(group);
    if (Items()->Count() < 4) {
      frame->RunCommand(102);
      OpenGroup(group);
    }
    QCOMPARE(Items()->Count(), 4);
    std::vector<int> parts;
    int scriptRow = -1;
    for (int i = 0; i < 4; ++i) {
      const std::string subject(Session().summaries.At(i).Subject());
      if (subject.find("picture.gif") != std::string::npos) parts.push_back(i);
      if (subject.find("a script") != std::string::npos) scriptRow = i;  // short: sent inline
    }
    QCOMPARE(parts.size(), std::size_t(3));
    const std::string out = dir.path().toStdString() + "/out";
    ::mkdir(out.c_str(), 0700);
    std::string askedFrom;
    SetDirectoryChooser([&](const QString& caption, std::string& d) {
      askedFrom = d;
      d = out;
      return caption == "Extract article(s)";
    });
    // With no usable "extract-dir" the chooser starts in the user's
    // download directory (as user-dirs.dirs names it), never at home.
    const std::string home = dir.path().toStdString() + "/home";
    ::mkdir(home.c_str(), 0700);
    ::mkdir((home + "/.config").c_str(), 0700);
    WriteFileBytes(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    const QByteArray realHome = qgetenv("HOME");
    const QByteArray realConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    qunsetenv("XDG_CONFIG_HOME");
    Settings.extractDir = "/start/here";
    ClickRow(Items(), parts[0]);
    for (std::size_t k = 1; k < parts.size(); ++k) ClickRow(Items(), parts[k], Qt::ControlModifier);
    QCOMPARE(Items()->SelectedLines(), parts);
    frame->RunCommand(511);
    qputenv("HOME", realHome);
    if (!realConfig.isNull()) qputenv("XDG_CONFIG_HOME", realConfig);
    QCOMPARE(askedFrom, home + "/Fetched");
    QCOMPARE(Settings.extractDir, out);
    QCOMPARE(News()->StatusLine()->text().toStdString(), "Extracted " + out + "/picture.gif");
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QCOMPARE(ReadFileBytes(out + "/picture.gif"), bytes);
    QCOMPARE(opener.opened, std::vector<std::string>{out + "/picture.gif"});
    for (int i : parts) QVERIFY(StartsWith(Items()->Line(i), kReadMarker));
    QVERIFY(!News()->Viewing());

    // A script is written, never opened, never executable.
    ClickRow(Items(), scriptRow);
    QTest::keyClick(Items(), Qt::Key_Return);
    QTest::keyClick(Viewer(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(ReadFileBytes(out + "/tool.sh"), std::string("#!/bin/sh\necho hello\n"));
    QCOMPARE(opener.opened.size(), std::size_t(1));
    QCOMPARE(News()->StatusLine()->text().toStdString(),
             "Extracted " + out + "/tool.sh - not opened: not a document");
    struct stat st {};
    QCOMPARE(::stat((out + "/tool.sh").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0111, 0u);
    // In viewer mode the article is shown again with the display switches.
    QVERIFY(News()->Viewing());
    QVERIFY(!ViewerHasLine("Message-ID:"));
    QTest::keyClick(Viewer(), Qt::Key_Escape);
    // A directory that does not exist.
    SetDirectoryChooser([&](const QString&, std::string& d) {
      d = out + "/missing";
      return true;
    });
    frame->RunCommand(511);
    QCOMPARE(boxes.shown.back(), std::string("Extract article(s)|Directory does not exist"));
    SetDirectoryChooser(nullptr);
  }

  // The article commands whose windows live elsewhere, from the keys and
  // buttons of the news window, on the articles the engine posted above.
  void articleCommandsReachTheirWindows() {
    QVERIFY(!News()->Viewing());
    ClickRow(Items(), 0);
    QVERIFY(Session().articleText.Empty());
    // Print loads the article first; the heading stands in the viewer only
    // while it prints.
    PrinterObject printer;
    InstallPrinterHooks(&printer);
    const QString pdf = dir.path() + "/printed.pdf";
    std::string firstWhilePrinting;
    printer.SetDialogStep([&](QPrinter& p, int, QWidget*) {
      p.setOutputFormat(QPrinter::PdfFormat);
      p.setOutputFileName(pdf);
      firstWhilePrinting = Viewer()->Lines()->front();
      return true;
    });
    frame->RunCommand(107);
    InstallPrinterHooks(nullptr);
    const std::string heading =
        "Newsgroup: " + group + " Article: " + std::to_string(Session().summaries.At(0).number);
    QCOMPARE(firstWhilePrinting, heading);
    QVERIFY(Viewer()->Lines()->front() != heading);
    QVERIFY(QFileInfo(pdf).size() > 0);

    // Reply, follow-up and a new article open their composers in the frame.
    auto composers = [this] {
      std::vector<MessageComposer*> out;
      for (QMdiSubWindow* sub : frame->Mdi()->subWindowList())
        if (auto* c = qobject_cast<MessageComposer*>(sub->widget())) out.push_back(c);
      return out;
    };
    auto closeAll = [&] {
      for (QMdiSubWindow* sub : frame->Mdi()->subWindowList())
        if (qobject_cast<MessageComposer*>(sub->widget())) delete sub;
      frame->Mdi()->setActiveSubWindow(frame->NewsSubWindow());
      News()->FocusPane();
    };
    // No window manager hands the activation back after the abort dialog.
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QTRY_VERIFY(Viewer()->hasFocus());
    QTest::keyClick(Viewer(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(composers().size(), std::size_t(1));
    QCOMPARE(composers()[0]->GetVariant(), MessageComposer::Variant::Mail);
    QCOMPARE(composers()[0]->GetMailKind(), MailKind::Reply);
    closeAll();
    QTRY_VERIFY(Viewer()->hasFocus());
    // Reply to all: a reply too, from the key in the frame.
    QTest::keyClick(Viewer(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(composers().size(), std::size_t(1));
    QCOMPARE(composers()[0]->GetMailKind(), MailKind::Reply);
    closeAll();
    QTRY_VERIFY(Viewer()->hasFocus());
    QTest::keyClick(Viewer(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(composers().size(), std::size_t(1));
    QCOMPARE(composers()[0]->GetVariant(), MessageComposer::Variant::Post);
    QCOMPARE(composers()[0]->GetPostKind(), PostKind::FollowUp);
    QCOMPARE(composers()[0]->Field(101)->text().toStdString(), group);
    closeAll();
    News()->Button(kButtonPost)->click();
    QCOMPARE(composers().size(), std::size_t(1));
    QCOMPARE(composers()[0]->GetPostKind(), PostKind::NewArticle);
    closeAll();

    // Cancel: refused under another site although the user name matches,
    // then the own article is cancelled after the question.
    Settings.site = "elsewhere.test";
    frame->RunCommand(506);
    QCOMPARE(boxes.shown.back(), std::string("Cancel Article|Not allowed to cancel other peoples articles"));
    Settings.site = "kestrel.test";
    frame->RunCommand(506);
    QCOMPARE(boxes.shown.back(), std::string("Cancel Article|Do you wish to cancel the article"));
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());

    // Archive is the mail side's: the key and the button hand it this window
    // with the articles to use (the one on view while viewing).
    std::vector<std::vector<int>> archived;
    NewsWindowHooks().archive = [&](NewsWindow& w) {
      QCOMPARE(&w, News());
      archived.push_back(w.ArticlesToUse());
    };
    QTest::keyClick(Viewer(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(archived, (std::vector<std::vector<int>>{{0}}));
    QTest::keyClick(Viewer(), Qt::Key_Escape);
    ClickRow(Items(), 1);
    ClickRow(Items(), 2, Qt::ControlModifier);
    News()->Button(kButtonArchive)->click();
    QCOMPARE(archived.back(), (std::vector<int>{1, 2}));
    NewsWindowHooks().archive = nullptr;
  }

  // A follow-up sent from the viewer (Ctrl+F, Alt+S): the news window comes
  // back in front with the focus on the viewer, where Page Down and Escape
  // act at once; Window > Mail and back give the focus by the same rule.
  void followUpSentGivesTheViewerTheFocus() {
    OpenGroup(group);
    frame->RunCommand(402);  // Unread all
    QVERIFY(Items()->Count() > 0);
    QTRY_VERIFY(Items()->hasFocus());
    QTest::keyClick(Items(), Qt::Key_Return);
    QVERIFY(News()->Viewing());
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QTRY_VERIFY(Viewer()->hasFocus());
    QTest::keyClick(Viewer(), Qt::Key_F, Qt::ControlModifier);
    QPointer<MessageComposer> follow = qobject_cast<MessageComposer*>(frame->Mdi()->currentSubWindow()->widget());
    QVERIFY(follow);
    QCOMPARE(follow->GetPostKind(), PostKind::FollowUp);
    follow->Body()->setFocus();
    QTest::keyClick(follow->Body(), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!follow);
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Viewer()));
    const int row = Items()->SelectedLine();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!News()->Viewing());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Items()));
    QCOMPARE(Items()->SelectedLine(), row);

    // Window > Mail, then Window > News, from the menu as the user does.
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
    QTest::keyClick(Items(), Qt::Key_Return);
    QTRY_VERIFY(Viewer()->hasFocus());
    window("Mail");
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->MailSubWindow());
    window("News");
    QCOMPARE(frame->Mdi()->currentSubWindow(), frame->NewsSubWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Viewer()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!News()->Viewing());
  }

  // File -> Exit writes exactly what was read; the next start finds it.
  void readStateSurvivesExitAndStart() {
    // Two articles read in test.small after a fresh "Unread all".
    OpenGroup("test.small");
    frame->RunCommand(402);
    QCOMPARE(Items()->Count(), 40);
    ClickRow(Items(), 0);
    QTest::keyClick(Items(), Qt::Key_Return);
    QTest::keyClick(Viewer(), Qt::Key_F8);
    QTest::keyClick(Viewer(), Qt::Key_Escape);
    const std::string big = ReadStateLineText(*Session().allGroups.Find("test.big"));
    Exit();
    const std::vector<std::string> ini = FileLines(mailDir + "NEWS.INI");
    auto lineOf = [&](const std::string& name) {
      for (const std::string& l : ini)
        if (StartsWith(l, name + " ")) return l;
      return std::string("(none)");
    };
    QCOMPARE(lineOf("test.small"), std::string("test.small Y 40 3-40"));
    QCOMPARE(lineOf("test.other"), std::string("test.other Y 1600"));
    QCOMPARE(lineOf("test.big"), big);
    QVERIFY(StartsWith(lineOf(group), group + " Y "));

    Start();
    QCOMPARE(Groups()->Count(), 7);
    QCOMPARE(SelectedGroup(), std::string("alt.hier1.group001"));
    OpenGroup("test.small");
    QCOMPARE(Items()->Count(), 38);
    QVERIFY(Session().currentGroup->IsRead(1) && Session().currentGroup->IsRead(2));
  }

  void zapIsKeptAcrossAStart() {
    boxes.answer = [](const std::string& caption) { return caption == "Zap Groups" ? Answer::Yes : Answer::Cancel; };
    frame->RunCommand(301);
    QVERIFY(Groups()->Empty());
    QVERIFY(Items()->Empty());
    QVERIFY(!Session().currentGroup);
    boxes.answer = nullptr;
    Exit();
    for (const std::string& l : FileLines(mailDir + "NEWS.INI")) QVERIFY2(l.find(" Y ") == std::string::npos, l.c_str());
    Start();
    QVERIFY(Groups()->Empty());
    QVERIFY(errors.empty());
  }

 private:
  std::string SelectedGroup() const { return Groups()->Line(Groups()->SelectedLine()); }

  QTemporaryDir dir;
  std::string mailDir;
  std::string host;
  std::string group;
  MainWindow* frame = nullptr;
  Boxes boxes;
  PickFile files;
  RecordOpen opener;
  std::vector<std::string> errors;
};

QTEST_MAIN(NewsWindowTest)
#include "news_window_test.moc"
