// The news window's exchange with other readers' files against the
// harness's INN: the read state exported as a .newsrc and imported back,
// a .newsrc written by another reader, and the score rules the Article menu
// appends to the rules file.
#include <QAction>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/mainwindow_qt.h"
#include "base/choosefile.h"
#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "news/newswindow_qt.h"
#include "news/score.h"
#include "news/scorefile.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/articleviewer_qt.h"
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
  std::string Last() const { return shown.empty() ? std::string() : shown.back(); }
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

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

class NewsExchangeTest : public QObject {
  Q_OBJECT

  NewsWindow* News() const { return static_cast<NewsWindow*>(frame->NewsWindow()); }
  ListPane* Groups() const { return News()->Groups(); }
  ListPane* Items() const { return News()->Items(); }
  NntpSession& Session() const { return News()->Session(); }
  NewsGroup* Group(const std::string& name) const { return Session().allGroups.Find(name); }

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
  }

  void Exit() {
    frame->ActionFor(kCmdExit)->trigger();
    QTRY_VERIFY(!frame->isVisible());
    delete frame;
    frame = nullptr;
  }

  void OpenGroup(const std::string& name) {
    const int row = Groups()->FindLine(name);
    QVERIFY2(row >= 0, name.c_str());
    Groups()->setFocus();
    Groups()->SelectLine(row);
    QTest::keyClick(Groups(), Qt::Key_Return);
    QTRY_VERIFY(Items()->hasFocus());
  }

  void Command(int command) {
    QAction* item = frame->ActionFor(command);
    QVERIFY(item);
    item->trigger();
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    mailDir = dir.path().toStdString() + "/mail/";
    ::mkdir(mailDir.c_str(), 0700);
    home = dir.path().toStdString() + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    host = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    ResetSettings();
    InstallViewerFontHooks();
    SetPrompter(&boxes);
    SetFileChooser(&files);
    SetErrorBox([this](const QString& t) { errors.push_back(t.toStdString()); });
  }

  void cleanupTestCase() {
    delete frame;
    SetPrompter(nullptr);
    SetFileChooser(nullptr);
  }

  // Export, change the marks and the subscriptions, import: all is back,
  // in the store, the group list, the counts and NEWS.INI.
  void newsrcRoundTripThroughTheWindow() {
    Start("test.other Y 100\r\ntest.small Y 10 3-4\r\ntest.empty N 7\r\n");
    const std::string path = home + "/.newsrc";
    files.path = path;
    Command(kCmdExportNewsrc);
    // Offered in the home directory, with the question before a file is replaced.
    QCOMPARE(QString::fromStdString(files.last.directory + files.last.proposedName), QString::fromStdString(path));
    QVERIFY(!files.last.open);
    QVERIFY(files.last.confirmOverwrite);
    QCOMPARE(QString::fromStdString(ReadFileBytes(path)),
             QString("test.empty! 1-7\ntest.other: 1-100\ntest.small: 1-2,5-10\n"));
    struct stat st {};
    QCOMPARE(::stat(path.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    // Other marks: test.small read through, test.other unsubscribed.
    OpenGroup("test.small");
    Command(kCmdReadAll);
    QCOMPARE(Items()->Count(), 0);
    Groups()->SelectLine(Groups()->FindLine("test.other"));
    Command(kCmdUnsubscribe);
    QCOMPARE(Groups()->FindLine("test.other"), -1);

    Command(kCmdImportNewsrc);
    QVERIFY(files.last.open);
    QVERIFY2(Contains(boxes.Last(), "Import .newsrc|Read state of 3 groups taken from " + path), boxes.Last().c_str());
    QVERIFY(Groups()->FindLine("test.other") >= 0);
    QVERIFY(Group("test.other")->subscribed);
    QVERIFY(!Group("test.empty")->subscribed);
    NewsGroup* small = Group("test.small");
    QVERIFY(small->IsRead(2) && !small->IsRead(3) && !small->IsRead(4) && small->IsRead(10));
    QCOMPARE(UnreadCountText(*small), std::string("32"));
    // The group on show lists its unread articles again.
    QCOMPARE(Groups()->Line(Groups()->SelectedLine()), std::string("test.small"));
    News()->ScanStep();
    QCOMPARE(Items()->Count(), 32);
    QVERIFY(errors.empty());
    Exit();
    QVERIFY(Contains(ReadFileBytes(mailDir + "NEWS.INI"), "test.other Y 100"));
  }

  // A file as other readers write it: "!" for an unsubscribed group,
  // ranges in any order, a subscribed group not known yet (taken), an
  // unknown unsubscribed one (passed over), a group named twice (its last
  // line counts, once), and lines that are no group line (named, nothing
  // else changes).
  void newsrcOfAnotherReader() {
    Start("test.small Y 40\r\ntest.other Y 100\r\n");
    const std::string path = home + "/other.newsrc";
    WriteFileBytes(path,
                   "options -n all !alt.*\n"
                   "test.small: 1-5\n"
                   "test.small: 30-40, 1-20\n"
                   "test.other! 1-1600\n"
                   "test.big: 1-15995\n"
                   "no.such.group! 1-5\n"
                   "a line without a mark\n"
                   "test.bad: 9-3\n");
    files.path = path;
    Command(kCmdImportNewsrc);
    const std::string report = boxes.Last();
    QVERIFY2(Contains(report, "Read state of 3 groups taken"), report.c_str());
    QVERIFY2(Contains(report, "Lines passed over (no group line): 7 8"), report.c_str());
    QVERIFY2(Contains(report, "not subscribed): 1"), report.c_str());
    QVERIFY(!Group("test.other")->subscribed);
    QCOMPARE(Groups()->FindLine("test.other"), -1);
    QVERIFY(Group("test.big") && Group("test.big")->subscribed);
    QVERIFY(!Group("no.such.group"));
    QVERIFY(!Group("test.bad"));
    NewsGroup* small = Group("test.small");
    QVERIFY(small->IsRead(20) && !small->IsRead(21) && !small->IsRead(29) && small->IsRead(30));
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 5);
    QCOMPARE(Session().summaries.At(0).number, 15996);
    // A file that is not there: said so, nothing changed.
    files.path = home + "/missing";
    Command(kCmdImportNewsrc);
    QVERIFY2(Contains(boxes.Last(), "Unable to read " + home + "/missing"), boxes.Last().c_str());
    QVERIFY(Group("test.big")->subscribed);
    Exit();
  }

  // The verdicts the rules file gives the listed articles of the open
  // group, by article number, read from their overview as the scan sees it.
  std::map<int, ScoreVerdict> Verdicts() {
    std::vector<ScoreRules::Problem> problems;
    const ScoreRules rules = ScoreRules::Parse(ReadFileBytes(mailDir + kScoreFileName), problems)
                                 .ForGroup(Session().currentGroup->name, std::time(nullptr));
    [&] { QVERIFY(problems.empty()); }();
    std::map<int, ScoreVerdict> out;
    for (int i = 0; i < static_cast<int>(Session().summaries.Count()); ++i) {
      RuleArticle a;
      if (!RuleArticleOf(Session(), i, a)) continue;
      ScoredArticle scored;
      scored.subject = a.subject;
      scored.from = a.from;
      scored.messageId = a.messageId;
      scored.references = a.references;
      const ScoreVerdict v = rules.Judge(rules.Score(scored, std::time(nullptr)));
      if (v != ScoreVerdict::kPlain) out[Session().summaries.At(static_cast<std::size_t>(i)).number] = v;
    }
    return out;
  }

  // Each of the Article menu's rules on a reply of test.big: the lines are
  // appended to SCORE.TXT (the user's own lines kept, a missing final line
  // feed supplied, the file made owner-only), the group is scanned again,
  // and the rules read from the file judge just the articles meant: the
  // author's two (the seed repeats a From every 60 articles), the thread's
  // five (15881 to 15885, "Topic 3177").
  void windowRulesAreAppendedAndMatchWhatTheyName() {
    const std::string rulesPath = mailDir + kScoreFileName;
    Start("test.big Y 15880\r\n");
    OpenGroup("test.big");
    QCOMPARE(Items()->Count(), 120);
    const struct {
      int command;
      const char* line;
      std::set<int> judged;
      ScoreVerdict verdict;
    } cases[] = {
        {kCmdKillAuthor, "-9999 from is \"", {15883, 15943}, ScoreVerdict::kHidden},
        {kCmdKillThread, "-9999 references contains \"<big.15881@seed.kestrel.test>\"",
         {15881, 15882, 15883, 15884, 15885}, ScoreVerdict::kHidden},
        {kCmdWatchThread, "+200 message-id is \"<big.15881@seed.kestrel.test>\"",
         {15881, 15882, 15883, 15884, 15885}, ScoreVerdict::kHighlighted},
        {kCmdIgnoreSubject, "-9999 subject contains \"Topic 3177\"", {15881, 15882, 15883, 15884, 15885},
         ScoreVerdict::kHidden},
    };
    for (const auto& c : cases) {
      const std::string own = "# my own rules\nhighlight 100";  // no final line feed
      WriteFileBytes(rulesPath, own);
      ::chmod(rulesPath.c_str(), 0644);
      // The group again with the user's own rules only: the rule of the
      // case before hid some of its articles.
      OpenGroup("test.big");
      const int row = [&] {
        for (std::size_t i = 0; i < Session().summaries.Count(); ++i)
          if (Session().summaries.At(i).number == 15883) return News()->RowOfSummary(static_cast<int>(i));
        return -1;
      }();
      QVERIFY(row >= 0);
      Items()->setFocus();
      Items()->SelectLine(row);
      News()->SelectItem();
      Command(c.command);
      if (c.verdict == ScoreVerdict::kHighlighted) {
        // Still listed after the scan that applied the rule: still selected.
        const int selected = News()->SummaryOfRow(Items()->SelectedLine());
        QVERIFY(selected >= 0);
        QCOMPARE(Session().summaries.At(static_cast<std::size_t>(selected)).number, 15883);
      }
      const std::string file = ReadFileBytes(rulesPath);
      QVERIFY2(file.rfind(own + "\n", 0) == 0, file.c_str());
      QVERIFY2(Contains(file, c.line), file.c_str());
      struct stat st {};
      QCOMPARE(::stat(rulesPath.c_str(), &st), 0);
      QCOMPARE(st.st_mode & 0777, 0600u);
      QVERIFY2(Contains(News()->StatusLine()->text().toStdString(), "Added to SCORE.TXT: "),
               qPrintable(News()->StatusLine()->text()));
      const std::map<int, ScoreVerdict> verdicts = Verdicts();
      std::set<int> judged;
      for (const auto& [number, verdict] : verdicts) {
        QVERIFY(verdict == c.verdict);
        judged.insert(number);
      }
      QCOMPARE(judged, c.judged);
    }
    Exit();
  }

  // A score file in the block layout of other readers: its rules appended
  // under a comment that names it, the blocks it cannot take named by line.
  void importScoreFileAppendsAndNamesProblems() {
    const std::string rulesPath = mailDir + kScoreFileName;
    WriteFileBytes(rulesPath, "# mine\n");
    Start("test.small Y 30\r\n");
    const std::string from = home + "/News/Score";
    ::mkdir((home + "/News").c_str(), 0700);
    WriteFileBytes(from,
                   "[test.*]\n"
                   "Score: -100\n"
                   "  Subject: Small article 3[1-3]\n"
                   "Score: 50\n"
                   "  From: nobody\n"
                   "  Subject: both\n");
    files.path = from;
    Command(kCmdImportScoreFile);
    const std::string box = boxes.Last();
    QVERIFY2(Contains(box, "Import score file|1 rule imported from " + from + " into SCORE.TXT."), box.c_str());
    QVERIFY2(Contains(box, "Not imported:\n  line 4: "), box.c_str());
    const std::string file = ReadFileBytes(rulesPath);
    QVERIFY2(file.rfind("# mine\n# imported from " + from + "\n-100 subject matches ", 0) == 0, file.c_str());
    QCOMPARE(Count(file, "\n"), 3);
    // A file that is not there: said so, the rules file as it was.
    files.path = home + "/missing";
    Command(kCmdImportScoreFile);
    QVERIFY2(Contains(boxes.Last(), "Unable to read " + home + "/missing"), boxes.Last().c_str());
    QCOMPARE(ReadFileBytes(rulesPath), file);
    Exit();
  }

 private:
  QTemporaryDir dir;
  std::string mailDir, home, host;
  Boxes boxes;
  PickFile files;
  std::vector<std::string> errors;
  MainWindow* frame = nullptr;
};

QTEST_MAIN(NewsExchangeTest)
#include "news_exchange_test.moc"
