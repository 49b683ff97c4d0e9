// What a send does to the mail window, against the harness's Dovecot and
// SMTP server: the status letter of the answered message is written when
// the answer is sent or queued (a discarded one leaves it), the folder on
// show lists the copy a send puts into it, and a queued message the server
// refuses is listed under "Refused Mail", from where it is changed and sent
// again.
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/busy.h"
#include "views/busywindow_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/socket.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"

namespace {

// Yes to every question, OK to every notice; records them.
struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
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
  return "sent" + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr) % 100000) + "n" +
         std::to_string(++n);
}

std::size_t SpooledWith(const std::string& token) {
  const std::string spool = Env("KESTREL_SMTP_SPOOL") + "/";
  std::size_t found = 0;
  for (const std::string& name : Files(spool, ".eml"))
    if (ReadFileBytes(spool + name).find(token) != std::string::npos) ++found;
  return found;
}

}  // namespace

class MailWindowSentTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    mailDir = dir.path().toStdString() + "/";
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    popMaildir = Env("KESTREL_POP_MAILDIR");
    UseTestMailServers();
    Settings.popPassword = Env("KESTREL_POP_PASS");
    Settings.user = "sent" + std::to_string(::getpid());
    Settings.site = "kestrel.test";
    Settings.fullname = "Sent Test";
    Settings.timeout = 30;
    InstallMailWindow();
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
  }
  void init() {
    boxes = Boxes{};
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
    for (const std::string& name : Files(mailDir, ".MFL")) ::unlink((mailDir + name).c_str());
    for (const std::string& d : {QueueDirectory(), RefusedDirectory()})
      for (const std::string& name : Files(d, "")) ::unlink((d + name).c_str());
  }

  // Reply, forward and bounce: discarded, the message keeps its letter;
  // queued, it gets A, F or B, in the folder file too, also when another
  // folder is on show by then.
  void statusLetterIsWrittenWhenTheAnswerGoes() {
    const std::string token = Unique();
    Seed("From: Sender <sender@example.net>\nTo: me@kestrel.test\nSubject: answer me " + token +
         "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\nMessage-ID: <a." + token + "@example.net>\n\nbody\n");
    window->HandleCommand(105);
    QCOMPARE(window->Items()->Count(), 1);
    const std::string incoming = FolderPath("Incoming Mail");
    const struct {
      int command;
      char letter;
    } cases[] = {{501, 'A'}, {503, 'F'}, {514, 'B'}};
    char before = 'N';
    for (const auto& c : cases) {
      QVERIFY(window->SelectFolderLine("Incoming Mail"));
      window->ScanStep();
      window->Items()->SelectLine(0);
      window->OpenItem();
      if (before == 'N') before = 'R';  // opened: read
      window->HandleCommand(c.command);
      MessageComposer* composer = TopLevelOf<MessageComposer>();
      QVERIFY(composer);
      composer->Discard();
      DeleteLater();
      QCOMPARE(window->Store().ItemStatus(0), before);
      QVERIFY(StatusInFile(incoming) == before);

      window->HandleCommand(c.command);
      composer = TopLevelOf<MessageComposer>();
      QVERIFY(composer);
      QCOMPARE(window->Store().ItemStatus(0), before);
      if (composer->Field(101)->text().isEmpty()) composer->Field(101)->setText("someone@example.org");
      // The user goes on reading elsewhere before sending.
      QVERIFY(window->SelectFolderLine("Outgoing News"));
      window->ScanStep();
      QVERIFY(composer->Send());  // no connection open: queued
      DeleteLater();
      QCOMPARE(StatusInFile(incoming), c.letter);
      before = c.letter;
    }
    QCOMPARE(Files(QueueDirectory(), ".ctl").size(), 3u);
    QVERIFY(window->SelectFolderLine("Incoming Mail"));
    window->ScanStep();
    QCOMPARE(window->Store().ItemStatus(0), 'B');
    QVERIFY(window->Items()->Line(0).rfind("B\t", 0) == 0);
  }

  // The copy of a message sent at once lands in "Outgoing Mail", which is
  // on show: its list shows it without being opened again.
  void folderOnShowListsTheCopy() {
    const std::string token = Unique();
    QVERIFY(window->SelectFolderLine("Outgoing Mail"));
    window->ScanStep();
    QCOMPARE(window->Items()->Count(), 0);
    NetworkStart();
    for (int n = 1; n <= 2; ++n) {
      window->HandleCommand(502);
      MessageComposer* composer = TopLevelOf<MessageComposer>();
      QVERIFY(composer);
      composer->Field(101)->setText("copy-target@example.org");
      composer->Field(102)->setText(QString::fromStdString("copy " + std::to_string(n) + " " + token));
      QTest::keyClicks(composer->Body(), "Sent at once.");
      QVERIFY(composer->Send());
      DeleteLater();
      QTRY_COMPARE(window->Items()->Count(), n);
      QCOMPARE(window->Store().items.Count(), static_cast<std::size_t>(n));
    }
    NetworkStop();
    QCOMPARE(SpooledWith(token), 2u);
    bool listed = false;
    for (int i = 0; i < window->Items()->Count(); ++i)
      listed = listed || window->Items()->Line(i).find("copy 2 " + token) != std::string::npos;
    QVERIFY(listed);
  }

  // Queued messages to an address the server refuses are parked; "Refused
  // Mail" lists them; Delete drops one; Enter opens the other in a composer
  // as it was written; with the address put right, Send queues it again and
  // it leaves "Refused Mail" (the line goes with the last one); the next
  // queue run delivers it.
  void refusedMailIsListedChangedAndSentAgain() {
    const std::string token = Unique();
    for (const char* subject : {"parked ", "dropped "}) {
      window->HandleCommand(502);
      MessageComposer* composer = TopLevelOf<MessageComposer>();
      QVERIFY(composer);
      composer->Field(101)->setText("refuse-me@example.org");
      composer->Field(102)->setText(QString::fromStdString(subject + token));
      QTest::keyClicks(composer->Body(), "Written once.");
      QVERIFY(composer->Send());
      DeleteLater();
    }
    QCOMPARE(window->Groups()->FindLine("Refused Mail"), -1);
    QTest::mouseClick(window->Button(kMailButtonSend), Qt::LeftButton);
    QCOMPARE(SpooledWith(token), 0u);
    QVERIFY(boxes.shown.size() == 4 && boxes.shown.back() == "Kestrel Mail|0 queued message(s) sent.");

    const int row = window->Groups()->FindLine("Refused Mail");
    QVERIFY(row >= 0);
    window->Groups()->setFocus();
    window->Groups()->SelectLine(row);
    window->SelectGroup();
    window->ScanStep();
    QCOMPARE(window->Items()->Count(), 2);
    QVERIFY(window->Items()->Line(1).find("dropped " + token) != std::string::npos);
    window->Items()->SelectLine(1);
    window->HandleCommand(512);
    QCOMPARE(window->Items()->Count(), 1);
    QCOMPARE(RefusedMessages().size(), 1u);
    QVERIFY(window->Items()->Line(0).find("refuse-me@example.org") != std::string::npos);
    QVERIFY(window->Items()->Line(0).find("parked " + token) != std::string::npos);
    // What works on folder messages has nothing to act on here.
    window->HandleCommand(501);
    QVERIFY(!TopLevelOf<MessageComposer>());

    window->Items()->setFocus();
    window->Items()->SelectLine(0);
    QTest::keyClick(window->Items(), Qt::Key_Return);
    MessageComposer* composer = TopLevelOf<MessageComposer>();
    QVERIFY(composer);
    QCOMPARE(composer->Field(101)->text(), QString("refuse-me@example.org"));
    QCOMPARE(composer->Field(102)->text(), QString::fromStdString("parked " + token));
    QCOMPARE(composer->Body()->toPlainText(), QString("Written once."));
    composer->Field(101)->setText("accepted@example.org");
    QVERIFY(composer->Send());
    DeleteLater();
    QVERIFY(RefusedMessages().empty());
    QCOMPARE(window->Groups()->FindLine("Refused Mail"), -1);
    QCOMPARE(Files(QueueDirectory(), ".ctl").size(), 1u);

    boxes.shown.clear();
    window->HandleCommand(109);
    QCOMPARE(boxes.shown.back(), std::string("Kestrel Mail|1 queued message(s) sent."));
    QCOMPARE(SpooledWith(token), 1u);
  }

 private:
  std::string FolderPath(const char* title) {
    const int index = window->Store().FindFolder(title);
    return index < 0 ? std::string() : window->Store().folders[static_cast<std::size_t>(index)].path;
  }
  static char StatusInFile(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    const std::size_t at = bytes.find("X-status: ");
    return at == std::string::npos ? '?' : bytes[at + 10];
  }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::string& message) {
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000;
    ++serial;
    const std::string path = popMaildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                             std::to_string(::getpid()) + ".sent";
    std::ofstream(path, std::ios::binary) << message;
    ::chmod(path.c_str(), 0644);
  }

  QTemporaryDir dir;
  std::string mailDir;
  std::string popMaildir;
  std::unique_ptr<MailWindow> window;
  Boxes boxes;
  BusyCaptions busy;
};

QTEST_MAIN(MailWindowSentTest)
#include "mail_window_sent_pop3_smtp_test.moc"
