// The mail window against the harness's Dovecot and SMTP server: fetching
// in read-only and deleting mode (and the password prompt), reading what was
// fetched, replying, forwarding and bouncing with the sends the server
// receives, the queue sent by the Send button once only, and the start-up
// exchange of "fetch-start" inside the real frame.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "news/archive_qt.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/socket.h"
#include "support/scriptedpeer.h"
#include "views/articleviewer_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  std::vector<std::string> prompts;
  std::vector<std::string> inputs;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
  }
  bool Input(std::string_view caption, std::string_view prompt, std::string& text, std::size_t max,
             bool hidden) override {
    prompts.push_back(std::string(caption) + "|" + std::string(prompt) + "|" + std::to_string(max) +
                      (hidden ? "|hidden" : ""));
    if (inputs.empty()) return false;
    text = inputs.front();
    inputs.erase(inputs.begin());
    return true;
  }
};

std::vector<std::string> Files(const std::string& dir, const std::string& suffix = {}) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n[0] != '.' && n.ends_with(suffix)) names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

std::string Unique() {
  static int n = 0;
  return "mw" + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr) % 100000) + "n" +
         std::to_string(++n);
}

// The spooled messages that hold `token`.
std::vector<std::string> Spooled(const std::string& token) {
  const std::string spool = Env("KESTREL_SMTP_SPOOL") + "/";
  std::vector<std::string> found;
  for (const std::string& name : Files(spool, ".eml")) {
    std::string eml = ReadFileBytes(spool + name);
    if (eml.find(token) != std::string::npos) found.push_back(eml);
  }
  return found;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

}  // namespace

class MailWindowServersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    mailDir = dir.path().toStdString() + "/";
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    popMaildir = Env("KESTREL_POP_MAILDIR");
    UseTestMailServers();
    Settings.user = "mailwin" + std::to_string(::getpid());
    Settings.site = "kestrel.test";
    Settings.fullname = "Mail Window";
    Settings.timeout = 30;
    InstallMailWindow();
    InstallArchiving();
    Hooks();
  }
  void init() {
    boxes = Boxes{};
    busy.captions.clear();
    Settings.popPassword = Env("KESTREL_POP_PASS");
    Settings.popReadonly = 0;
    ClearMailbox();
    window = std::make_unique<MailWindow>();
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void cleanup() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* c = qobject_cast<MessageComposer*>(w)) delete c;
    window.reset();
    while (NetworkInUse()) NetworkStop();
    ClearMailbox();
    // The next window starts from empty folders.
    for (const std::string& name : Files(mailDir, ".MFL")) ::unlink((mailDir + name).c_str());
  }

  // Read-only mode leaves the messages on the server, deleting mode takes
  // them; the box, "Incoming Mail" selected and listed; awkward body lines
  // come through.
  void fetchReadOnlyThenDeleting() {
    const std::string token = Unique();
    Seed({Mail(1, token, "From the top\n.\n..two dots\nlast\n"), Mail(2, token), Mail(3, token)});
    Settings.popReadonly = 1;
    QTest::mouseClick(window->Button(kMailButtonFetch), Qt::LeftButton);
    QCOMPARE(boxes.shown, std::vector<std::string>{"Fetch Mail|3 of 3 articles retrieved."});
    // The fetch, then "Incoming Mail" opened.
    QCOMPARE(busy.captions, (std::vector<std::string>{"Fetching mail", "Scanning group"}));
    QCOMPARE(OnServer(), 3u);
    QCOMPARE(window->SelectedFolderTitle(), std::string("Incoming Mail"));
    QCOMPARE(window->Items()->Count(), 3);

    Settings.popReadonly = 0;
    window->HandleCommand(105);
    QCOMPARE(boxes.shown.back(), std::string("Fetch Mail|3 of 3 articles retrieved."));
    QCOMPARE(OnServer(), 0u);
    QCOMPARE(window->Items()->Count(), 6);

    // Nothing left: the status line says so and no box comes.
    const std::size_t boxesBefore = boxes.shown.size();
    window->HandleCommand(105);
    QCOMPARE(boxes.shown.size(), boxesBefore);
    QCOMPARE(statusTexts.back(), std::string("You have no mail."));
    QCOMPARE(window->Items()->Count(), 0);

    // The first message with its dotted and "From " lines.
    window->SelectFolderLine("Incoming Mail");
    window->OpenGroup();
    window->HandleCommand(608);
    window->Items()->SelectLine(0);
    window->OpenItem();
    const std::vector<std::string>& lines = *window->Viewer()->Lines();
    const std::string shown = Joined(lines);
    QVERIFY2(shown.find("From the top\n.\n..two dots\nlast\n") != std::string::npos, shown.c_str());
  }

  // A server that drops in the middle of the second message: the failure
  // box and the lists; the first message is in "Incoming Mail" and was
  // deleted, the torn one was neither stored nor deleted.
  void fetchDropsMidway() {
    ScriptedPeer peer([](PeerLink& link) {
      link.Send("+OK ready\r\n");
      for (const char* reply : {"+OK\r\n", "+OK\r\n", "+OK 2 200\r\n",
                                "+OK\r\nFrom: a@h\r\nSubject: whole\r\n\r\nfine\r\n.\r\n", "+OK deleted\r\n"}) {
        link.ReadLine();
        link.Send(reply);
      }
      link.ReadLine();
      link.Send("+OK\r\nFrom: b@h\r\nSubject: torn\r\n\r\nhalf of it");
      link.Pause(50);
      link.Reset();
    });
    const std::string host = Settings.popHost;
    Settings.popHost = peer.HostText();
    QTest::mouseClick(window->Button(kMailButtonFetch), Qt::LeftButton);
    Settings.popHost = host;
    peer.Join();
    QCOMPARE(boxes.shown, std::vector<std::string>{"Fetch Mail|Error retrieving mail"});
    QVERIFY(!window->Viewing());
    QCOMPARE(window->Items()->Count(), 0);
    const std::string said = peer.Received(0);
    QVERIFY(said.find("DELE 1\r\n") != std::string::npos);
    QVERIFY(said.find("DELE 2") == std::string::npos);
    QVERIFY(window->SelectFolderLine("Incoming Mail"));
    window->OpenGroup();
    QCOMPARE(window->Items()->Count(), 1);
    QCOMPARE(std::string(window->Store().items[0].subject), std::string("whole"));
  }

  // The temporary file cannot be written (the mail directory is a plain
  // file): the failure box, nothing stored and nothing deleted on the server.
  void fetchIntoAnUnwritableMailDirectory() {
    const std::string token = Unique();
    Seed({Mail(1, token), Mail(2, token)});
    std::ofstream(mailDir + "plainfile") << "";
    MailDir = mailDir + "plainfile/";
    window->HandleCommand(105);
    MailDir = mailDir;
    QCOMPARE(boxes.shown, std::vector<std::string>{"Fetch Mail|Error retrieving mail"});
    QCOMPARE(OnServer(), 2u);
    QVERIFY(window->SelectFolderLine("Incoming Mail"));
    window->OpenGroup();
    QCOMPARE(window->Items()->Count(), 0);
    ::unlink((mailDir + "plainfile").c_str());
  }

  // Without a stored password the prompt asks each time; Cancel sends
  // nothing; the password typed is not kept.
  void passwordPrompt() {
    const std::string token = Unique();
    Seed({Mail(1, token)});
    Settings.popPassword.clear();
    window->HandleCommand(105);
    QCOMPARE(boxes.prompts, std::vector<std::string>{"POP password|Enter Password|80|hidden"});
    QCOMPARE(boxes.shown, std::vector<std::string>{});
    QCOMPARE(busy.captions, std::vector<std::string>{});
    QCOMPARE(OnServer(), 1u);
    boxes.inputs = {Env("KESTREL_POP_PASS")};
    window->HandleCommand(105);
    QCOMPARE(boxes.shown, std::vector<std::string>{"Fetch Mail|1 of 1 articles retrieved."});
    QCOMPARE(OnServer(), 0u);
    QVERIFY(std::string(Settings.popPassword).empty());
  }

  // Reply, forward and bounce of a fetched message, sent at once while the
  // network is in use: the server gets them, "Outgoing Mail" the copies,
  // the item its letters.
  void replyForwardBounceAreSent() {
    const std::string token = Unique();
    Seed({Mail(1, token)});
    window->HandleCommand(105);
    QCOMPARE(window->Items()->Count(), 1);
    NetworkStart();

    window->HandleCommand(1106);  // Ctrl+R
    MessageComposer* composer = TopLevelOf<MessageComposer>();
    QVERIFY(composer);
    QCOMPARE(composer->Field(101)->text(), QString("Sender 1 <sender1@example.net>"));
    QCOMPARE(composer->Field(102)->text(), QString::fromStdString("Re: message 1 " + token));
    const std::string attribution = "In article <m1." + token + "@example.net> Sender 1 <sender1@example.net> writes:";
    // The attribution, then every line as the viewer shows it, quoted.
    std::string quoted;
    for (const std::string& line : window->Store().itemText.textLines.Items()) quoted += ">" + line + "\r\n";
    QVERIFY(quoted.find(">Subject: message 1 " + token + "\r\n>Date: ") != std::string::npos);
    QVERIFY(quoted.ends_with(">\r\n>body of 1\r\n"));
    QCOMPARE(composer->Body()->toPlainText(), QString::fromStdString(attribution + "\r\n" + quoted).replace("\r\n", "\n"));
    composer->Body()->moveCursor(QTextCursor::End);
    QTest::keyClicks(composer->Body(), "Thanks.");
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QCOMPARE(window->Store().ItemStatus(0), 'A');
    std::vector<std::string> got = Spooled("Re: message 1 " + token);
    QCOMPARE(got.size(), 1u);
    // The body as the server stored it, byte for byte.
    const std::size_t bodyAt = got[0].find("\r\n\r\n");
    QVERIFY(bodyAt != std::string::npos);
    QCOMPARE(got[0].substr(bodyAt + 4), attribution + "\r\n" + quoted + "Thanks.\r\n");

    window->HandleCommand(503);
    composer = TopLevelOf<MessageComposer>();
    QVERIFY(composer);
    composer->Field(101)->setText("forward-target@example.org");
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QCOMPARE(window->Store().ItemStatus(0), 'F');
    QCOMPARE(std::string(Settings.lastForward), std::string("forward-target@example.org"));

    window->HandleCommand(514);
    composer = TopLevelOf<MessageComposer>();
    QVERIFY(composer);
    QVERIFY(!ViewOptions.fullHeaders);
    composer->Field(101)->setText("bounce-target@example.org");
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QCOMPARE(window->Store().ItemStatus(0), 'B');
    got = Spooled("Subject: message 1 " + token);
    // The forward quotes the subject in its body; the bounce carries the
    // whole header as it came, Message-ID included.
    bool bounced = false;
    for (const std::string& eml : got)
      if (eml.rfind("From: Sender 1 <sender1@example.net>\r\n", 0) == 0 &&
          eml.find("Message-ID: <m1." + token + "@example.net>") != std::string::npos)
        bounced = true;
    QVERIFY2(bounced, Joined(got).c_str());

    const std::string outgoing =
        ReadFileBytes(window->Store().folders[static_cast<std::size_t>(window->Store().FindFolder("Outgoing Mail"))].path);
    QVERIFY(outgoing.find("Subject: Re: message 1 " + token) != std::string::npos);
  }

  // With no connection open Send queues; the Send button asks and sends it;
  // a second press finds nothing to send, so the server has it once.
  void queuedMailIsSentOnce() {
    const std::string token = Unique();
    QTest::mouseClick(window->Button(kMailButtonMail), Qt::LeftButton);
    MessageComposer* composer = TopLevelOf<MessageComposer>();
    QVERIFY(composer);
    QCOMPARE(composer->windowTitle(), QString("Mail article"));
    composer->Field(101)->setText("queue-target@example.org");
    composer->Field(102)->setText(QString::fromStdString("queued " + token));
    QTest::keyClicks(composer->Body(), "Later.");
    QVERIFY(composer->Send());
    DeleteLater();
    QCOMPARE(Spooled(token).size(), 0u);
    QCOMPARE(Files(QueueDirectory(), ".ctl").size(), 1u);

    QTest::mouseClick(window->Button(kMailButtonSend), Qt::LeftButton);
    QCOMPARE(boxes.shown, (std::vector<std::string>{"Kestrel Mail|There is one queued mail message.  Send it?",
                                                    "Kestrel Mail|1 queued message(s) sent."}));
    QCOMPARE(busy.captions, std::vector<std::string>{"Sending queued messages"});
    QCOMPARE(Spooled(token).size(), 1u);
    boxes.shown.clear();
    window->HandleCommand(109);
    QCOMPARE(boxes.shown, std::vector<std::string>{});
    QCOMPARE(Spooled(token).size(), 1u);
  }

  // "fetch-start": the frame's start-up sends the queue, then fetches, with
  // the network taken for both.
  void fetchStartInTheFrame() {
    window.reset();
    const std::string token = Unique();
    OutgoingMail queued;
    queued.to = "start-target@example.org";
    queued.subject = "at start " + token;
    queued.bodyPath = mailDir + "start.msg";
    std::ofstream(queued.bodyPath) << "queued before the start\r\n";
    QVERIFY(QueueMail(queued));
    Seed({Mail(1, token)});
    Settings.fetchStart = 1;
    Settings.newsStart = 0;
    {
      MainWindow frame;
      Hooks();  // the frame put in its own
      LifecycleHooks& h = frame.Life().hooks;
      h.showAbout = [] {};
      h.setupDialog = [] {};
      h.newsCommand = [](int) {};
      frame.Life().StartupContinuation();
      auto* mail = qobject_cast<MailWindow*>(frame.MailWindow());
      QVERIFY(mail);
      QCOMPARE(QString::fromStdString(Joined(boxes.shown)), QString::fromStdString(Joined({"Kestrel Mail|There is one queued mail message.  Send it?",
                                            "Kestrel Mail|1 queued message(s) sent.",
                                            "Fetch Mail|1 of 1 articles retrieved."})));
      QCOMPARE(Spooled(token).size(), 1u);
      QCOMPARE(mail->SelectedFolderTitle(), std::string("Incoming Mail"));
      QCOMPARE(mail->Items()->Count(), 1);
      QVERIFY(!NetworkInUse());
    }
    Settings.fetchStart = 0;
    Hooks();
  }

 private:
  void Hooks() {
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    SetErrorBox([this](const QString& text) { boxes.shown.push_back("Error|" + text.toStdString()); });
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
    SetStatusTextHook([this](std::string_view text) { statusTexts.emplace_back(text); });
  }

  static std::string Mail(int i, const std::string& token, const std::string& body = {}) {
    const std::string n = std::to_string(i);
    return "From: Sender " + n + " <sender" + n + "@example.net>\nTo: me@kestrel.test\nSubject: message " + n + " " +
           token + "\nDate: Mon, 1 Jan 2024 10:00:0" + n + " GMT\nMessage-ID: <m" + n + "." + token +
           "@example.net>\n\n" + (body.empty() ? "body of " + n + "\n" : body);
  }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::vector<std::string>& messages) {
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000;
    for (const std::string& m : messages) {
      ++serial;
      const std::string path = popMaildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                               std::to_string(::getpid()) + ".mailwin";
      std::ofstream(path, std::ios::binary) << m;
      ::chmod(path.c_str(), 0644);
    }
  }
  std::size_t OnServer() { return Files(popMaildir + "/new/").size() + Files(popMaildir + "/cur/").size(); }

  QTemporaryDir dir;
  std::string mailDir;
  std::string popMaildir;
  std::unique_ptr<MailWindow> window;
  Boxes boxes;
  BusyCaptions busy;
  std::vector<std::string> statusTexts;
};

QTEST_MAIN(MailWindowServersTest)
#include "mail_window_pop3_smtp_test.moc"
