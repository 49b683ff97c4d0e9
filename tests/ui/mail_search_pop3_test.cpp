// File, "Search mail..." over folders fetched from the harness's Dovecot:
// a word of a plain body, a word only in a quoted-printable body, a word
// only in a base64 body and an encoded subject, a word in two folders (in
// the folder list's order); Enter on a result opens its item in its folder
// and marks it read, a double click opens another one.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>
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
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/articleviewer_qt.h"
#include "views/busywindow_qt.h"
#include "views/listpane_qt.h"
#include "views/searchresults_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    // Agrees to whatever is asked; a box with just Ok gets Ok.
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n[0] != '.') names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

}  // namespace

class MailSearchTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::string popMaildir;
  // Made in initTestCase and shared by both tests, so folders, messages and the search window
  // carry over from one to the next.
  std::unique_ptr<MailWindow> window;
  Boxes boxes;
  BusyCaptions busy;

  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::vector<std::string>& messages) {
    // The count starts afresh on each call, so all messages are seeded in one call; their order
    // there is the order of the numbers in the file names.
    long long serial = static_cast<long long>(std::time(nullptr)) * 100000;
    for (const std::string& m : messages) {
      ++serial;
      const std::string path = popMaildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                               std::to_string(::getpid()) + ".mailsearch";
      std::ofstream(path, std::ios::binary) << m;
      ::chmod(path.c_str(), 0644);
    }
  }
  // `i` has to be a single digit, as it completes the seconds in "10:00:0". `extra` is empty or
  // whole header lines, since the "\n" after it ends the header.
  static std::string Mail(int i, const std::string& subject, const std::string& extra, const std::string& body) {
    const std::string n = std::to_string(i);
    return "From: Sender " + n + " <sender" + n + "@example.net>\nTo: me@kestrel.test\nSubject: " + subject +
           "\nDate: Mon, 1 Jan 2024 10:00:0" + n + " GMT\nMessage-ID: <s" + n + "." + std::to_string(::getpid()) +
           "@example.net>\n" + extra + "\n" + body;
  }

  // Runs one search through the window's own input line and gives each result as "folder|subject",
  // in the order of the rows.
  std::vector<std::string> Search(const std::string& line) {
    SearchResultsWindow* w = window->SearchWindow();
    w->Line()->setFocus();
    // Typed where it is ASCII; text beyond it as an input method gives it.
    w->Line()->clear();
    // ASCII survives the trip through Latin-1 unchanged and is typed key by key. An e with acute
    // is two bytes in UTF-8 but one in Latin-1, so the strings differ and the text is set whole.
    if (QString::fromUtf8(line.c_str()).toLatin1().toStdString() == line)
      QTest::keyClicks(w->Line(), QString::fromStdString(line));
    else
      w->Line()->setText(QString::fromUtf8(line.c_str()));
    QTest::keyClick(w->Line(), Qt::Key_Return);
    std::vector<std::string> rows;
    // Read straight after Return with no wait, so the search has to be finished when the key press
    // returns.
    for (const SearchRow& r : w->Model().Rows()) rows.push_back(r.place + "|" + r.subject);
    return rows;
  }

  bool Shown(const std::string& text) const {
    // The text has to lie within one displayed line; a phrase broken over two is not found.
    for (const std::string& l : *window->Viewer()->Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    popMaildir = Env("KESTREL_POP_MAILDIR");
    UseTestMailServers();
    Settings.popPassword = Env("KESTREL_POP_PASS");
    Settings.popReadonly = 0;
    Settings.timeout = 30;
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    // Both error routes and the prompter write to one list, so a check that it is empty covers all
    // three.
    SetErrorBox([this](const QString& text) { boxes.shown.push_back("Error|" + text.toStdString()); });
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
    ClearMailbox();
    const std::string mime = "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n";
    // The second and third messages hold their words in encoded form, so a search of the raw text
    // would miss them; the first has no MIME header at all. "sharedword" is in the first alone of
    // these.
    Seed({Mail(1, "Plain report", "", "A ptarmigan on the ridge.\nsharedword\n"),
          Mail(2, "Quoted", mime + "Content-Transfer-Encoding: quoted-printable\n", "Caf=C3=A9 cr=C3=A8me\n"),
          Mail(3, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", mime + "Content-Transfer-Encoding: base64\n",
               "U29tZSBob3Zlcmtlc3RyZWwgdGV4dAo=\n")});  // "Some hoverkestrel text"
    window = std::make_unique<MailWindow>();
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->HandleCommand(kCmdFetchMail);
    QCOMPARE(boxes.shown, std::vector<std::string>{"Fetch Mail|3 of 3 articles retrieved."});
    QCOMPARE(window->Items()->Count(), 3);
    // A second folder with the shared word (before "Incoming Mail" in the
    // folder list's order).
    MailStore& store = window->Store();
    QVERIFY(store.CreateFolder("Archive"));
    // Written to the store directly rather than fetched, which is why the window is told of the
    // folder afterwards. The folder is looked up by name once it has been created.
    QVERIFY(store.AppendMessageLines({"From: Keeper <k@example.net>", "Subject: Archived", "", "sharedword kept"},
                                     "k@example.net", "Mon, 1 Jan 2024 09:00:00 GMT",
                                     &store.folders[static_cast<std::size_t>(store.FindFolder("Archive"))]));
    window->FolderAdded("Archive");
    // Drops the fetch report, so the tests can demand that no box was shown.
    boxes.shown.clear();
  }

  void cleanupTestCase() {
    // The window goes first, while the hooks it may call are still in place; then they are
    // cleared, as they refer to members of this object.
    window.reset();
    ClearMailbox();
    SetBusyHost(nullptr);
    SetErrorBox(nullptr);
    SetReportErrorHook(nullptr);
  }

  void findsTheTextAsTheViewerShowsIt() {
    QVERIFY(window->HandleCommand(kCmdSearchMail));
    SearchResultsWindow* w = window->SearchWindow();
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->windowTitle(), QString("Search mail"));
    QCOMPARE(w->Line()->accessibleName(), QString("Search"));
    QCOMPARE(w->Results()->model()->headerData(0, Qt::Horizontal).toString(), QString("Folder"));

    using V = std::vector<std::string>;
    QCOMPARE(Search("ptarmigan"), V{"Incoming Mail|Plain report"});
    QCOMPARE(w->Status()->text(), QString("1 message found"));
    // The capital E with acute has to match the small one in the body, so letter case is ignored
    // beyond ASCII too.
    QCOMPARE(Search("CAF\xc3\x89 cr\xc3\xa8me"), V{"Incoming Mail|Quoted"});
    // The literal is split before "e" because a hex escape takes every hex digit that follows, and
    // \x9fe would not fit a char.
    QCOMPARE(Search("HoverKestrel"), V{"Incoming Mail|Gr\xc3\xbc\xc3\x9f" "e"});
    // This word is in the subject alone, so subjects are searched, in decoded form and without
    // regard to case.
    QCOMPARE(Search("gr\xc3\x9c\xc3\x9f" "e"), V{"Incoming Mail|Gr\xc3\xbc\xc3\x9f" "e"});
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    QCOMPARE(Search("sharedword"), (V{"Archive|Archived", "Incoming Mail|Plain report"}));
    QVERIFY(boxes.shown.empty());
  }

  void resultsOpenTheirItem() {
    SearchResultsWindow* w = window->SearchWindow();
    // Searching again puts known rows in place: 0 is the Archive item, 1 the one in "Incoming
    // Mail".
    QCOMPARE(Search("sharedword").size(), std::size_t{2});
    w->Results()->setCurrentIndex(w->Results()->model()->index(1, 0));
    QTest::keyClick(w->Results(), Qt::Key_Return);
    QVERIFY(window->Viewing());
    QCOMPARE(window->SelectedFolderTitle(), std::string("Incoming Mail"));
    QVERIFY(Shown("A ptarmigan on the ridge."));
    // Opening from the results marks the item read, as opening it from the list would.
    QCOMPARE(window->Store().CurrentItem()->status, 'R');

    const QModelIndex first = w->Results()->model()->index(0, 0);
    // visualRect gives viewport coordinates, so the mouse events below go to the viewport and not
    // to the view.
    const QPoint at = w->Results()->visualRect(first).center();
    // A real double click starts with a plain click, which makes the row current.
    QTest::mouseClick(w->Results()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w->Results()->viewport(), Qt::LeftButton, {}, at);
    // Already true from the first result; the folder title and text below are what prove that the
    // second item was opened.
    QVERIFY(window->Viewing());
    QCOMPARE(window->SelectedFolderTitle(), std::string("Archive"));
    QVERIFY(Shown("sharedword kept"));
    QVERIFY(boxes.shown.empty());
  }
};

QTEST_MAIN(MailSearchTest)
#include "mail_search_pop3_test.moc"
