// The news article list as threads, with score rules and the filter line,
// driven as a user drives it inside the real frame against the harness's
// INN: the tree of test.big with its folds and thread commands, a deep
// thread with a lost middle article and a chain of References longer than
// an overview field, rules that hide, mark read, highlight and expire, a
// malformed rules file, and the filter over subject and author.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/mainwindow_qt.h"
#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "net/lineconnection.h"
#include "news/newswindow_qt.h"
#include "news/score.h"
#include "news/subscribedialog_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/busywindow_qt.h"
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

void ClickRow(ListPane* pane, int row) {
  QVERIFY2(row >= 0 && row < pane->Count(), "row on the pane");
  const QModelIndex i = pane->model()->index(row, 0);
  pane->scrollTo(i);
  QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->visualRect(i).center());
}

void DoubleClickRow(ListPane* pane, int row) {
  QVERIFY2(row >= 0 && row < pane->Count(), "row on the pane");
  const QModelIndex i = pane->model()->index(row, 0);
  pane->scrollTo(i);
  QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, pane->visualRect(i).center());
}

// The line's subject part, as the default format shows it (after the
// author and the count of lines).
std::string Text(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

}  // namespace

class NewsListTest : public QObject {
  Q_OBJECT

  NewsWindow* News() const { return static_cast<NewsWindow*>(frame->NewsWindow()); }
  ListPane* Groups() const { return News()->Groups(); }
  ListPane* Items() const { return News()->Items(); }
  NntpSession& Session() const { return News()->Session(); }

  void OpenGroup(const std::string& name) {
    const int row = Groups()->FindLine(name);
    QVERIFY2(row >= 0, name.c_str());
    ClickRow(Groups(), row);
    QTest::keyClick(Groups(), Qt::Key_Return);
    Items()->setFocus();
  }

  // The summary of a row and the row of an article number (-1: none).
  const ArticleSummary& At(int row) const {
    return Session().summaries.At(static_cast<std::size_t>(News()->SummaryOfRow(row)));
  }
  int RowOfNumber(int number) const {
    for (int r = 0; r < Items()->Count(); ++r)
      if (At(r).number == number) return r;
    return -1;
  }
  int CurrentNumber() const {
    const int row = Items()->SelectedLine();
    return row < 0 ? -1 : At(row).number;
  }
  // Rows whose subject holds the run's tag, as "depth subject".
  std::vector<std::string> TaggedRows() const {
    std::vector<std::string> out;
    for (int r = 0; r < Items()->Count(); ++r) {
      const std::string subject(At(r).Subject());
      if (subject.find(tag) != std::string::npos)
        out.push_back(std::to_string(News()->Rows().Depth(r)) + " " + subject.substr(0, subject.find(' ')));
    }
    return out;
  }
  int RowOfSubjectStart(const std::string& start) const {
    for (int r = 0; r < Items()->Count(); ++r)
      if (std::string(At(r).Subject()).rfind(start, 0) == 0) return r;
    return -1;
  }

  void Post(const std::string& subject, const std::string& id, const std::string& refs,
            const std::string& from = "Tree Tester <tree@kestrel.test>") {
    QCOMPARE(ReplyCode(Command(*poster, "POST")), 340);
    std::vector<std::string> lines = {"From: " + from, "Newsgroups: test.post", "Subject: " + subject,
                                      "Message-ID: " + id};
    // Folded, one id a line: the server refuses long header lines.
    for (std::size_t at = 0, first = 1; at < refs.size(); first = 0) {
      std::size_t end = refs.find(' ', at);
      if (end == std::string::npos) end = refs.size();
      lines.push_back((first ? "References: " : " ") + refs.substr(at, end - at));
      at = end + 1;
    }
    lines.push_back("");
    lines.push_back("Body of " + subject);
    for (const std::string& l : lines) QVERIFY(poster->WriteLine(l));
    const std::string reply = Command(*poster, ".");
    QVERIFY2(ReplyCode(reply) == 240, reply.c_str());
  }
  std::string Id(const std::string& name) const { return "<" + name + "." + tag + "@kestrel.test>"; }

  void WriteRules(const std::string& text) { WriteFileBytes(mailDir + kScoreFileName, text); }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    mailDir = dir.path().toStdString() + "/mail/";
    ::mkdir(mailDir.c_str(), 0700);
    host = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    tag = "nl" + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr));
    ResetSettings();
    InstallViewerFontHooks();
    SetPrompter(&boxes);
    SetErrorBox([this](const QString& t) { errors.push_back(t.toStdString()); });

    LoadSettings({"-maildir=" + mailDir, "-nntp-host=" + host}, {});
    Settings.user = "tester";
    Settings.site = "kestrel.test";
    // The articles of this run, posted before the window first opens test.post.
    poster = new LineConnection;
    NntpSession session(*poster);
    std::string failure;
    QVERIFY2(session.Connect(failure), failure.c_str());
    // A deep thread whose middle article (c) never arrived, two answers of
    // an article that is gone, and a chain of 30 whose References grow past
    // what one overview field keeps.
    Post("T-root-" + tag, Id("root"), "");
    Post("Re:T-a-" + tag, Id("a"), Id("root"));
    Post("Re:T-b-" + tag, Id("b"), Id("root") + " " + Id("a"));
    Post("Re:T-d-" + tag, Id("d"), Id("root") + " " + Id("a") + " " + Id("b") + " " + Id("c"));
    Post("Re:T-e-" + tag, Id("e"), Id("root") + " " + Id("a") + " " + Id("b") + " " + Id("c") + " " + Id("d"));
    Post("Re:G-f-" + tag, Id("f"), Id("gone"));
    Post("Re:G-g-" + tag, Id("g"), Id("gone"));
    std::string chain;
    for (int i = 0; i < 30; ++i) {
      Post("C-" + std::to_string(i) + "-" + tag, Id("chain" + std::to_string(i)), chain);
      chain += (chain.empty() ? "" : " ") + Id("chain" + std::to_string(i));
    }
    // For the rules and the filter.
    Post("S-spam-" + tag + " buy now", Id("spam"), "");
    Post("S-watched-" + tag, Id("watched"), "", "Watched One <watched." + tag + "@kestrel.test>");
    Post("S-expired-" + tag, Id("expired"), "");
    Post("U-Grüße aus KÖLN " + tag, Id("utf8"), "");
    Command(*poster, "QUIT");
    poster->Close();
  }

  void cleanupTestCase() {
    delete frame;
    delete poster;
    SetPrompter(nullptr);
  }

  // The first start subscribes test.big and test.post.
  void start() {
    WhenModal<SubscribeDialog>([&](SubscribeDialog* d) {
      ClickRow(d->TopLevelList(), d->TopLevelList()->FindLine("test"));
      for (const char* name : {"test.big", "test.post"})
        DoubleClickRow(d->UnsubscribedList(), d->UnsubscribedList()->FindLine(name));
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    frame = new MainWindow;
    QSignalSpy started(frame, &MainWindow::StartupFinished);
    frame->ShowFirst();
    QVERIFY(started.wait(60000));
    QVERIFY(News());
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QVERIFY(frame->ActionFor(kCmdThreadTree)->isCheckable());
  }

  // test.big's 3,200 threads of five (each answer under the one before),
  // 50 long subjects on their own: the tree, its folds by keys and menu.
  void treeOfTestBigFoldsAndUnfolds() {
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 16000);
    QVERIFY(!News()->Rows().tree);
    // "-" is type-ahead outside the tree.
    QTest::keyClick(Items(), Qt::Key_Minus);
    QCOMPARE(Items()->Count(), 16000);

    auto enabled = [this](int command) {
      for (QAction* top : frame->menuBar()->actions())
        if (top->menu()) emit top->menu()->aboutToShow();
      return frame->ActionFor(command)->isEnabled();
    };
    QVERIFY(!enabled(kCmdFoldAll));  // nothing to fold in the flat list
    frame->ActionFor(kCmdThreadTree)->trigger();
    QVERIFY(frame->ActionFor(kCmdThreadTree)->isChecked());
    QVERIFY(enabled(kCmdFoldAll));
    QCOMPARE(Items()->Count(), 16000);
    QVERIFY2(Text(Items()->Line(0)).rfind("[-] Topic 1", 0) == 0, Items()->Line(0).c_str());
    QCOMPARE(At(4).number, 5);
    QCOMPARE(News()->Rows().Depth(4), 4);
    QVERIFY(Text(Items()->Line(4)).rfind("        Re: Topic 1", 0) == 0);
    QCOMPARE(At(5).number, 6);  // Topic 2 after the whole of thread 1

    // "-" folds the current row's thread; "+" opens it again.
    Items()->SelectLine(2);
    QTest::keyClick(Items(), Qt::Key_Minus);
    QCOMPARE(Items()->Count(), 15996);
    QCOMPARE(CurrentNumber(), 1);
    QVERIFY(Text(Items()->Line(0)).rfind("[+4] Topic 1", 0) == 0);
    QTest::keyClick(Items(), Qt::Key_Plus);
    QCOMPARE(Items()->Count(), 16000);

    // Left folds an open row with answers, then goes to the article answered;
    // Right opens a folded row, then goes to the first answer.
    Items()->SelectLine(1);
    QTest::keyClick(Items(), Qt::Key_Left);
    QCOMPARE(Items()->Count(), 15997);
    QVERIFY(Text(Items()->Line(1)).rfind("  [+3] Re: Topic 1", 0) == 0);
    QTest::keyClick(Items(), Qt::Key_Left);
    QCOMPARE(CurrentNumber(), 1);
    QTest::keyClick(Items(), Qt::Key_Right);
    QCOMPARE(CurrentNumber(), 2);
    QTest::keyClick(Items(), Qt::Key_Right);
    QCOMPARE(Items()->Count(), 16000);
    QCOMPARE(CurrentNumber(), 2);

    frame->ActionFor(kCmdFoldAll)->trigger();
    QCOMPARE(Items()->Count(), 3250);
    QCOMPARE(CurrentNumber(), 1);  // the top of the thread it was in
    const int longRow = RowOfSubjectStart("Long subject 1:");
    QVERIFY(longRow > 0);
    QVERIFY(Text(Items()->Line(longRow)).rfind("Long subject 1:", 0) == 0);  // nothing to fold
    QVERIFY(Text(Items()->Line(RowOfNumber(156))).rfind("[+3] Topic 32", 0) == 0);  // 160 is not in it
    frame->ActionFor(kCmdUnfoldAll)->trigger();
    QCOMPARE(Items()->Count(), 16000);
  }

  // Mark thread read, next and previous unread thread (into a folded one).
  void threadCommandsWalkTheUnreadThreads() {
    Items()->SelectLine(RowOfNumber(3));
    frame->RunCommand(kCmdMarkThreadRead);
    for (int n = 1; n <= 5; ++n) QVERIFY(Session().IsSummaryRead(News()->SummaryOfRow(RowOfNumber(n))));
    QVERIFY(!Session().IsSummaryRead(News()->SummaryOfRow(RowOfNumber(6))));
    QVERIFY(Items()->Line(RowOfNumber(4)).rfind(kReadMarker, 0) == 0);
    Items()->SelectLine(RowOfNumber(6));
    frame->RunCommand(kCmdMarkThreadRead);
    // Threads 3 and 4: 11 and 16 read by hand, 4 is then folded.
    Session().MarkWithXref(News()->SummaryOfRow(RowOfNumber(11)), true, "(none)");
    Session().MarkWithXref(News()->SummaryOfRow(RowOfNumber(16)), true, "(none)");
    Items()->SelectLine(RowOfNumber(1));
    QTest::keyClick(Items(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(CurrentNumber(), 12);  // thread 2 is read, 11 too
    Items()->SelectLine(RowOfNumber(16));
    QTest::keyClick(Items(), Qt::Key_Minus);
    QCOMPARE(Items()->Count(), 15996);
    Items()->SelectLine(RowOfNumber(12));
    QTest::keyClick(Items(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(CurrentNumber(), 17);  // inside the folded thread, opened for it
    QCOMPARE(Items()->Count(), 16000);
    QTest::keyClick(Items(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(CurrentNumber(), 12);
    QTest::keyClick(Items(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(CurrentNumber(), 12);  // threads 1 and 2 are read: nothing before
    // Both also work in the flat list, by threads.
    frame->ActionFor(kCmdThreadTree)->trigger();
    QVERIFY(!News()->Rows().tree);
    QCOMPARE(CurrentNumber(), 12);
    QTest::keyClick(Items(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(CurrentNumber(), 17);
  }

  // The filter line narrows the whole list as the user types, by subject or
  // author and ignoring case; Escape gives the list back.
  void filterLineNarrowsTheList() {
    QLineEdit* filter = News()->FilterLine();
    QVERIFY(filter->isHidden());
    QCOMPARE(filter->accessibleName(), QString("Filter"));
    Items()->SelectLine(RowOfNumber(614));
    QTest::keyClick(Items(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(filter->isVisible());
    QVERIFY(filter->hasFocus());
    QVERIFY(filter->geometry().bottom() < Items()->geometry().top());
    QTest::keyClicks(filter, "topic 123");
    QTRY_COMPARE(Items()->Count(), 55);  // topic 123 and 1230 to 1239
    QCOMPARE(CurrentNumber(), 614);  // still on the article it was on
    QTest::keyClicks(filter, "4");
    QTRY_COMPARE(Items()->Count(), 5);
    QCOMPARE(At(0).number, 6166);
    filter->clear();
    QTest::keyClicks(filter, "ALICE");
    QTRY_COMPARE(Items()->Count(), 1600);  // every tenth article's author
    QTest::keyClicks(filter, "zzz");
    QTRY_COMPARE(Items()->Count(), 0);
    QTest::keyClick(filter, Qt::Key_Escape);
    QVERIFY(filter->isHidden());
    QCOMPARE(filter->text(), QString());
    QCOMPARE(Items()->Count(), 16000);
    QVERIFY(Items()->hasFocus());
  }

  // Binaries as files over a folded tree: none of test.big's articles is a
  // part, so every summary has its own line, each row standing for its
  // summary and Enter opening it; back from the mode the folded tree is
  // there again on the thread of the article read.
  void binariesOverTheFoldedTreeAndBack() {
    frame->ActionFor(kCmdThreadTree)->trigger();
    QVERIFY(News()->Rows().tree);
    frame->ActionFor(kCmdFoldAll)->trigger();
    QCOMPARE(Items()->Count(), 3250);
    frame->ActionFor(kCmdBinariesAsFiles)->trigger();
    QVERIFY(News()->BinariesAsFiles());
    QCOMPARE(Items()->Count(), 16000);
    for (int row : {0, 1, 4999, 15999}) {
      const int summary = News()->SummaryOfRow(row);
      QVERIFY(summary >= 0);
      QCOMPARE(News()->RowOfSummary(summary), row);
    }
    Items()->setFocus();
    Items()->SelectLine(7);
    const std::int32_t number = At(7).number;
    QTest::keyClick(Items(), Qt::Key_Return);
    QTRY_VERIFY(News()->Viewing());
    QVERIFY(Session().currentSummary);
    QCOMPARE(Session().currentSummary->number, number);
    frame->ActionFor(kCmdBinariesAsFiles)->trigger();
    QVERIFY(!News()->BinariesAsFiles());
    QCOMPARE(Items()->Count(), 3250);
    QCOMPARE(CurrentNumber(), (number - 1) / 5 * 5 + 1);  // the top of its thread of five
    frame->ActionFor(kCmdUnfoldAll)->trigger();
    QCOMPARE(Items()->Count(), 16000);
    frame->ActionFor(kCmdThreadTree)->trigger();
    QVERIFY(!News()->Rows().tree);
  }

  // test.post: the deep thread with its lost middle article, the answers of
  // a lost article side by side, the chain of 30 under each other.
  void deepBrokenThreadInTheTree() {
    OpenGroup("test.post");
    frame->ActionFor(kCmdThreadTree)->trigger();
    const std::vector<std::string> rows = TaggedRows();
    auto at = [&](const std::string& start) {
      for (const std::string& r : rows)
        if (r.find(" " + start) != std::string::npos) return r.substr(0, r.find(' '));
      return std::string("none");
    };
    QCOMPARE(at("T-root-"), std::string("0"));
    QCOMPARE(at("Re:T-a-"), std::string("1"));
    QCOMPARE(at("Re:T-b-"), std::string("2"));
    QCOMPARE(at("Re:T-d-"), std::string("3"));  // under b, over the lost c
    QCOMPARE(at("Re:T-e-"), std::string("4"));
    QCOMPARE(at("Re:G-f-"), std::string("1"));  // under the lost article they answer
    QCOMPARE(at("Re:G-g-"), std::string("1"));
    QCOMPARE(at("C-29-"), std::string("29"));
    // Folding the chain's top hides 29 articles.
    const int top = RowOfSubjectStart("C-0-" + tag);
    QVERIFY(top >= 0);
    Items()->SelectLine(top + 5);
    QTest::keyClick(Items(), Qt::Key_Minus);
    QVERIFY2(Text(Items()->Line(Items()->SelectedLine())).rfind("[+29] C-0-", 0) == 0,
             Items()->Line(Items()->SelectedLine()).c_str());
    frame->ActionFor(kCmdThreadTree)->trigger();
  }

  // Rules read at the group's open: below the hide threshold an article is
  // not listed, above the highlight threshold it is drawn in bold, an
  // expired rule counts for nothing, "markread" lists and marks instead.
  void scoreRulesHideHighlightAndExpire() {
    WriteRules("# rules of the test\nhide -500\nhighlight 50\n"
               "-1000 subject contains \"S-spam-" + tag + "\"\n"
               "+100 from contains \"watched." + tag + "@\"\n"
               "-1000 subject contains \"S-expired-" + tag + "\" expires 2020-01-01\n"
               "-1000 subject contains \"S-watched-\" in other.group\n");
    OpenGroup("test.post");
    QCOMPARE(RowOfSubjectStart("S-spam-" + tag), -1);
    const int watched = RowOfSubjectStart("S-watched-" + tag);
    const int expired = RowOfSubjectStart("S-expired-" + tag);
    QVERIFY(watched >= 0 && expired >= 0);
    QVERIFY(Items()->Emphasized(watched));
    QVERIFY(!Items()->Emphasized(expired));
    QVERIFY(!Session().IsSummaryRead(News()->SummaryOfRow(expired)));
    // Opened again, from the header cache: the same.
    OpenGroup("test.post");
    QCOMPARE(RowOfSubjectStart("S-spam-" + tag), -1);
    QVERIFY(Items()->Emphasized(RowOfSubjectStart("S-watched-" + tag)));

    WriteRules("markread -500\n-1000 subject contains \"S-spam-" + tag + "\"\n");
    OpenGroup("test.post");
    const int spam = RowOfSubjectStart("S-spam-" + tag);
    QVERIFY(spam >= 0);
    QVERIFY(Session().IsSummaryRead(News()->SummaryOfRow(spam)));
    QVERIFY(Items()->Line(spam).rfind(kReadMarker, 0) == 0);
    QVERIFY(!Items()->Emphasized(RowOfSubjectStart("S-watched-" + tag)));
    QVERIFY(errors.empty());
  }

  // A rules file with lines that cannot be read: each named by its number on
  // the status line, the good rules still count, the file left as it was.
  void malformedRulesAreNamedByLine() {
    const std::string rules = "hide -500\nnonsense here\n-1000 subject contains \"U-Gr\"\n"
                              "-5 lines above many\n";
    WriteRules(rules);
    OpenGroup("test.post");
    const QString status = News()->StatusLine()->text();
    QVERIFY2(status.startsWith("SCORE.TXT: line 2:"), qPrintable(status));
    QVERIFY2(status.contains("line 4:"), qPrintable(status));
    QCOMPARE(RowOfSubjectStart("U-Gr"), -1);
    QCOMPARE(ReadFileBytes(mailDir + kScoreFileName), rules);
    ::unlink((mailDir + kScoreFileName).c_str());
    OpenGroup("test.post");
    QVERIFY(RowOfSubjectStart("U-Gr") >= 0);
    // The filter ignores case beyond ASCII.
    QTest::keyClick(Items(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    // Other tests post into test.post too: the run's tag makes it this one.
    News()->FilterLine()->insert(QString::fromUtf8("grüße aus köln ") + QString::fromStdString(tag));
    QTRY_COMPARE(Items()->Count(), 1);
    QTest::keyClick(News()->FilterLine(), Qt::Key_Escape);
  }

 private:
  QTemporaryDir dir;
  std::string mailDir, host, tag;
  MainWindow* frame = nullptr;
  LineConnection* poster = nullptr;
  Boxes boxes;
  std::vector<std::string> errors;
};

QTEST_MAIN(NewsListTest)
#include "news_list_test.moc"
