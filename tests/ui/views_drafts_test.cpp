// Drafts of the composition windows: typing starts the save timer, the
// save puts the text into the "Drafts" folder and replaces it on the next
// one, Send and Discard take it away; with "drafts" = 0 nothing is written.
// A composer process killed with SIGKILL after a save: its draft is offered
// at the next start and opens in a composer with the text it had.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <string>
#include <vector>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/drafts.h"
#include "mail/folderfile.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/drafts_qt.h"
#include "views/listpane_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  std::vector<Answer> answers;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    if (answers.empty()) return Answer::Cancel;
    Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// The drafts left in the folder of `dir` (none when there is no folder).
std::vector<LeftDraft> Left(const std::string& dir) {
  MailStore store(dir);
  store.LoadFolders();
  return LeftDrafts(store);
}

void Type(MessageComposer& c, const QString& to, const QString& subject, const QString& body) {
  QTest::keyClicks(c.Field(MessageComposer::kToId), to);
  QTest::keyClicks(c.Field(MessageComposer::kMailSubjectId), subject);
  const QStringList lines = body.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    if (i > 0) QTest::keyClick(c.Body(), Qt::Key_Return);
    QTest::keyClicks(c.Body(), lines[i]);
  }
}

// The child process of the kill test: a composer in which text is typed and
// saved by its own timer; says "saved" once the draft is on disk and runs on
// until it is killed.
int DraftChild(int argc, char** argv) {
  QApplication app(argc, argv);
  ResetSettings();
  LoadSettings({"-maildir=" + qEnvironmentVariable("KESTREL_DRAFT_CHILD").toStdString(), "-drafts=1"}, {});
  MessageComposer* c = OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
  Type(*c, "Bob <bob@example.net>", "meeting", "See you at ten.\nBring the notes.");
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (c->Drafts()->Keeper().Place().Empty()) return;
    poll.stop();
    std::fputs("saved\n", stdout);
    std::fflush(stdout);
  });
  poll.start(20);
  return app.exec();
}

}  // namespace

class DraftsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  Boxes boxes;

 private slots:
  void initTestCase() { SetPrompter(&boxes); }
  void init() {
    boxes.shown.clear();
    boxes.answers.clear();
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path(), "-drafts=1"}, {});
    for (const LeftDraft& d : Left(dir.path())) {
      DraftKeeper k;
      k.Adopt(d.place, d.owner);
      MailStore store(dir.path());
      store.LoadFolders();
      k.Remove(store);
    }
  }

  // Typing arms the timer; its slot saves the text; a second save replaces
  // the first; a save without a change writes nothing; Discard with Yes
  // takes the draft away, and a composer destroyed unasked leaves it.
  void typingSavesAndDiscardRemoves() {
    auto* c = new MessageComposer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    QVERIFY(!c->Drafts()->Pending());
    Type(*c, "ann@example.net", "lunch", "Noon?");
    QVERIFY(c->Drafts()->Pending());
    QVERIFY(c->Drafts()->SaveNow());
    QVERIFY(!c->Drafts()->Pending());
    std::vector<LeftDraft> left = Left(dir.path());
    // The composer's own item is not "left" while it lives.
    QVERIFY(left.empty());
    QVERIFY(!c->Drafts()->SaveNow());  // unchanged
    QTest::keyClicks(c->Body(), " Or one?");
    QVERIFY(c->Drafts()->SaveNow());

    {
      // As the next start sees it once the composer is gone without a word.
      const DraftPlace place = c->Drafts()->Keeper().Place();
      std::vector<std::string> lines;
      MailStore store(dir.path());
      store.LoadFolders();
      QVERIFY(ReadItemLines(place.folderPath, place.start, lines));
      Draft d;
      std::string owner;
      QVERIFY(ParseDraftLines(lines, d, owner));
      QCOMPARE(d.kind, std::string("mail-new"));
      QCOMPARE(d.Field("To"), std::string("ann@example.net"));
      QCOMPARE(d.Field("Subject"), std::string("lunch"));
      QCOMPARE(d.body, std::vector<std::string>{"Noon? Or one?"});
    }
    boxes.answers = {Answer::Yes};
    c->Discard();
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QVERIFY(c->Done());
    DeleteLater();
    delete c;
    QVERIFY(Left(dir.path()).empty());
    // The folder holds no live item either.
    MailStore store(dir.path());
    store.LoadFolders();
    QVERIFY(store.FindFolder(kDraftsTitle) >= 0);
    store.SelectFolder(store.FindFolder(kDraftsTitle));
    store.ScanFolder();
    QCOMPARE(store.items.Count(), std::size_t(0));

    // Unasked (a crash, a kill): the draft stays.
    auto* d = new MessageComposer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    Type(*d, "x@example.net", "kept", "kept text");
    QVERIFY(d->Drafts()->SaveNow());
    delete d;
    QCOMPARE(Left(dir.path()).size(), std::size_t(1));
  }

  // A sent message's draft goes (queued here: no network is in use); the
  // answer No to the discard question keeps the window and its draft.
  void sendRemovesTheDraft() {
    auto* c = OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    QPointer<MessageComposer> watch = c;
    Type(*c, "carl@example.net", "report", "Attached soon.");
    QVERIFY(c->Drafts()->SaveNow());
    boxes.answers = {Answer::No};
    c->Discard();
    QVERIFY(!c->Done());
    QTest::keyClicks(c->Body(), " Really.");
    QVERIFY(c->Drafts()->SaveNow());
    {
      // One live item, the latest.
      MailStore store(dir.path());
      store.LoadFolders();
      store.SelectFolder(store.FindFolder(kDraftsTitle));
      store.ScanFolder();
      QCOMPARE(store.items.Count(), std::size_t(1));
    }
    QVERIFY(c->Send());
    DeleteLater();
    QTRY_VERIFY(watch.isNull());
    MailStore store(dir.path());
    store.LoadFolders();
    store.SelectFolder(store.FindFolder(kDraftsTitle));
    store.ScanFolder();
    QCOMPARE(store.items.Count(), std::size_t(0));
  }

  // With the mail window open: the folder made by the first save joins its
  // folder list, and while "Drafts" is on show it lists the one latest
  // copy, and none once the message is discarded.
  void mailWindowListsTheDraft() {
    TempDir own;
    LoadSettings({"-maildir=" + own.path(), "-drafts=1"}, {});
    InstallMailWindow();
    MailWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.Groups()->FindLine("Drafts"), -1);
    auto* c = new MessageComposer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    Type(*c, "dora@example.net", "plans", "first");
    QVERIFY(c->Drafts()->SaveNow());
    QVERIFY(window.Groups()->FindLine("Drafts") >= 0);
    QVERIFY(window.SelectFolderLine("Drafts"));
    window.OpenGroup();
    QCOMPARE(window.Items()->Count(), 1);
    QTest::keyClicks(c->Body(), " and second");
    QVERIFY(c->Drafts()->SaveNow());
    QCOMPARE(window.Items()->Count(), 1);
    QVERIFY2(window.ItemLine(0).find("plans") != std::string::npos, window.ItemLine(0).c_str());
    boxes.answers = {Answer::Yes};
    c->Discard();
    delete c;
    QCOMPARE(window.Items()->Count(), 0);
    LoadSettings({"-maildir=" + dir.path(), "-drafts=1"}, {});
  }

  // A follow-up left behind opens as a follow-up with its five fields.
  void postDraftOpensAsAPost() {
    TempDir own;
    LoadSettings({"-maildir=" + own.path(), "-drafts=1"}, {});
    auto* c = new MessageComposer(PostKind::FollowUp, nullptr, "test.group");
    const QString values[] = {"test.post,test.other", "Re: lunch", "food", "where", "local"};
    for (int i = 0; i < 5; ++i) {
      c->Field(MessageComposer::kFirstFieldId + i)->clear();
      QTest::keyClicks(c->Field(MessageComposer::kFirstFieldId + i), values[i]);
    }
    QTest::keyClicks(c->Body(), "I agree.");
    QVERIFY(c->Drafts()->SaveNow());
    delete c;
    boxes.answers = {Answer::Yes};
    QCOMPARE(OfferLeftDrafts(nullptr), 1);
    auto* back = TopLevelOf<MessageComposer>();
    QVERIFY(back);
    QCOMPARE(back->GetVariant(), MessageComposer::Variant::Post);
    QCOMPARE(back->GetPostKind(), PostKind::FollowUp);
    for (int i = 0; i < 5; ++i) QCOMPARE(back->Field(MessageComposer::kFirstFieldId + i)->text(), values[i]);
    QCOMPARE(back->Body()->toPlainText(), QString("I agree."));
    delete back;
    LoadSettings({"-maildir=" + dir.path(), "-drafts=1"}, {});
  }

  // "drafts" = 0: typing arms nothing and no folder is made.
  void offWritesNothing() {
    TempDir other;
    ResetSettings();
    LoadSettings({"-maildir=" + other.path()}, {});
    QCOMPARE(int(Settings.drafts), 0);
    MessageComposer c(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    Type(c, "ann@example.net", "lunch", "Noon?");
    QVERIFY(!c.Drafts()->Pending());
    QVERIFY(!c.Drafts()->SaveNow());
    MailStore store(other.path());
    store.LoadFolders();
    QCOMPARE(store.FindFolder(kDraftsTitle), -1);
    QCOMPARE(OfferLeftDrafts(nullptr), 0);
    QVERIFY(boxes.shown.empty());
  }

  // A composer process killed with SIGKILL once its timer saved: the next
  // start asks, opens the draft with its fields and body, and the
  // composer's next save replaces that item (still one draft); No leaves
  // the draft for the start after.
  void draftRecoveredAfterKill() {
    TempDir home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTREL_DRAFT_CHILD", QString::fromStdString(home.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    while (!out.contains("saved\n") && child.state() == QProcess::Running)
      if (child.waitForReadyRead(60000)) out += child.readAllStandardOutput();
      else break;
    QCOMPARE(out, QByteArray("saved\n"));
    child.kill();  // SIGKILL
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    ResetSettings();
    LoadSettings({"-maildir=" + home.path(), "-drafts=1"}, {});
    boxes.answers = {Answer::No};
    QCOMPARE(OfferLeftDrafts(nullptr), 0);
    QCOMPARE(boxes.shown, std::vector<std::string>{"Drafts|Open the drafts left from the last session?"});
    boxes.answers = {Answer::Yes};
    QCOMPARE(OfferLeftDrafts(nullptr), 1);
    auto* c = TopLevelOf<MessageComposer>();
    QVERIFY(c);
    QCOMPARE(c->GetMailKind(), MailKind::New);
    QCOMPARE(c->Field(MessageComposer::kToId)->text(), QString("Bob <bob@example.net>"));
    QCOMPARE(c->Field(MessageComposer::kMailSubjectId)->text(), QString("meeting"));
    QCOMPARE(c->Body()->toPlainText(), QString("See you at ten.\nBring the notes."));
    QVERIFY(!c->Drafts()->Pending());  // what was taken is not saved again unchanged
    QVERIFY(Left(home.path()).empty());  // the composer holds it now
    QTest::keyClicks(c->Body(), " And coffee.");
    QVERIFY(c->Drafts()->SaveNow());
    MailStore store(home.path());
    store.LoadFolders();
    store.SelectFolder(store.FindFolder(kDraftsTitle));
    store.ScanFolder();
    QCOMPARE(store.items.Count(), std::size_t(1));
    boxes.answers = {Answer::Yes};
    QPointer<MessageComposer> watch = c;
    c->Discard();
    DeleteLater();
    QTRY_VERIFY(watch.isNull());
    QVERIFY(Left(home.path()).empty());
    LoadSettings({"-maildir=" + dir.path(), "-drafts=1"}, {});
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("KESTREL_DRAFT_CHILD")) return DraftChild(argc, argv);
  QApplication app(argc, argv);
  DraftsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "views_drafts_test.moc"
