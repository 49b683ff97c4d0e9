// File, "Search news..." against the harness's INN: articles of two groups
// read (so their copies are kept in the header cache), then searched for a
// word of a body, a word of a subject and a word of both groups; Enter on a
// result opens its article in the news window, and with the server gone a
// double click opens the kept copy.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/prompts.h"
#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/newswindow_qt.h"
#include "news/post.h"
#include "news/session.h"
#include "support/delayproxy.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/busywindow_qt.h"
#include "views/listpane_qt.h"
#include "views/searchresults_qt.h"
#include "views/viewerfont.h"

namespace {

struct NoBoxes : Prompter {
  Answer Ask(std::string_view, std::string_view, Buttons, Icon) override { return Answer::Ok; }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

}  // namespace

class NewsSearchTest : public QObject {
  Q_OBJECT

  TempDir dir;
  NewsWindow* news = nullptr;
  std::vector<std::string> errors;
  NoBoxes boxes;
  Prompter* oldPrompter = nullptr;
  std::string groupA, groupB;
  // The news server the window reaches, in front of INN: gone, the server
  // cannot be reached at the same host text (the cache's key).
  std::unique_ptr<DelayProxy> proxy;

  void Post(const std::string& group, const std::string& subject, const std::string& body) {
    LineConnection connection;
    NntpSession poster(connection);
    std::string failure;
    QVERIFY2(poster.Connect(failure), failure.c_str());
    WriteFileBytes(dir / "body.txt", body);
    PostHeader h;
    h.newsgroups = group;
    h.subject = subject;
    QCOMPARE(PostArticle(h, dir / "body.txt", "", poster), std::string());
    poster.Quit();
  }

  // Opens the group and reads its article with `subject`.
  void Read(const std::string& group, const std::string& subject) {
    news->Groups()->SelectLine(news->Groups()->FindLine(group));
    news->SelectGroup();
    news->ScanStep();
    int index = -1;
    for (std::size_t i = 0; i < news->Session().summaries.Count(); ++i)
      if (news->Session().summaries.At(i).Subject() == subject) index = static_cast<int>(i);
    QVERIFY2(index >= 0, subject.c_str());
    news->Items()->SelectLine(index);
    news->SelectArticle();
    news->LoadArticle();
    QCOMPARE(news->Session().articleText.subject, subject);
  }

  // Types `line` into the search line and presses Enter: the rows listed
  // as "group|subject".
  std::vector<std::string> Search(const std::string& line) {
    SearchResultsWindow* w = news->SearchWindow();
    w->Line()->setFocus();
    // Typed where it is ASCII; text beyond it as an input method gives it.
    w->Line()->clear();
    if (QString::fromUtf8(line.c_str()).toLatin1().toStdString() == line)
      QTest::keyClicks(w->Line(), QString::fromStdString(line));
    else
      w->Line()->setText(QString::fromUtf8(line.c_str()));
    QTest::keyClick(w->Line(), Qt::Key_Return);
    std::vector<std::string> rows;
    for (const SearchRow& r : w->Model().Rows()) rows.push_back(r.place + "|" + r.subject);
    return rows;
  }

  bool ViewerHas(const std::string& text) const {
    for (const std::string& l : news->Session().articleText.textLines.Items())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private slots:
  void initTestCase() {
    ResetSettings();
    InstallViewerFontHooks();
    MailDir = dir.path();
    Settings.user = "searcher";
    Settings.site = "kestrel.test";
    Settings.fullname = "Search Tester";
    Settings.timeout = 30;
    proxy = std::make_unique<DelayProxy>(Env("KESTREL_NNTP_HOST"),
                                         static_cast<std::uint16_t>(std::stoi(Env("KESTREL_NNTP_PORT"))), 0);
    Settings.nntpHost = "127.0.0.1:" + std::to_string(proxy->Port());
    oldPrompter = SetPrompter(&boxes);
    SetErrorBox([this](const QString& t) { errors.push_back(t.toStdString()); });
    const std::string stamp =
        std::to_string(::getpid()) + "x" +
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
    groupA = "test.search" + stamp + ".a";
    groupB = "test.search" + stamp + ".b";
    const std::string ctl = "INNCONF='" + Env("KESTREL_INNCONF") + "' /usr/lib/news/bin/ctlinnd -s ";
    for (const std::string& g : {groupA, groupB})
      QCOMPARE(std::system((ctl + "newgroup " + g + " y kestrel-test").c_str()), 0);
    Post(groupA, "Falcon report", "A ptarmigan in the snow.\nsharedword here\n");
    Post(groupA, "Unread one", "ptarmigan never read, so not kept\n");
    Post(groupB, "Hawk sighting", "The sharedword again.\n");

    news = new NewsWindow;
    InstallWindowHooks(news);
    for (const std::string& name : {groupA, groupB}) {
      auto* g = new NewsGroup{name, true};
      news->Session().allGroups.Insert(g);
      news->Session().subscribedGroups.Insert(g);
    }
    news->resize(900, 600);
    news->show();
    QVERIFY(QTest::qWaitForWindowExposed(news));
    Read(groupA, "Falcon report");
    Read(groupB, "Hawk sighting");
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
  }

  void cleanupTestCase() {
    delete news;
    RemoveWindowHooks();
    SetErrorBox(nullptr);
    SetPrompter(oldPrompter);
  }

  // A body word of a kept article, a subject word in another case, a word
  // of both groups (in the order of the group list); the unread article's
  // body was never kept, so it is not found by its body.
  void searchFindsBodiesAndSubjectsAcrossGroups() {
    QVERIFY(news->HandleCommand(kCmdSearchNews));
    SearchResultsWindow* w = news->SearchWindow();
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->windowTitle(), QString("Search news"));
    QCOMPARE(w->Line()->accessibleName(), QString("Search"));
    QVERIFY(!w->Results()->accessibleName().isEmpty());
    QCOMPARE(w->Results()->model()->headerData(0, Qt::Horizontal).toString(), QString("Group"));

    QCOMPARE(Search("ptarmigan"), std::vector<std::string>{groupA + "|Falcon report"});
    QCOMPARE(w->Status()->text(), QString("1 article found"));
    QCOMPARE(Search("HAWK"), std::vector<std::string>{groupB + "|Hawk sighting"});
    QCOMPARE(Search("sharedword"),
             (std::vector<std::string>{groupA + "|Falcon report", groupB + "|Hawk sighting"}));
    QVERIFY(Search("nowhere-to-be-found").empty());
    QCOMPARE(w->Status()->text(), QString("Not found in the cached articles"));
    // The same window comes back.
    QVERIFY(news->HandleCommand(kCmdSearchNews));
    QCOMPARE(news->SearchWindow(), w);
  }

  // Enter on a result opens it in the news window, read or not; with the
  // server gone, a double click opens the kept copy and says so.
  void resultsOpenTheirArticle() {
    SearchResultsWindow* w = news->SearchWindow();
    QCOMPARE(Search("sharedword").size(), std::size_t{2});
    w->Results()->setCurrentIndex(w->Results()->model()->index(1, 0));
    QTest::keyClick(w->Results(), Qt::Key_Return);
    QVERIFY(news->Viewing());
    QCOMPARE(news->SelectedGroupName(), groupB);
    QCOMPARE(news->Session().articleText.subject, std::string("Hawk sighting"));
    QVERIFY(ViewerHas("The sharedword again."));
    QVERIFY(!news->Session().articleOffline);
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());

    news->Connection().Close();
    proxy.reset();
    QCOMPARE(Search("ptarmigan").size(), std::size_t{1});
    const QModelIndex first = w->Results()->model()->index(0, 0);
    // As the window system sends a double click: press, release, double click.
    const QPoint at = w->Results()->visualRect(first).center();
    QTest::mouseClick(w->Results()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w->Results()->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(news->Viewing());
    QCOMPARE(news->SelectedGroupName(), groupA);
    QCOMPARE(news->Session().articleText.subject, std::string("Falcon report"));
    QVERIFY(ViewerHas("A ptarmigan in the snow."));
    QVERIFY(news->Session().articleOffline);
    QCOMPARE(news->StatusLine()->text(), QString("Offline: the cached copy of the article"));
    errors.clear();  // the failed connects said so in their boxes
  }
};

QTEST_MAIN(NewsSearchTest)
#include "news_search_test.moc"
