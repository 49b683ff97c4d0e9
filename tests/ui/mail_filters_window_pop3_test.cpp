// The mail filters seen from the mail window: its Fetch button against the
// harness's Dovecot with a rules file in the mail directory. The box that
// reports the fetch names the malformed rule; "Incoming Mail" lists what
// the rules left there, the target folder the message they moved.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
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
#include "base/commands.h"
#include "base/hooks.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailwindow_qt.h"
#include "views/listpane_qt.h"

#include "support/testsupport.h"
#include "support/uitest_qt.h"

namespace {

// Each box is kept as "caption|text" and answered at once, so a box cannot hold up the test
// waiting for a click.
struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// Gives bare names in the order readdir yields them. Skipping names with a leading dot drops "."
// and ".."; a directory that cannot be opened looks the same as an empty one.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace

class MailFiltersWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    // The slash matters: the test appends "FILTERS.TXT" straight to this string.
    MailDir = dir.path().toStdString() + "/";
    popMaildir = Env("KESTREL_POP_MAILDIR");
    UseTestMailServers();
    Settings.popPassword = Env("KESTREL_POP_PASS");
    Settings.popReadonly = 0;
    SetPrompter(&boxes);
    SetBusyHost(nullptr);
    // Errors go into the same list as the boxes, so the exact comparison in the test also fails on
    // an unexpected error.
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
  }
  void cleanup() { ClearMailbox(); }

  void fetchFilesTheMail() {
    ClearMailbox();
    // The stream is a temporary, closed and flushed at the end of the statement, so the rules are
    // on disk before the fetch. The misspelt "contians" is deliberate: the report has to quote it
    // with its line number, 2.
    std::ofstream(MailDir + "FILTERS.TXT")
        << "List-Id contains kestrel-users -> move Lists\n"
           "Subject contians x -> read\n"
           "From matches /^news@/ -> read\n"
           "Subject contains \"[spam]\" -> delete\n";
    // One message for each outcome: "hello" matches no rule, "release notes" moves by its List-Id,
    // "weekly offers" is marked read, and "[SPAM]" is deleted although the rule spells it in small
    // letters. Of four, two stay in "Incoming Mail".
    Seed({Mail("friend@example.net", "hello"), Mail("ann@example.net", "release notes", "List-Id: <kestrel-users.x>\n"),
          Mail("news@shop.example", "weekly offers"), Mail("x@spam.example", "[SPAM] cheap")});
    MailWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The target of the move rule has to exist before the fetch; the window is told of it
    // separately.
    QVERIFY(window.Store().CreateFolder("Lists"));
    window.FolderAdded("Lists");

    QTest::mouseClick(window.Button(kMailButtonFetch), Qt::LeftButton);
    // The count covers the moved and the deleted message too.
    QCOMPARE(boxes.shown, (std::vector<std::string>{
                              "Fetch Mail|4 of 4 articles retrieved.\n"
                              "FILTERS.TXT line 2: unknown operator \"contians\" (contains, is or matches); the rule "
                              "is ignored."}));
    // Both directories are checked because a maildir server moves messages from new to cur once it
    // has seen them.
    QVERIFY(Files(popMaildir + "/new/").empty() && Files(popMaildir + "/cur/").empty());
    QCOMPARE(window.SelectedFolderTitle(), std::string("Incoming Mail"));
    QCOMPARE(window.Items()->Count(), 2);
    QVERIFY(window.Items()->Line(0).starts_with("N\t") && window.Items()->Line(0).find("hello") != std::string::npos);
    QVERIFY(window.Items()->Line(1).starts_with("R\t") && window.Items()->Line(1).find("weekly") != std::string::npos);

    QVERIFY(window.SelectFolderLine("Lists"));
    window.OpenGroup();
    QCOMPARE(window.Items()->Count(), 1);
    QVERIFY(window.Items()->Line(0).find("release notes") != std::string::npos);
  }

 private:
  // `extra` is empty or whole header lines, each with its newline, since the "\n" after it makes
  // the blank line that ends the header.
  static std::string Mail(const std::string& from, const std::string& subject, const std::string& extra = {}) {
    return "From: " + from + "\nTo: me@kestrel.test\nSubject: " + subject +
           "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\n" + extra + "\nbody\n";
  }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::vector<std::string>& messages) {
    // Static, so the numbers keep rising over repeated calls and no file name comes twice in a
    // run.
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000 + 70000;
    for (const std::string& m : messages) {
      ++serial;
      const std::string path = popMaildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                               std::to_string(::getpid()) + ".filterwin";
      std::ofstream(path, std::ios::binary) << m;
      ::chmod(path.c_str(), 0644);
    }
  }

  QTemporaryDir dir;
  std::string popMaildir;
  Boxes boxes;
};

// Supplies main() with a QApplication; the moc file is included below because the Q_OBJECT class
// is defined in this .cpp.
QTEST_MAIN(MailFiltersWindowTest)
#include "mail_filters_window_pop3_test.moc"
