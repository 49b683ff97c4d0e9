// The timed new-mail check against the harness's Dovecot, with the desktop
// notice sent to a recording notification service on a private session
// bus: one message and several, the texts escaped; the cases in which the
// timer's check does not run; the unread counts beside the folder lines
// after the fetch and after reading.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QtTest>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "net/socket.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/busywindow_qt.h"
#include "views/listpane_qt.h"

struct Shown {
  QString app, icon, summary, body;
};

// org.freedesktop.Notifications as a notification daemon offers it,
// recording each call.
class Recorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  std::vector<Shown> notices;
 public slots:
  uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    notices.push_back({app, icon, summary, body});
    return static_cast<uint>(notices.size());
  }
};

namespace {

std::string busAddress;
pid_t busPid = -1;

// A session bus of the test's own, before anything could use another.
bool StartPrivateBus() {
  FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (!out) return false;
  char line[1024];
  if (std::fgets(line, sizeof line, out)) busAddress = line;
  if (std::fgets(line, sizeof line, out)) busPid = std::atoi(line);
  ::pclose(out);
  while (!busAddress.empty() && (busAddress.back() == '\n' || busAddress.back() == '\r')) busAddress.pop_back();
  if (busAddress.empty() || busPid <= 0) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
  return true;
}

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok || buttons == Buttons::OkCancel ? Answer::Ok : Answer::Yes;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace

class MailCheckTest : public QObject {
  Q_OBJECT

  TempDir dir;
  std::string popMaildir;
  Boxes boxes;
  BusyCaptions busy;
  Recorder recorder;
  std::unique_ptr<MailWindow> window;

  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::string& from, const std::string& subject) {
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000;
    ++serial;
    const std::string path = popMaildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                             std::to_string(::getpid()) + ".check";
    std::ofstream(path, std::ios::binary) << "From: " << from << "\nTo: me@kestrel.test\nSubject: " << subject
                                          << "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\n\nbody\n";
    ::chmod(path.c_str(), 0644);
  }
  std::size_t OnServer() { return Files(popMaildir + "/new/").size() + Files(popMaildir + "/cur/").size(); }
  QString Side(const std::string& title) {
    const int row = window->Groups()->FindLine(title);
    return row < 0 ? QString("no line") : QString::fromStdString(window->Groups()->SideText(row));
  }

 private slots:
  void initTestCase() {
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(busAddress), "recorder");
    QVERIFY(service.isConnected());
    QVERIFY(service.registerService("org.freedesktop.Notifications"));
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots));
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path(), "-check-mail=2"}, {});
    popMaildir = Env("KESTREL_POP_MAILDIR");
    UseTestMailServers();
    Settings.timeout = 30;
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    InstallMailWindow();
  }
  void init() {
    Settings.popPassword = Env("KESTREL_POP_PASS");
    Settings.popReadonly = 0;
    Settings.checkMail = 2;
    recorder.notices.clear();
    boxes.shown.clear();
    ClearMailbox();
    window = std::make_unique<MailWindow>();
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void cleanup() {
    window.reset();
    while (NetworkInUse()) NetworkStop();
    ClearMailbox();
    for (const std::string& name : Files(dir.path()))
      if (name.ends_with(".MFL")) ::unlink((dir.path() + name).c_str());
  }
  void cleanupTestCase() {
    if (busPid > 0) ::kill(busPid, SIGTERM);
  }

  // The timer runs every "check-mail" minutes from set-up; its check
  // fetches the one message Dovecot holds, says so in one notice (sender
  // and subject, escaped for the service's markup) without a box, leaves
  // the folder on show as it was, and the folder list counts it unread
  // until it is read.
  void timedCheckNotifiesOneMessage() {
    QVERIFY(window->CheckTimer());
    QVERIFY(window->CheckTimer()->isActive());
    QCOMPARE(window->CheckTimer()->interval(), 2 * 60 * 1000);
    QCOMPARE(Side("Incoming Mail"), QString());
    QVERIFY(window->SelectFolderLine("Outgoing Mail"));
    Seed("Ann Other <ann@example.net>", "Lunch <today> & more");
    QVERIFY(window->CheckMailNow());
    QCOMPARE(OnServer(), 0u);
    QCOMPARE(boxes.shown, std::vector<std::string>{});
    QCOMPARE(busy.captions.back(), std::string("Checking mail"));
    QTRY_COMPARE(recorder.notices.size(), std::size_t(1));
    QCOMPARE(recorder.notices[0].app, QString("Kestrel"));
    QCOMPARE(recorder.notices[0].summary, QString("New mail from Ann Other"));
    QCOMPARE(recorder.notices[0].body, QString("Lunch &lt;today&gt; &amp; more"));
    QCOMPARE(window->SelectedFolderTitle(), std::string("Outgoing Mail"));
    QCOMPARE(Side("Incoming Mail"), QString("1"));
    QCOMPARE(Side("Outgoing Mail"), QString());

    // Read: the count goes.
    QVERIFY(window->SelectFolderLine("Incoming Mail"));
    window->OpenGroup();
    QCOMPARE(window->Items()->Count(), 1);
    window->Items()->SelectLine(0);
    window->OpenItem();
    QCOMPARE(Side("Incoming Mail"), QString());

    // Nothing new: no notice.
    QVERIFY(window->CheckMailNow());
    QTest::qWait(0);
    QCOMPARE(recorder.notices.size(), std::size_t(1));
  }

  // Several messages: one notice "N new messages" naming the first
  // senders; the folder on show (Incoming Mail) lists them at once.
  void severalMessagesInOneNotice() {
    QVERIFY(window->SelectFolderLine("Incoming Mail"));
    window->OpenGroup();
    for (int i = 1; i <= 4; ++i) Seed("Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.net>",
                                      "subject " + std::to_string(i));
    QVERIFY(window->CheckMailNow());
    QTRY_COMPARE(recorder.notices.size(), std::size_t(1));
    QCOMPARE(recorder.notices[0].summary, QString("4 new messages"));
    const QStringList body = recorder.notices[0].body.split('\n');
    QCOMPARE(body.size(), 4);
    QCOMPARE(body.back(), QString("and 1 more"));
    for (int i = 0; i < 3; ++i) QVERIFY2(body[i].startsWith(QString("Sender %1: subject").arg(i + 1)), qPrintable(body[i]));
    QCOMPARE(window->Items()->Count(), 4);
    QCOMPARE(Side("Incoming Mail"), QString("4"));
    // Deleting and moving unread messages: counted where they are now.
    window->Items()->SelectLine(0);
    window->HandleCommand(kCmdDeleteArticle);
    QCOMPARE(window->Items()->Count(), 3);
    QCOMPARE(Side("Incoming Mail"), QString("3"));
    window->Items()->SelectLine(0);
    WhenModal<MoveDialog>([](MoveDialog* d) {
      d->List()->SelectLine(d->List()->FindLine("Outgoing Mail"));
      d->accept();
    });
    window->HandleCommand(kCmdArchive);
    QCOMPARE(window->Items()->Count(), 2);
    QCOMPARE(Side("Incoming Mail"), QString("2"));
    QCOMPARE(Side("Outgoing Mail"), QString("1"));
  }

  // The check does not run (and fetches nothing) while it may not.
  void checkWaitsWhenItMayNot() {
    Seed("Ann <ann@example.net>", "waiting");
    struct Case {
      const char* name;
      std::function<void()> set, undo;
    };
    QDialog modal(window.get());
    const Case cases[] = {
        {"off", [] { Settings.checkMail = 0; }, [] { Settings.checkMail = 2; }},
        {"no password (never asked from a timer)", [] { Settings.popPassword.clear(); },
         [] { Settings.popPassword = Env("KESTREL_POP_PASS"); }},
        {"read-only: the same messages again at every check", [] { Settings.popReadonly = 1; },
         [] { Settings.popReadonly = 0; }},
        {"another network operation", [] { NetworkStart(); }, [] { NetworkStop(); }},
        {"a busy window", [] { ShowBusy("Working"); }, [] { EndBusy(); }},
        {"a modal dialog", [&] { modal.open(); }, [&] { modal.close(); }},
    };
    for (const Case& c : cases) {
      c.set();
      const bool ran = window->CheckMailNow();
      c.undo();
      QVERIFY2(!ran, c.name);
      QCOMPARE(OnServer(), 1u);
    }
    QVERIFY(recorder.notices.empty());
    QVERIFY(window->CheckMailNow());
    QCOMPARE(OnServer(), 0u);
  }
};

int main(int argc, char** argv) {
  if (!StartPrivateBus()) {
    std::fprintf(stderr, "dbus-daemon could not start a session bus\n");
    return 1;
  }
  QApplication app(argc, argv);
  MailCheckTest test;
  const int rc = QTest::qExec(&test, argc, argv);
  if (busPid > 0) ::kill(busPid, SIGTERM);
  return rc;
}

#include "mail_check_pop3_test.moc"
