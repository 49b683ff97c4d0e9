// The news window when the server fails it: a server that is down (a closed
// port) gives one box per failed attempt, with the reason after the fixed
// text, and the Enter presses typed while it was up start nothing; a group
// that was removed from the harness's INN is offered for unsubscribing.
#include <QApplication>
#include <QKeyEvent>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "news/actions.h"
#include "news/newswindow_qt.h"
#include "news/store.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/listpane_qt.h"
#include "views/panewindow_qt.h"
#include "views/viewerfont.h"

namespace {

// A port on this machine where nothing listens.
std::uint16_t ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(s);
  return ntohs(a.sin_port);
}

struct Boxes : Prompter {
  std::vector<std::string> shown;
  std::vector<Answer> answers;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    if (answers.empty()) return Answer::No;
    const Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

void PressEnterLater(QWidget* w) {
  QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
  QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
}

}  // namespace

class NewsWindowFailuresTest : public QObject {
  Q_OBJECT

  NewsWindow* news = nullptr;
  std::vector<std::string> errors;
  std::vector<std::string> status;
  std::function<void()> onError;
  Boxes boxes;
  Prompter* oldPrompter = nullptr;

  void MakeWindow(const std::vector<std::string>& groups) {
    delete news;
    news = new NewsWindow;
    InstallWindowHooks(news);
    AddStatusLine(this, [this](const QString& t) { status.push_back(t.toStdString()); });
    for (const std::string& name : groups) {
      auto* g = new NewsGroup{name, true};
      news->Session().allGroups.Insert(g);
      news->Session().subscribedGroups.Insert(g);
    }
    news->resize(900, 600);
    news->show();
    QVERIFY(QTest::qWaitForWindowExposed(news));
    news->activateWindow();
    news->Groups()->setFocus();
    errors.clear();
    status.clear();
  }
  long Attempts() const {
    return std::count_if(status.begin(), status.end(),
                         [](const std::string& s) { return s.rfind("Connecting to ", 0) == 0; });
  }

 private slots:
  void initTestCase() {
    ResetSettings();
    InstallViewerFontHooks();
    Settings.timeout = 5;
    oldPrompter = SetPrompter(&boxes);
    SetErrorBox([this](const QString& t) {
      errors.push_back(t.toStdString());
      if (onError) onError();
    });
  }

  void cleanupTestCase() {
    delete news;
    RemoveWindowHooks();
    SetErrorBox(nullptr);
    SetPrompter(oldPrompter);
  }

  // Enter on a group with the server down: one box naming the place tried
  // and why; the Enter presses typed while the box was up are thrown away,
  // so no second attempt follows. A walk with ">>" over the other groups
  // tries once and says so once.
  void downServerGivesOneBoxAndDropsTheKeysTyped() {
    const std::uint16_t port = ClosedPort();
    Settings.nntpHost = "127.0.0.1:" + std::to_string(port);
    MakeWindow({"test.big", "test.other", "test.small"});
    bool typed = false;
    onError = [this, &typed] {
      if (std::exchange(typed, true)) return;
      for (int i = 0; i < 3; ++i) PressEnterLater(news->Groups());
    };
    news->Groups()->SelectLine(0);
    news->SelectGroup();
    QTest::keyClick(news->Groups(), Qt::Key_Return);
    onError = nullptr;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const std::string box =
        "Unable to open NNTP\nConnecting to 127.0.0.1:" + std::to_string(port) + ": [10061] Connection refused";
    QCOMPARE(errors, std::vector<std::string>{box});
    QCOMPARE(Attempts(), 1L);
    QVERIFY(boxes.shown.empty());
    QVERIFY(!news->Connected());
    QVERIFY(news->isEnabled());
    QCOMPARE(BusyNesting(), 0);

    news->HandleCommand(kAccelF8);
    QCOMPARE(errors, (std::vector<std::string>{box, box}));
    QCOMPARE(Attempts(), 2L);
    QCOMPARE(news->Groups()->SelectedLine(), 2);  // the walk went on to the end
    QCOMPARE(BusyNesting(), 0);
  }

  // A group removed from the server after it was subscribed (411 to
  // GROUP): no raw reply; the box says plainly that the group no longer
  // exists and offers to unsubscribe. No keeps it; Yes in the middle of a
  // ">>" walk takes its line away once the walk has ended, and the walk's
  // result (the next group with articles) stays shown.
  void vanishedGroupIsOfferedForUnsubscribing() {
    const std::string group = "test.gone" + std::to_string(::getpid());
    const std::string ctl = "INNCONF='" + Env("KESTREL_INNCONF") + "' /usr/lib/news/bin/ctlinnd -s ";
    QCOMPARE(std::system((ctl + "newgroup " + group + " y kestrel-test").c_str()), 0);
    QCOMPARE(std::system((ctl + "rmgroup " + group).c_str()), 0);
    Settings.nntpHost = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    MakeWindow({"test.empty", group, "test.small"});
    const std::string offer =
        "Newsgroup gone|The newsgroup " + group + " no longer exists on the server.  Unsubscribe from it?";

    boxes.shown.clear();
    boxes.answers = {Answer::No};
    news->Groups()->SelectLine(1);
    news->SelectGroup();
    news->ScanStep();
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QCOMPARE(boxes.shown, std::vector<std::string>{offer});
    QCOMPARE(news->Groups()->Count(), 3);
    QVERIFY(news->Session().allGroups.Find(group)->subscribed);

    boxes.shown.clear();
    boxes.answers = {Answer::Yes};
    news->Groups()->SelectLine(0);
    news->SelectGroup();
    news->HandleCommand(kAccelF8);
    QCOMPARE(boxes.shown, std::vector<std::string>{offer});
    QVERIFY(errors.empty());
    QTRY_COMPARE(news->Groups()->Count(), 2);
    QCOMPARE(news->Groups()->Line(1), std::string("test.small"));
    QCOMPARE(news->Groups()->SelectedLine(), 1);
    QVERIFY(news->Items()->Count() > 0);
    QVERIFY(!news->Session().allGroups.Find(group)->subscribed);
    QCOMPARE(news->Session().FindSubscribed(group), -1);
  }
};

QTEST_MAIN(NewsWindowFailuresTest)
#include "news_window_failures_test.moc"
