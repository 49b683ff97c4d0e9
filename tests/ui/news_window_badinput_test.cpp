// The news window against a scripted news server that sends what INN never
// does: summaries and articles with NUL bytes, invalid UTF-8, escape
// sequences and a 1 MB line, a connection dropped in the middle of a scan
// and in the middle of an article, and more subscribed groups than the
// Groups pane takes. The window stays usable and keeps what was read.
#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include <atomic>
#include <string>
#include <vector>

#include "views/busywindow_qt.h"
#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/newswindow_qt.h"
#include "support/scriptedpeer.h"
#include "news/store.h"
#include "support/testsupport.h"
#include "views/articleviewer_qt.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

const std::string kHostile = std::string("nul\0in it ", 11) + "\xff\xfe bad \xc3(" + "\x1b[2J\x1b]0;owned\x07";
const std::string kLong(1024 * 1024, 'L');

// One article of test.bad; number 2 is the one whose sending is cut off
// once (dropArticle).
std::string Article(int number) {
  std::string a = "From: someone@example.test\r\nSubject: " + kHostile + "\r\nNewsgroups: test.bad\r\n" +
                  "Message-ID: <" + std::to_string(number) + "@bad.test>\r\nDate: 1 Jan 2026 10:00:00 GMT\r\n\r\n";
  a += kHostile + "\r\n" + kLong + "\r\n" + std::string("\0\0\0", 3) + "\r\nend\r\n";
  return a;
}

struct Script {
  std::atomic<bool> dropArticle{false};
  std::atomic<bool> endlessArticle{false};  // article 3 never ends

  void operator()(PeerLink& link) {
    link.Send("200 bad.test ready\r\n");
    std::string group;
    for (;;) {
      bool ok = false;
      const std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      auto is = [&](const char* p) { return cmd.rfind(p, 0) == 0; };
      if (is("MODE")) {
        link.Send("200 ok\r\n");
      } else if (is("GROUP")) {
        group = cmd.substr(6);
        link.Send("211 3 1 3 " + group + "\r\n");
      } else if (cmd == "XOVER 0") {
        link.Send("224 none\r\n.\r\n");
      } else if (is("XOVER")) {
        std::string reply = "224 overview\r\n";
        for (int n = 1; n <= 3; ++n)
          reply += std::to_string(n) + "\t" + kHostile + (n == 3 ? kLong : "") + "\tsomeone@example.test\t" +
                   "1 Jan 2026 10:00:00 GMT\t<" + std::to_string(n) + "@bad.test>\t\t100\t4\r\n";
        if (group == "test.drop") {
          // Half of the reply, then the line goes dead.
          link.Send(reply.substr(0, reply.size() / 2));
          return;
        }
        link.Send(reply + ".\r\n");
      } else if (is("ARTICLE")) {
        const int number = std::stoi(cmd.substr(8));
        const std::string text = Article(number);
        if (number == 3 && endlessArticle) {
          link.Send("220 3 <3@bad.test>\r\nFrom: someone@example.test\r\nSubject: endless\r\n\r\n");
          std::string block;
          while (block.size() < 64 * 1024) block += "more and more\r\n";
          while (link.Send(block)) {
          }
          return;
        }
        if (number == 2 && dropArticle.exchange(false)) {
          link.Send("220 " + std::to_string(number) + " <x@bad.test>\r\n" + text.substr(0, text.size() / 3));
          return;
        }
        link.Send("220 " + std::to_string(number) + " <" + std::to_string(number) + "@bad.test>\r\n" + text +
                  ".\r\n");
      } else if (is("XHDR")) {
        link.Send("221 none\r\n.\r\n");
      } else if (is("QUIT")) {
        link.Send("205 bye\r\n");
        return;
      } else {
        link.Send("500 unknown\r\n");
      }
    }
  }
};

bool Clean(const QString& s) {
  for (QChar c : s)
    if (c.unicode() < 32 && c != '\t' && c != '\r' && c != '\n') return false;
  return !s.contains(QChar(0x7f));
}

}  // namespace

class NewsWindowBadInputTest : public QObject {
  Q_OBJECT

  Script script;
  ScriptedPeer* peer = nullptr;
  NewsWindow* news = nullptr;
  std::vector<std::string> errors;

  void Open(const std::string& name) {
    news->Groups()->SelectLine(news->Groups()->FindLine(name));
    news->SelectGroup();
    news->ScanStep();
  }

 private slots:
  void initTestCase() {
    ResetSettings();
    InstallViewerFontHooks();
    SetErrorBox([this](const QString& t) { errors.push_back(t.toStdString()); });
    peer = new ScriptedPeer(std::ref(script), 10, 5000);
    Settings.nntpHost = peer->HostText();
    Settings.timeout = 5;
    news = new NewsWindow;
    // The faults below come with the ARTICLE command of the load they are
    // meant for: nothing is asked for ahead of it.
    news->Session().prefetchArticles = false;
    InstallWindowHooks(news);  // the busy window and the error box
    for (const char* name : {"test.bad", "test.drop"}) {
      auto* g = new NewsGroup{name, true};
      news->Session().allGroups.Insert(g);
      news->Session().subscribedGroups.Insert(g);
    }
    news->resize(900, 600);
    news->show();
    QVERIFY(QTest::qWaitForWindowExposed(news));
  }

  void cleanupTestCase() {
    delete news;
    delete peer;
    SetErrorBox(nullptr);
  }

  void hostileSummariesAndArticlesShowSafely() {
    Open("test.bad");
    QCOMPARE(news->Items()->Count(), 3);
    QVERIFY(errors.empty());
    for (int i = 0; i < 3; ++i) {
      const QString shown = news->Items()->model()->index(i, 0).data().toString();
      QVERIFY2(Clean(shown), qPrintable(shown));
      QVERIFY(news->Items()->Line(i).size() <= 255);  // the 1 MB subject is cut
    }
    QVERIFY(Clean(news->StatusLine()->text()));
    news->Items()->SelectLine(0);
    news->LoadArticle();
    QVERIFY(news->Viewing());
    QVERIFY(news->Session().currentGroup->IsRead(1));
    ArticleViewer* viewer = news->Viewer();
    QVERIFY(viewer->Lines() && viewer->Lines()->size() > 5);
    viewer->repaint();
    viewer->SetSelection({0, 0}, {static_cast<int>(viewer->Lines()->size()), 0});
    viewer->CopySelection();
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(!copied.isEmpty() && copied.size() <= 65280 + 2 * 255);
    QVERIFY(Clean(copied));
    QVERIFY(errors.empty());
  }

  // The connection drops in the middle of an article: the load stops
  // quietly with what came, the article stays unread; the dead line is told
  // at the next command, and after Reconnect the article loads whole.
  void droppedArticleStaysUnreadUntilLoadedWhole() {
    script.dropArticle = true;
    news->Items()->SelectLine(1);
    news->LoadArticle();
    QVERIFY(errors.empty());
    QVERIFY(news->Viewer()->HasLines());
    QVERIFY(!news->Session().currentGroup->IsRead(2));
    QVERIFY(news->Session().currentGroup->IsRead(1));
    QVERIFY(!CurrentBusyWindow());
    news->Items()->SelectLine(1);
    news->LoadArticle();
    QVERIFY(!errors.empty());
    QVERIFY(!news->Session().currentGroup->IsRead(2));
    errors.clear();
    news->HandleCommand(102);
    Open("test.bad");
    QCOMPARE(news->Items()->Count(), 2);
    news->Items()->SelectLine(0);
    news->LoadArticle();
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QVERIFY(news->Session().currentGroup->IsRead(2));
  }

  // The connection drops in the middle of a scan: the summaries that came
  // are listed, the marks made in the other group stay, the dead line is
  // told at the next command, and after Reconnect the window goes on.
  void droppedScanKeepsWhatWasRead() {
    errors.clear();
    Open("test.drop");
    QVERIFY(errors.empty());
    QCOMPARE(news->Items()->Count(), 2);  // the third summary was cut off
    QVERIFY(!CurrentBusyWindow());
    QVERIFY(news->isEnabled());
    NewsGroup* bad = news->Session().allGroups.Find("test.bad");
    QVERIFY(bad->IsRead(1) && bad->IsRead(2) && !bad->IsRead(3));
    Open("test.bad");
    QVERIFY(!errors.empty());
    errors.clear();
    news->HandleCommand(102);
    Open("test.bad");
    QCOMPARE(news->Items()->Count(), 1);
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
  }

  // An article that never ends: the "Loading article" busy window has
  // Cancel, and Escape in it stops the load with what came; the article
  // stays unread and nothing is reported. The next load opens a new
  // connection (the old one is out of step), selects the group again and
  // shows the article whole.
  void endlessArticleIsCancelledAndTheNextLoadReconnects() {
    QCOMPARE(news->Items()->Count(), 1);  // article 3, left by the test before
    errors.clear();
    script.endlessArticle = true;
    // Far beyond what comes before Escape, however busy the machine.
    const ReplyLimits limits = ServerLimits;
    ServerLimits.article = std::size_t{4} << 30;
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
      BusyWindow* w = CurrentBusyWindow();
      if (!cancelled && w && w->cancelButton() && w->windowTitle() == "Loading article") {
        QTest::keyClick(w, Qt::Key_Escape);
        cancelled = true;
      }
    });
    poll.start();
    news->Items()->SelectLine(0);
    news->LoadArticle();
    poll.stop();
    script.endlessArticle = false;
    ServerLimits = limits;
    QVERIFY(cancelled);
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QVERIFY(!CurrentBusyWindow());
    QVERIFY(news->isEnabled());
    QVERIFY(news->Viewer()->HasLines());
    QCOMPARE(news->Session().articleText.subject, std::string("endless"));
    QVERIFY(!news->Session().currentGroup->IsRead(3));

    news->Items()->SelectLine(0);
    news->LoadArticle();
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QVERIFY(news->Session().currentGroup->IsRead(3));
    QCOMPARE(news->Session().articleText.subject.substr(0, 3), std::string("nul"));
  }

  // More subscribed groups than the Groups pane takes: the message, the
  // first lines shown, the rest kept subscribed.
  void moreGroupsThanThePaneTakes() {
    NewsWindow other;
    other.Groups()->SetCapacity(5);
    for (int i = 0; i < 8; ++i) {
      auto* g = new NewsGroup{"test.many" + std::to_string(i), true};
      other.Session().allGroups.Insert(g);
      other.Session().subscribedGroups.Insert(g);
    }
    errors.clear();
    other.Setup();
    QCOMPARE(errors, std::vector<std::string>{"Unable to display all subscribed news groups. Display Truncated"});
    QCOMPARE(other.Groups()->Count(), 5);
    // The groups left out stay subscribed in the group store, which is what
    // the read-state file is written from.
    QVERIFY(other.Session().allGroups.Find("test.many7")->subscribed);
  }
};

QTEST_MAIN(NewsWindowBadInputTest)
#include "news_window_badinput_test.moc"
