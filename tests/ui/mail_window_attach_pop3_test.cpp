// The attachment list of the mail viewer on messages fetched from the
// harness's Dovecot: a MIME message lists its files (hostile names made
// safe), Save writes the exact bytes under the safe name in the chosen
// directory, Open hands a document to the desktop and nothing else.
#include <QApplication>
#include <QHeaderView>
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
#include "base/downloaddir.h"
#include "base/hooks.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailwindow_qt.h"
#include "net/socket.h"
#include "views/articleviewer_qt.h"
#include "views/attachmentlist_qt.h"
#include "views/filechooser_qt.h"
#include "views/listpane_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Base64Lines(const std::string& bytes) {
  const QByteArray encoded = QByteArray::fromStdString(bytes).toBase64();
  std::string lines;
  for (qsizetype at = 0; at < encoded.size(); at += 76) lines += encoded.mid(at, 76).toStdString() + "\n";
  return lines;
}

}  // namespace

class MailAttachmentsTest : public QObject {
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
    Settings.user = "attachview" + std::to_string(::getpid());
    Settings.site = "kestrel.test";
    Settings.timeout = 30;
    InstallMailWindow();
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    SetStatusTextHook([this](std::string_view text) { statusTexts.emplace_back(text); });
    SetExtractedFileOpener(&desktop);
    SetDirectoryChooser([this](const QString&, std::string& directory) {
      chooserStart = directory;
      directory = saveDir;
      return !saveDir.empty();
    });
    photo = JpegBytes(3000, 5);
    profile = RandomBytes(2000, 9);
  }
  void init() {
    boxes.shown.clear();
    statusTexts.clear();
    desktop.opened.clear();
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
    for (const std::string& name : Files(mailDir))
      if (name.ends_with(".MFL")) ::unlink((mailDir + name).c_str());
  }

  // A message of three files: listed with their safe names, types and
  // sizes under the text; each saved is a new file of exactly its bytes
  // in the chosen directory, never outside it.
  void listsAndSavesTheFiles() {
    const std::string token = "v" + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr));
    Seed(MimeMail(token));
    FetchAndOpen();
    AttachmentListView* list = window->Attachments();
    QCOMPARE(list->accessibleName(), QString("Attachments"));
    QVERIFY(list->isVisible());
    QVERIFY(list->geometry().top() >= window->Viewer()->geometry().bottom());
    const QAbstractItemModel* model = list->model();
    QCOMPARE(model->rowCount(), 3);
    auto row = [&](int r) {
      return QStringList{model->index(r, 0).data().toString(), model->index(r, 1).data().toString(),
                         model->index(r, 2).data().toString()};
    };
    QCOMPARE(row(0), (QStringList{"photo.jpg", "image/jpeg", "2.9 KB"}));
    // "../../.profile": the path dropped, the leading dot made harmless.
    QCOMPARE(row(1), (QStringList{"_.profile", "application/octet-stream", "2.0 KB"}));
    // A right-to-left override that would show "evilexe.txt" is taken out.
    QCOMPARE(row(2), (QStringList{"eviltxt.exe", "application/x-msdownload", "6 bytes"}));
    // The text itself is still the viewer's.
    bool textShown = false;
    for (const std::string& line : *window->Viewer()->Lines()) textShown = textShown || line == "Here are the files.";
    QVERIFY(textShown);

    QTemporaryDir target;
    saveDir = target.path().toStdString();
    Settings.extractDir.clear();
    list->setCurrentIndex(model->index(1, 0));
    QVERIFY(window->HandleCommand(kCmdSaveAttachment));
    QCOMPARE(chooserStart, DownloadDirectory(false));  // where Extract starts
    QCOMPARE(Files(saveDir), std::vector<std::string>{"_.profile"});
    QCOMPARE(ReadFileBytes(saveDir + "/_.profile"), profile);
    QCOMPARE(Settings.extractDir, saveDir);
    // Saved again: a new numbered file, the first one untouched.
    QVERIFY(window->HandleCommand(kCmdSaveAttachment));
    QCOMPARE(Files(saveDir).size(), 2u);
    QCOMPARE(ReadFileBytes(saveDir + "/_.profile"), profile);
    QVERIFY2(!statusTexts.empty() && statusTexts.back().starts_with("Saved " + saveDir + "/"),
             statusTexts.empty() ? "" : statusTexts.back().c_str());
    list->setCurrentIndex(model->index(0, 0));
    QVERIFY(window->HandleCommand(kCmdSaveAttachment));
    QCOMPARE(ReadFileBytes(saveDir + "/photo.jpg"), photo);
    QVERIFY(boxes.shown.empty());
    QVERIFY(desktop.opened.empty());  // saving opens nothing

    // A directory that has gone is named, nothing is written.
    saveDir = target.path().toStdString() + "/gone";
    QVERIFY(window->HandleCommand(kCmdSaveAttachment));
    QCOMPARE(boxes.shown, std::vector<std::string>{"Save attachment|Directory does not exist"});
    saveDir.clear();

    // Back to the list: the attachments go with the viewer, and Save has
    // nothing to work on.
    window->SetMode(ListPaneWindow::Mode::List);
    QVERIFY(!list->isVisible());
    saveDir = target.path().toStdString();
    QVERIFY(window->HandleCommand(kCmdSaveAttachment));
    QCOMPARE(Files(saveDir).size(), 3u);
    saveDir.clear();
  }

  // Open (command and double click) hands a document to the desktop; a
  // program is refused with its name, and opens nothing.
  void opensOnlyDocuments() {
    const std::string token = "o" + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr));
    Seed(MimeMail(token));
    FetchAndOpen();
    AttachmentListView* list = window->Attachments();
    list->setCurrentIndex(list->model()->index(0, 0));
    QVERIFY(window->HandleCommand(kCmdOpenAttachment));
    QCOMPARE(desktop.opened.size(), 1u);
    QVERIFY(desktop.opened[0].ends_with("/photo.jpg"));
    QCOMPARE(ReadFileBytes(desktop.opened[0]), photo);
    struct stat st {};
    QVERIFY(::stat(desktop.opened[0].substr(0, desktop.opened[0].rfind('/')).c_str(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, 0700u);  // a private directory

    const QRect cell = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(desktop.opened.size(), 1u);  // one click only selects
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(desktop.opened.size(), 2u);

    list->setCurrentIndex(list->model()->index(2, 0));
    QVERIFY(window->HandleCommand(kCmdOpenAttachment));
    QCOMPARE(desktop.opened.size(), 2u);
    QCOMPARE(boxes.shown.size(), 1u);
    QVERIFY2(boxes.shown[0].starts_with("Open attachment|\"eviltxt.exe\" is not a document"), boxes.shown[0].c_str());
  }

  // A plain message lists nothing, and the viewer has the whole pane.
  void aPlainMessageHasNoList() {
    Seed("From: A <a@example.net>\nTo: me@kestrel.test\nSubject: plain\n\nbegin 644 x\n");
    FetchAndOpen();
    QVERIFY(window->Attachments()->Empty());
    QVERIFY(!window->Attachments()->isVisible());
    QVERIFY(window->HandleCommand(kCmdSaveAttachment));  // nothing to save: nothing asked
    QVERIFY(boxes.shown.empty());
  }

 private:
  std::string MimeMail(const std::string& token) const {
    return "From: Other Client <other@example.net>\nTo: me@kestrel.test\nSubject: files " + token +
           "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\nMessage-ID: <" + token +
           "@example.net>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n"
           "--b0\nContent-Type: text/plain; charset=us-ascii\n\nHere are the files.\n"
           "--b0\nContent-Type: image/jpeg; name=photo.jpg\nContent-Disposition: attachment; filename=photo.jpg\n"
           "Content-Transfer-Encoding: base64\n\n" + Base64Lines(photo) +
           "--b0\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"../../.profile\"\n"
           "Content-Transfer-Encoding: base64\n\n" + Base64Lines(profile) +
           "--b0\nContent-Type: application/x-msdownload\n"
           "Content-Disposition: attachment; filename*=UTF-8''evil%E2%80%AEtxt.exe\n"
           "Content-Transfer-Encoding: base64\n\n" + Base64Lines(std::string("MZ\x90\0\3\0", 6)) + "--b0--\n";
  }
  void FetchAndOpen() {
    window->HandleCommand(kCmdFetchMail);
    QCOMPARE(window->Items()->Count(), 1);
    window->Items()->SelectLine(0);
    window->OpenItem();
    QVERIFY(window->Viewing());
    boxes.shown.clear();
  }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(popMaildir + sub)) ::unlink((popMaildir + sub + name).c_str());
  }
  void Seed(const std::string& message) {
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000;
    ++serial;
    const std::string path = popMaildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
                             std::to_string(::getpid()) + ".attach";
    std::ofstream(path, std::ios::binary) << message;
    ::chmod(path.c_str(), 0644);
  }

  QTemporaryDir dir;
  std::string mailDir, popMaildir, saveDir, chooserStart, photo, profile;
  std::unique_ptr<MailWindow> window;
  Boxes boxes;
  BusyCaptions busy;
  RecordingOpener desktop;
  std::vector<std::string> statusTexts;
};

QTEST_MAIN(MailAttachmentsTest)
#include "mail_window_attach_pop3_test.moc"
