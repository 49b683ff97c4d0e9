// Reply to all against the harness's Dovecot and SMTP server: a message
// fetched with several recipients (the user among them, one twice in other
// letter case) is answered with command 520; the spooled message goes to the
// author's Reply-To with the others in Cc, the user's own address left out,
// and (with "address-book" 1) every recipient lands in the address book.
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
#include "base/hooks.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/addressbook.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "net/socket.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/listpane_qt.h"

namespace {

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The spooled message that holds `token`, its header unfolded.
std::string SpooledHeader(const std::string& token) {
  // The first file holding the token wins, in directory order, so the token has to be unique to
  // one message.
  const std::string spool = Env("KESTREL_SMTP_SPOOL") + "/";
  for (const std::string& name : Files(spool)) {
    if (!name.ends_with(".eml")) continue;
    std::string eml = ReadFileBytes(spool + name);
    if (eml.find(token) == std::string::npos) continue;
    // The +2 keeps the line break of the last header line, which HeaderLine needs to find the end
    // of that value.
    std::string header = eml.substr(0, eml.find("\r\n\r\n") + 2);
    // Each pass turns one line break plus space into a single space, so the loop ends when no such
    // fold is left.
    for (std::size_t at; (at = header.find("\r\n ")) != std::string::npos;) header.replace(at, 3, " ");
    return header;
  }
  return "";
}

// The value of the header line that starts with `name`.
std::string HeaderLine(const std::string& header, const std::string& name) {
  // In "A: 1\r\nTo: x\r\n" the name "To: " is found with its line break at 4; skipping the break
  // gives 6, the line ends at 11, and the value is the 11 - 6 - 4 = 1 character at 10, "x". The
  // match is by exact letter case, and `name` has to include the colon and space.
  std::size_t at = header.starts_with(name) ? 0 : header.find("\r\n" + name);
  // Tells a missing header from one with an empty value.
  if (at == std::string::npos) return "(none)";
  if (at > 0) at += 2;
  const std::size_t end = header.find("\r\n", at);
  return header.substr(at + name.size(), end - at - name.size());
}

struct Boxes : Prompter {
  std::vector<std::string> shown;
  // Any box with more than an Ok button is answered Yes, so questions on the way to sending are
  // agreed to.
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

}  // namespace

class ReplyAllServersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    popMaildir = Env("KESTREL_POP_MAILDIR");
    UseTestMailServers();
    Settings.popPassword = Env("KESTREL_POP_PASS");
    // The process id makes the address particular to this run; the test builds the user's own
    // address from this and the site below.
    Settings.user = "replyall" + std::to_string(::getpid());
    Settings.site = "kestrel.test";
    Settings.timeout = 30;
    Settings.addressBook = 1;
    InstallMailWindow();
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
    ClearMailbox();
  }
  // A failed check leaves the test function early, before its NetworkStop, so whatever is still in
  // use is released here.
  void cleanupTestCase() {
    while (NetworkInUse()) NetworkStop();
    ClearMailbox();
  }

  void replyToAllGoesToTheOthersWithoutTheUser() {
    // Process id and time keep this run's message apart from those of earlier runs still in the
    // spool.
    const std::string token = "ra" + std::to_string(::getpid()) + "t" + std::to_string(std::time(nullptr));
    const std::string own = Settings.user + "@kestrel.test";
    // The user is in To in other letter case; Ann is in To and again in Cc.
    Seed("From: Author <author@example.net>\nReply-To: Author List <list@example.net>\n"
         "To: Ann Berg <ann@example.org>, " + ToUpper(own) + ", \"Doe, Jane\" <jane@example.com>\n"
         "Cc: ANN@example.org, carl@example.org (Carl)\nSubject: plans " + token +
         "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\nMessage-ID: <" + token + "@example.net>\n\nSee you.\n");
    MailWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.HandleCommand(105);
    // Counted with no wait in between, so the seeded message has to be in the list when the
    // command returns.
    QCOMPARE(window.Items()->Count(), 1);
    NetworkStart();

    QVERIFY(window.HandleCommand(520));
    // The composer is a top-level window of its own, looked up by type; the check below stops the
    // test if none was opened.
    MessageComposer* composer = TopLevelOf<MessageComposer>();
    QVERIFY(composer);
    QCOMPARE(composer->Field(101)->text(), QString("Author List <list@example.net>"));
    QCOMPARE(composer->Field(103)->text(),
             QString("Ann Berg <ann@example.org>, \"Doe, Jane\" <jane@example.com>, carl@example.org (Carl)"));
    QVERIFY(composer->Body()->toPlainText().startsWith("In article <" + QString::fromStdString(token)));
    // On failure the last box shown becomes the test's message, as it is the likeliest to say why.
    QVERIFY2(composer->Send(), boxes.shown.empty() ? "" : boxes.shown.back().c_str());
    DeleteLater();
    // A sent reply marks the original item as answered.
    QCOMPARE(window.Store().ItemStatus(0), 'A');

    // Looks for the reply's own subject line, since the bare token is in the quoted Message-ID as
    // well.
    const std::string header = SpooledHeader("Subject: Re: plans " + token);
    QVERIFY2(!header.empty(), "not spooled");
    QCOMPARE(HeaderLine(header, "To: "), std::string("Author List <list@example.net>"));
    // Each other recipient once, the user not at all.
    QCOMPARE(HeaderLine(header, "cc: "),
             std::string("Ann Berg <ann@example.org>, \"Doe, Jane\" <jane@example.com>, carl@example.org (Carl)"));

    // The book holds each recipient once, with the names given.
    VCardContents book;
    std::string error;
    QVERIFY(ReadVCardFile(AddressBookPath(), book, error));
    std::string all;
    for (const AddressEntry& e : book.entries) all += "[" + AddressFieldText(e) + "]";
    QCOMPARE(all, std::string("[Ann Berg <ann@example.org>][Author List <list@example.net>][Carl <carl@example.org>]"
                              "[\"Doe, Jane\" <jane@example.com>]"));
    NetworkStop();
  }

 private:
  static std::string ToUpper(std::string s) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::string& message) {
    // Seconds and process id alone make the name, enough for the one message seeded here.
    const std::string path = popMaildir + "/new/" + std::to_string(std::time(nullptr)) + ".M1P" +
                             std::to_string(::getpid()) + ".replyall";
    std::ofstream(path, std::ios::binary) << message;
    ::chmod(path.c_str(), 0644);
  }

  QTemporaryDir dir;
  std::string popMaildir;
  // Handed to SetPrompter by address and used by the error hook, so it has to live as long as the
  // tests run.
  Boxes boxes;
  BusyCaptions busy;
};

QTEST_MAIN(ReplyAllServersTest)
#include "mail_replyall_pop3_smtp_test.moc"
