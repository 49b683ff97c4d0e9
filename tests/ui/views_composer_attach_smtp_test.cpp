// Attachments in the mail composer against the test SMTP server: three
// files sent as MIME parts (at once and through the queue) and read back by
// Python's email package, the list's commands and drops, a file that
// cannot be read, and "mime-attach" 0 keeping the one uuencoded file.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/choosefile.h"
#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "net/socket.h"
#include "text/opencheck.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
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

struct Chooser : FileChooser {
  std::string answer;
  bool Choose(const FileChoiceRequest&, std::string& chosen) override {
    chosen = answer;
    return !chosen.empty();
  }
};

std::vector<std::string> Names(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.ends_with(suffix)) names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

std::string Unique() {
  static int n = 0;
  return "a" + std::to_string(::getpid()) + "x" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 1000000) +
         "n" + std::to_string(++n);
}

// The spooled messages (.eml files) that hold `token`.
std::vector<std::string> Spooled(const std::string& token) {
  const std::string spool = Env("KESTREL_SMTP_SPOOL") + "/";
  std::vector<std::string> found;
  for (const std::string& name : Names(spool, ".eml"))
    if (ReadFileBytes(spool + name).find(token) != std::string::npos) found.push_back(spool + name);
  return found;
}

// What tests/fixtures/mime_parts.py prints, by its first column.
std::map<std::string, std::vector<std::string>> PythonParts(const std::string& message, const std::string& out) {
  const std::string cmd = "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/fixtures/mime_parts.py '" + message +
                          "' '" + out + "' > '" + out + "/parts.txt'";
  std::map<std::string, std::vector<std::string>> seen;
  if (std::system(cmd.c_str()) != 0) return seen;
  for (const std::string& line : SplitLines(ReadFileBytes(out + "/parts.txt"))) {
    std::size_t tab = line.find('\t');
    seen[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return seen;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

// A drop of local files on `target`, as a file manager makes it.
void DropFiles(QWidget* target, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  data.setText(QString::fromStdString(paths.front()));  // as file managers offer it too
  const QPointF at(5, 5);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

}  // namespace

class ComposerAttachTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    mailDir = dir.path().toStdString() + "/";
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    Settings.smtpHost = Env("KESTREL_SMTP_HOST") + ":" + Env("KESTREL_SMTP_PORT");
    Settings.user = "attach" + std::to_string(::getpid());
    Settings.site = "kestrel.test";
    Settings.fullname = "Attach Tester";
    Settings.timeout = 30;
    SetPrompter(&boxes);
    SetFileChooser(&chooser);
    SetBusyHost(&busy);
    store = std::make_unique<MailStore>(mailDir);
    store->LoadFolders();
    store->EnsureStandardFolders();
    ComposerLinks().mailStore = [this] { return store.get(); };
    // The three files: ASCII text lines, every byte value, and text beyond
    // ASCII (with a CR and no final line end) under a name beyond ASCII.
    textFile = mailDir + "notes.txt";
    WriteFileBytes(textFile, "first line\nsecond line\n");
    for (int round = 0; round < 4; ++round)
      for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    binaryFile = mailDir + "all-bytes.bin";
    WriteFileBytes(binaryFile, binary);
    accented = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\nzweite Zeile";
    accentedFile = mailDir + "r\xc3\xa9sum\xc3\xa9 \xe2\x80\x93 caf\xc3\xa9.txt";
    WriteFileBytes(accentedFile, accented);
  }
  void init() {
    boxes.shown.clear();
    chooser.answer.clear();
    Settings.mimeAttach = 1;
  }
  void cleanup() {
    while (NetworkInUse()) NetworkStop();
    // A failed case leaves nothing queued for the next.
    for (const char* suffix : {".ctl", ".bdy"})
      for (const std::string& name : Names(QueueDirectory(), suffix)) ::unlink((QueueDirectory() + name).c_str());
    Settings.mimeAttach = 0;
  }

  // Three files, added by the Attach button, by command 525 and by a drop
  // on the body, go as a multipart/mixed: the text, then each file under
  // its name with its type and encoding; Python reads back every byte.
  // Sent at once, and through the queue (whose control file names the
  // further files).
  void threeAttachmentsAsMimeParts_data() {
    QTest::addColumn<bool>("online");
    QTest::newRow("sent at once") << true;
    QTest::newRow("queued, then sent") << false;
  }
  void threeAttachmentsAsMimeParts() {
    QFETCH(bool, online);
    const std::string token = Unique();
    QPointer<MessageComposer> composer = OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer->Field(MessageComposer::kToId)->setText("files@example.org");
    composer->Field(MessageComposer::kMailSubjectId)->setText(QString::fromStdString("three " + token));
    QTest::keyClicks(composer->Body(), "See the three files.");
    QVERIFY(composer->CommandGreyed(kCmdRemoveAttachment));
    QVERIFY(composer->AttachmentList()->isHidden());
    chooser.answer = textFile;
    composer->Attach();
    chooser.answer = binaryFile;
    QVERIFY(composer->HandleCommand(kCmdAttachFile));
    DropFiles(composer->Body()->viewport(), {accentedFile});
    QCOMPARE(composer->Body()->toPlainText(), QString("See the three files."));  // attached, not inserted
    QCOMPARE(composer->Attachments(), (std::vector<std::string>{textFile, binaryFile, accentedFile}));
    QListView* list = composer->AttachmentList();
    QCOMPARE(list->accessibleName(), QString("Attachments"));
    QVERIFY(!list->isHidden());
    QCOMPARE(list->model()->rowCount(), 3);
    QCOMPARE(list->model()->index(1, 0).data().toString(), QString("all-bytes.bin (1.0 KB)"));
    QVERIFY(!composer->CommandGreyed(kCmdRemoveAttachment));
    QCOMPARE(composer->StatusLine()->text(), QString("Attachments: 3"));

    if (online) NetworkStart();
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QVERIFY(composer.isNull());
    if (!online) {
      QVERIFY(Spooled(token).empty());
      const std::vector<std::string> controls = Names(QueueDirectory(), ".ctl");
      QCOMPARE(controls.size(), 1u);
      const std::string control = ReadFileBytes(QueueDirectory() + controls[0]);
      QVERIFY2(control.find("\nattach " + binaryFile + "\r\nattach " + accentedFile + "\r\n") != std::string::npos,
               control.c_str());
      boxes.shown.clear();
      QCOMPARE(RunQueueCommand(*store), 1);
    }
    const std::vector<std::string> spooled = Spooled(token);
    QCOMPARE(spooled.size(), 1u);
    const std::string eml = ReadFileBytes(spooled[0]);
    for (unsigned char c : eml) QVERIFY2(c < 0x80, "nothing goes as 8bit");
    // The name beyond ASCII as an RFC 2231 parameter.
    QVERIFY2(eml.find("filename*=") != std::string::npos && eml.find("UTF-8''") != std::string::npos, eml.c_str());

    QTemporaryDir out;
    const auto seen = PythonParts(spooled[0], out.path().toStdString());
    QCOMPARE(seen.at("top"), std::vector<std::string>{"multipart/mixed"});
    QCOMPARE(seen.at("text"), std::vector<std::string>{"See the three files."});
    const std::vector<std::string> parts = seen.at("part");
    QCOMPARE(parts.size(), 3u);
    QCOMPARE(QString::fromStdString(parts[0]), QString("1\ttext/plain\tbase64\tattachment\tnotes.txt\t32"));
    // The type libmagic tells from the bytes (it may take them for a picture).
    QCOMPARE(QString::fromStdString(parts[1]),
             QString::fromStdString("2\t" + DetectedContentType(binaryFile) + "\tbase64\tattachment\tall-bytes.bin\t76"));
    QCOMPARE(QString::fromStdString(parts[2]),
             QString::fromStdString("3\ttext/plain\tbase64\tattachment\t" + accentedFile.substr(mailDir.size()) + "\t44"));
    const std::string outDir = out.path().toStdString() + "/";
    QCOMPARE(ReadFileBytes(outDir + "part-1"), std::string("first line\nsecond line\n"));
    QCOMPARE(ReadFileBytes(outDir + "part-2"), binary);
    QCOMPARE(ReadFileBytes(outDir + "part-3"), accented);
  }

  // The list's own keys and commands: Delete removes the selected file,
  // 526 the current one; a file dropped twice is listed once; a drop of
  // something that is no file attaches nothing.
  void removeAndDropRules() {
    QPointer<MessageComposer> composer = OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    DropFiles(composer, {textFile, binaryFile, textFile, mailDir});
    QCOMPARE(composer->Attachments(), (std::vector<std::string>{textFile, binaryFile}));
    DropFiles(composer->Field(MessageComposer::kToId), {accentedFile});  // on a field: attached, not typed
    QCOMPARE(composer->Field(MessageComposer::kToId)->text(), QString());
    QCOMPARE(composer->Attachments().size(), 3u);
    composer->AttachmentList()->setCurrentIndex(composer->AttachmentList()->model()->index(2, 0));
    QVERIFY(composer->HandleCommand(kCmdRemoveAttachment));
    QListView* list = composer->AttachmentList();
    list->setCurrentIndex(list->model()->index(0, 0));
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(composer->Attachments(), std::vector<std::string>{binaryFile});
    QVERIFY(composer->HandleCommand(kCmdRemoveAttachment));
    QVERIFY(composer->Attachments().empty());
    QVERIFY(list->isHidden());
    QVERIFY(composer->CommandGreyed(kCmdRemoveAttachment));
    composer->close();
    DeleteLater();
  }

  // One of three files gone by the time of Send: its name is given and
  // nothing is sent or queued, online or not.
  void aFileThatCannotBeReadStopsTheMessage_data() {
    QTest::addColumn<bool>("online");
    QTest::newRow("online") << true;
    QTest::newRow("offline") << false;
  }
  void aFileThatCannotBeReadStopsTheMessage() {
    QFETCH(bool, online);
    const std::string token = Unique();
    const std::string gone = mailDir + token + ".dat";
    WriteFileBytes(gone, "soon gone");
    QPointer<MessageComposer> composer = OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer->Field(MessageComposer::kToId)->setText("files@example.org");
    composer->Field(MessageComposer::kMailSubjectId)->setText(QString::fromStdString(token));
    for (const std::string& file : {textFile, gone, binaryFile}) composer->AddAttachment(file);
    ::unlink(gone.c_str());
    if (online) NetworkStart();
    QVERIFY(!composer->Send());
    DeleteLater();
    QVERIFY(!composer.isNull());
    QCOMPARE(boxes.shown, std::vector<std::string>{"Mail Article|Unable to open the attachment " + gone + "."});
    QCOMPARE(composer->Attachments().size(), 3u);
    QVERIFY(Spooled(token).empty());
    QVERIFY(Names(QueueDirectory(), ".ctl").empty());
    composer->close();
    DeleteLater();
  }

  // The engine names a file that went between queueing and sending: the
  // message is set aside, nothing of it is sent.
  void aQueuedFileGoneIsNamed() {
    const std::string token = Unique();
    const std::string gone = mailDir + token + ".dat";
    WriteFileBytes(gone, "soon gone");
    WriteFileBytes(mailDir + token + ".body", "text\n");
    OutgoingMail mail;
    mail.to = "files@example.org";
    mail.subject = token;
    mail.bodyPath = mailDir + token + ".body";
    mail.attachmentPath = textFile;
    mail.moreAttachments = {gone};
    QVERIFY(QueueMail(mail));
    ::unlink(gone.c_str());
    QCOMPARE(RunQueueCommand(*store), 0);
    QVERIFY2(Joined(boxes.shown).find("The attachment \"" + gone + "\" cannot be opened.") != std::string::npos,
             Joined(boxes.shown).c_str());
    QVERIFY(Spooled(token).empty());
  }

  // "mime-attach" 0: the list takes one file (a second replaces it) and it
  // goes uuencoded after the text, as ever, with no MIME header.
  void mimeAttachOffKeepsOneUuencodedFile() {
    Settings.mimeAttach = 0;
    const std::string token = Unique();
    QPointer<MessageComposer> composer = OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer->Field(MessageComposer::kToId)->setText("uu@example.org");
    composer->Field(MessageComposer::kMailSubjectId)->setText(QString::fromStdString(token));
    QTest::keyClicks(composer->Body(), "one file");
    chooser.answer = textFile;
    composer->Attach();
    DropFiles(composer, {binaryFile});
    QCOMPARE(composer->Attachments(), std::vector<std::string>{binaryFile});
    QCOMPARE(composer->StatusLine()->text(), "Attachment: " + QString::fromStdString(binaryFile));
    NetworkStart();
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    const std::vector<std::string> spooled = Spooled(token);
    QCOMPARE(spooled.size(), 1u);
    const std::string eml = ReadFileBytes(spooled[0]);
    QVERIFY(eml.find("MIME-Version") == std::string::npos);
    QVERIFY2(eml.find("\r\n\r\none file\r\nUUENCODED by Kestrel\r\n\r\nBEGIN--cut here--cut here----\r\n"
                      "begin 640 all-bytes.bin\r\n") != std::string::npos,
             eml.c_str());
    QVERIFY(eml.find("\r\nend\r\nEND--cut here--cut here----\r\n") != std::string::npos);
  }

 private:
  QTemporaryDir dir;
  std::string mailDir, textFile, binaryFile, accentedFile, binary, accented;
  Boxes boxes;
  Chooser chooser;
  BusyCaptions busy;
  std::unique_ptr<MailStore> store;
};

QTEST_MAIN(ComposerAttachTest)
#include "views_composer_attach_smtp_test.moc"
