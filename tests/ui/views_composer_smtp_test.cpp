// Sending from the composition windows against the test servers: mail at
// once over SMTP while the network is in use, else through the queue;
// articles to INN, a long attachment in parts; the failure boxes.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/choosefile.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/socket.h"
#include "text/articletext.h"
#include "news/nntpio.h"
#include "news/session.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"

namespace {

// Sends mail and news through composition windows and compares what arrives, in the server's
// spool, a newsgroup or a folder file, with what was typed. Substitutes for the message boxes,
// file dialog and busy window are installed once and record what they are given; init empties
// those records, and cleanup restores the mail directory, the connection and the network use. A
// token from Unique goes into each test's messages, so that Spooled and Articles can pick them out
// among others. After Send, DeleteLater lets a closed window go: a null QPointer then means
// closed, a live one kept.
struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer answer = Answer::Yes;  // for questions
  // Caption and text are joined with "|" so that one string comparison covers both. A box with
  // only an OK button gets Ok whatever `answer` holds.
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : answer;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// Gives the same answer to every request until a test changes it; an empty answer counts as
// Cancel.
struct Chooser : FileChooser {
  std::string answer;
  bool Choose(const FileChoiceRequest&, std::string& chosen) override {
    chosen = answer;
    return !chosen.empty();
  }
};

// The captions the busy window was given.
std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing file fails a later content
  // check instead of stopping here.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names come in directory order, not sorted, so callers count them or sort what they build
// from them. A directory that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      // The size test leaves out a file whose whole name is the suffix, which would have no base
      // name to pair with.
      if (n.size() > suffix.size() && n.ends_with(suffix)) names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Letters and digits only, as in "t4321x98765n1", so the token fits a subject, a Message-ID and a
// file name alike. The process id separates parallel runs, the counter two calls within one
// millisecond.
std::string Unique() {
  static int n = 0;
  return "t" + std::to_string(::getpid()) + "x" + std::to_string(QDateTime::currentMSecsSinceEpoch() % 1000000) +
         "n" + std::to_string(++n);
}

struct Stored {
  std::string env, eml;
};

// The spooled messages that hold `token`.
std::vector<Stored> Spooled(const std::string& token) {
  const std::string spool = Env("KESTREL_SMTP_SPOOL") + "/";
  std::vector<Stored> found;
  for (const std::string& name : Names(spool, ".eml")) {
    std::string eml = ReadBytes(spool + name);
    // The whole message is searched, so a token in any header or in the text is enough.
    if (eml.find(token) == std::string::npos) continue;
    // The envelope lies beside the message under the same base name: "a.eml" goes with "a.env".
    found.push_back({ReadBytes(spool + name.substr(0, name.size() - 4) + ".env"), eml});
  }
  return found;
}

// The value of the first line that starts with the name, or "" if there is none. In "To:
// a\r\nDate: b\r\n" the search for Date matches at 5, skips the line end to 7 and then "Date: " to
// 13, where "b" starts.
std::string HeaderValue(const std::string& message, const std::string& name) {
  std::size_t at = message.find("\r\n" + name + ": ");
  // The first header has no line end before it, so the search above cannot match it; it is tested
  // on its own and takes precedence.
  if (message.rfind(name + ": ", 0) == 0) at = 0;
  else if (at == std::string::npos) return "";
  else at += 2;
  at += name.size() + 2;
  // If no line end follows, the length computed from npos is huge and substr stops at the end of
  // the message.
  return message.substr(at, message.find("\r\n", at) - at);
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, on one object, so folders and filed
// copies pile up from test to test. Checks therefore look for a token and do not expect a folder
// to hold one message only.
class ComposerSendTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    mailDir = dir.path().toStdString() + "/";
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    // The servers and the sender are set after LoadSettings, so nothing it loads replaces them.
    Settings.smtpHost = Env("KESTREL_SMTP_HOST") + ":" + Env("KESTREL_SMTP_PORT");
    Settings.nntpHost = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    // Parallel test processes count Message-IDs from 1 each: the user name keeps them apart.
    Settings.user = "composer" + std::to_string(::getpid());
    Settings.site = "kestrel.test";
    Settings.fullname = "Composer Tester";
    Settings.timeout = 30;
    SetPrompter(&boxes);
    SetFileChooser(&chooser);
    SetBusyHost(&busy);
    // Reported errors join the boxes under the caption "Error", so an unexpected one also fails
    // the tests that want an empty list.
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
    store = std::make_unique<MailStore>(mailDir);
    store->LoadFolders();
    store->EnsureStandardFolders();
    session = std::make_unique<NntpSession>(connection);
    // The links hold lambdas on this object and ask for the store and session at each call, so
    // both must live as long as composers are used.
    ComposerLinks().mailStore = [this] { return store.get(); };
    ComposerLinks().newsSession = [this] { return session.get(); };
    ComposerLinks().newsHooks = [this] {
      NewsActionHooks hooks;
      // Posting connects through this hook when it needs to, so the post tests open no connection
      // themselves. `connected` is shared with cleanup, which clears it so that the next test
      // connects afresh.
      hooks.ensureConnected = [this] { EnsureNewsConnected(*session, connected); };
      return hooks;
    };
  }
  void init() {
    boxes.shown.clear();
    boxes.answer = Answer::Yes;
    busy.captions.clear();
    chooser.answer.clear();
    // Only the reply test sets a signature; left in place it would be added to the texts of later
    // tests.
    Settings.signame.clear();
    MailDir = mailDir;
  }
  // Runs after a failed check too, which leaves its test early. Tests call NetworkStart without a
  // matching stop, so the loop here releases every use; otherwise the offline tests would find the
  // network busy.
  void cleanup() {
    MailDir = mailDir;
    if (connection.IsConnected()) session->Quit();
    connection.Close();
    connected = false;
    while (NetworkInUse()) NetworkStop();
  }

  // A reply sent while the network is in use: the server stores exactly the
  // header and the lines of the body and the signature; the copy goes into
  // "Outgoing Mail"; the window closes without a question.
  void replyIsSentAtOnceAndFiled() {
    const std::string token = Unique();
    WriteBytes(mailDir + "sig.txt", "-- \r\nComposer Tester\r\n");
    Settings.signame = mailDir + "sig.txt";
    ArticleText source;
    source.from = "Ann Other <ann@example.net>";
    source.replyTo = "Reply Box <replybox@example.net>";
    source.subject = "plans " + token;
    source.messageId = "<" + token + "@example.net>";
    source.AddLine("Shall we meet?");
    NetworkStart();  // as while the news connection is open
    QPointer<MessageComposer> composer =
        OpenMailComposer(nullptr, MailKind::Reply, &source, ComposerOrigin::MailWindow);
    composer->Field(103)->setText("Copy Person <copy@example.net>");
    BodyEditor* body = composer->Body();
    // "\r" and "\t" are typed as the Return and Tab keys. The second line starts with a dot
    // because SMTP doubles such a dot on the way, and the server must get it back single.
    QTest::keyClicks(body, "Yes.\r.a line with a dot\r\tand a tab, ");
    body->insertPlainText(QString::fromUtf8("na\u00efve\n"));
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QVERIFY(composer.isNull());
    QCOMPARE(boxes.shown, std::vector<std::string>{});
    QCOMPARE(busy.captions, std::vector<std::string>{"Mailing article"});

    // Two recipients still make one spooled message; both stand in its envelope.
    const std::vector<Stored> got = Spooled(token);
    QCOMPARE(got.size(), 1u);
    const std::string& eml = got[0].eml;
    // Quoted-printable lines stay under 76 characters (soft breaks "=").
    auto softBroken = [](std::string line) {
      std::string out;
      // A cut takes 75 characters and adds "=", 76 in all; a line of 75 stays whole. The
      // attribution line is 61 characters plus the token, so a token of 14 leaves it whole and one
      // of 15 breaks it. The expected text has to be computed for that reason.
      for (; line.size() >= 76; line.erase(0, 75)) out += line.substr(0, 75) + "=\r\n";
      return out + line + "\r\n";
    };
    // Date and Message-ID are copied from the received message, so the comparison fixes their
    // place but not their value. All else must match byte for byte, including the order of the
    // headers.
    const std::string expected =
        "To: Reply Box <replybox@example.net>\r\nFrom: " + Settings.user + "@kestrel.test (Composer Tester)\r\n"
        "Subject: Re: plans " + token + "\r\nDate: " + HeaderValue(eml, "Date") + "\r\n"
        "cc: Copy Person <copy@example.net>\r\nMessage-ID: " + HeaderValue(eml, "Message-ID") + "\r\n"
        // The typed "naïve" makes the message UTF-8 text, quoted-printable (the
        // blank ending the signature mark is encoded).
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
        softBroken("In article <" + token + "@example.net> Ann Other <ann@example.net> writes:") +
        ">Shall we meet?\r\nYes.\r\n.a line with a dot\r\n\tand a tab, na=C3=AFve\r\n--=20\r\nComposer Tester\r\n";
    QCOMPARE(eml, expected);
    QVERIFY(got[0].env.find("MAIL FROM:<" + Settings.user + "@kestrel.test>") != std::string::npos);
    // The envelope carries bare addresses without names, the To recipient before the cc one.
    QVERIFY(got[0].env.find("RCPT TO:<replybox@example.net>\nRCPT TO:<copy@example.net>") != std::string::npos);

    const std::string folder = ReadBytes(store->folders[store->FindFolder("Outgoing Mail")].path);
    QVERIFY(folder.find("From Composer ") != std::string::npos);
    QVERIFY(folder.find("Subject: Re: plans " + token) != std::string::npos);
    // The folder file keeps the leading dot doubled, unlike the spooled message compared above.
    QVERIFY(folder.find("\r\n..a line with a dot\r\n") != std::string::npos);
  }

  // A bounce goes out as it stands, from the bounced message's sender; its
  // address becomes "last-forward".
  void bounceSendsTheMessageAsItStands() {
    const std::string token = Unique();
    Settings.lastForward = "old@example.org";
    ArticleText source;
    source.from = "Orig Sender <orig@example.net>";
    source.subject = "bounced " + token;
    // The source holds its header lines as part of its text, and these lines, not the fields set
    // above, are what the bounce must send.
    for (const std::string& line : std::vector<std::string>{"From: Orig Sender <orig@example.net>",
                                                            "To: me@kestrel.test", "Subject: bounced " + token,
                                                            "X-Extra: kept", "", "the body"})
      source.AddLine(line);
    NetworkStart();
    QPointer<MessageComposer> composer =
        OpenMailComposer(nullptr, MailKind::Bounce, &source, ComposerOrigin::MailWindow);
    QCOMPARE(composer->Field(101)->text(), QString("old@example.org"));
    composer->Field(101)->setText("bounce-target@example.org");
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    const std::vector<Stored> got = Spooled(token);
    QCOMPARE(got.size(), 1u);
    // Nothing may be added: no new Date, Message-ID or signature, and the To header still names
    // the first recipient. The new address appears in the envelope only.
    QCOMPARE(got[0].eml, "From: Orig Sender <orig@example.net>\r\nTo: me@kestrel.test\r\nSubject: bounced " + token +
                             "\r\nX-Extra: kept\r\n\r\nthe body\r\n");
    QVERIFY(got[0].env.find("MAIL FROM:<orig@example.net>\nRCPT TO:<bounce-target@example.org>") !=
            std::string::npos);
    QCOMPARE(Settings.lastForward, std::string("bounce-target@example.org"));
  }

  // Every failure keeps the window open with its text, and nothing is
  // stored or queued.
  void mailFailuresKeepTheWindow_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("damage");  // 0 none, 1 attachment removed, 2 mail directory unwritable
    // Compared as the start of the box, since the server's reason may follow. "%1" is replaced by
    // the attachment's path, which is known only once the test has made its token.
    QTest::addColumn<QString>("box");
    QTest::newRow("refused recipient") << "refuse-me@example.org" << true << 0
                                       << "Mail Article|Mail failed to be transmitted.";
    QTest::newRow("refused end of data") << "rejectdata@example.org" << true << 0
                                         << "Mail Article|Mail failed to be transmitted.";
    QTest::newRow("attachment gone, online") << "someone@example.org" << true << 1
                                             << "Mail Article|Unable to open the attachment %1.";
    QTest::newRow("attachment gone, offline") << "someone@example.org" << false << 1
                                              << "Mail Article|Unable to open the attachment %1.";
    QTest::newRow("mail directory unwritable") << "someone@example.org" << false << 2
                                               << "Mail Article|Unable to save mail to temporary file.";
  }
  void mailFailuresKeepTheWindow() {
    QFETCH(QString, to);
    QFETCH(bool, online);
    QFETCH(int, damage);
    QFETCH(QString, box);
    const std::string token = Unique();
    const std::string attachment = mailDir + token + ".dat";
    QPointer<MessageComposer> composer =
        OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer->Field(101)->setText(to);
    composer->Field(102)->setText(QString::fromStdString(token));
    composer->Body()->setPlainText("text to keep");
    // The file is there for Attach and removed afterwards, so it is Send that meets the missing
    // attachment.
    if (damage == 1) {
      WriteBytes(attachment, "data");
      chooser.answer = attachment;
      composer->Attach();
      ::unlink(attachment.c_str());
    }
    // A plain file used as a directory cannot be written into by any user, root included, which
    // permission bits would not ensure.
    if (damage == 2) {
      WriteBytes(mailDir + "plainfile", "");
      MailDir = mailDir + "plainfile/";
    }
    if (online) NetworkStart();
    QVERIFY(!composer->Send());
    // Without this a window that had wrongly closed could still be waiting for deletion, and the
    // next check would pass.
    DeleteLater();
    QVERIFY(!composer.isNull());
    QCOMPARE(composer->Body()->toPlainText(), QString("text to keep"));
    QCOMPARE(composer->Field(101)->text(), to);
    // A refusal by the server is followed by what was refused.
    const QString expected = box.contains("%1") ? box.arg(QString::fromStdString(attachment)) : box;
    QVERIFY2(boxes.shown.size() == 1u, Joined(boxes.shown).c_str());
    QVERIFY2(QString::fromStdString(boxes.shown[0]).startsWith(expected), boxes.shown[0].c_str());
    // Only the refused recipient is looked for in the box; "rejectdata" does not start with
    // "refuse".
    if (to.startsWith("refuse")) QVERIFY2(QString::fromStdString(boxes.shown[0]).contains(to), boxes.shown[0].c_str());
    // The attachment must stay attached after the failure, so that the status line still names it.
    QCOMPARE(composer->StatusLine()->text(),
             damage == 1 ? "Attachment: " + QString::fromStdString(attachment) : QString());
    // Put back before the queue is looked at, so that SendQueued searches the usual mail directory
    // and its 0 means nothing was queued.
    MailDir = mailDir;
    QVERIFY(Spooled(token).empty());
    QCOMPARE(SendQueued(false, *store), 0);
    // Closing a window that still has text asks whether to discard it; Yes lets it go.
    boxes.answer = Answer::Yes;
    composer->close();
  }

  // The server takes the text and part 1 of a three-part attachment, then
  // refuses part 2 for the moment: the window stays, and its next Send
  // sends parts 2 and 3 only.
  void sendAgainAfterAPartWasRefusedSendsTheRestOnly() {
    const std::string token = Unique();
    const std::string attachment = mailDir + token + ".bin";
    std::string data(100000, '\0');
    std::uint32_t x = 12345;
    // A fixed start value gives the same bytes on every run. The product wraps at 32 bits, and the
    // top byte is taken because the low bits of such a generator repeat quickly.
    for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteBytes(attachment, data);
    QPointer<MessageComposer> composer =
        OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    // For this address the server takes two messages, here the text and part 1, and refuses the
    // third once.
    composer->Field(101)->setText("fullafter2@example.org");
    composer->Field(102)->setText(QString::fromStdString(token));
    composer->Body()->setPlainText("the text");
    chooser.answer = attachment;
    composer->Attach();
    NetworkStart();
    QVERIFY(!composer->Send());
    DeleteLater();
    QVERIFY(!composer.isNull());
    QCOMPARE(Spooled(token).size(), 2u);
    boxes.shown.clear();
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    const std::vector<Stored> stored = Spooled(token);
    // Two from the first Send and two from the second; sending everything again would make six.
    QCOMPARE(stored.size(), 4u);
    std::vector<std::string> subjects;
    for (const Stored& s : stored) subjects.push_back(HeaderValue(s.eml, "Subject"));
    // The spool is listed in no fixed order. Sorted, the bare token comes first because it is the
    // beginning of the other three subjects.
    std::sort(subjects.begin(), subjects.end());
    QCOMPARE(subjects, (std::vector<std::string>{token, token + " (part 1 of 3)", token + " (part 2 of 3)",
                                                 token + " (part 3 of 3)"}));
    ::unlink(attachment.c_str());
  }

  // Offline, Send queues the message and closes; the queue command later
  // sends it, once.
  void queuedWhileOfflineThenSentOnce() {
    const std::string token = Unique();
    // The test depends on Send taking the queue, which it does only while nothing uses the
    // network.
    QVERIFY(!NetworkInUse());
    QPointer<MessageComposer> composer =
        OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::NewsWindow);
    composer->Field(101)->setText("queued@example.org");
    composer->Field(102)->setText(QString::fromStdString("queued " + token));
    QTest::keyClicks(composer->Body(), "written offline");
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QVERIFY(composer.isNull());
    QVERIFY(busy.captions.empty());
    // A queued message is a pair of files, control and body. The count of one also needs the
    // earlier tests to have left the queue empty.
    QCOMPARE(Names(QueueDirectory(), ".ctl").size(), 1u);
    QCOMPARE(Names(QueueDirectory(), ".bdy").size(), 1u);
    QVERIFY(Spooled(token).empty());

    QCOMPARE(RunQueueCommand(*store), 1);
    // The question is answered Yes by the default set in init; the second box reports the result.
    QCOMPARE(boxes.shown, (std::vector<std::string>{"Kestrel Mail|There is one queued mail message.  Send it?",
                                                    "Kestrel Mail|1 queued message(s) sent."}));
    // A second run must find nothing left, and the single spooled message below shows that it sent
    // nothing again.
    QCOMPARE(RunQueueCommand(*store), 0);
    const std::vector<Stored> got = Spooled(token);
    QCOMPARE(got.size(), 1u);
    QVERIFY(got[0].eml.find("\r\n\r\nwritten offline\r\n") != std::string::npos);
    QVERIFY(Names(QueueDirectory(), ".bdy").empty());
  }

  // A new article with a 100,000-byte attachment: the text, then three
  // parts of 950, 950 and 326 encoded lines, which uudeview rebuilds from
  // the articles the server gives back.
  void articleWithALargeAttachmentInThreeParts() {
    const std::string token = Unique();
    // A full uuencoded line carries 45 bytes, so 100,000 bytes take 2,223 lines. The begin line,
    // the empty closing line and the end line make 2,226, which is 950 + 950 + 326.
    std::string data(100000, '\0');
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    const std::string attachment = mailDir + "data.bin";
    WriteBytes(attachment, data);
    QPointer<MessageComposer> composer = OpenPostComposer(nullptr, PostKind::NewArticle, nullptr, "test.post");
    QCOMPARE(composer->windowTitle(), QString("Post Article"));
    composer->Field(102)->setText(QString::fromStdString("files " + token));
    QTest::keyClicks(composer->Body(), "The file follows in three parts.");
    chooser.answer = attachment;
    composer->Attach();
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    DeleteLater();
    QVERIFY(composer.isNull());
    QCOMPARE(boxes.shown, std::vector<std::string>{});
    QCOMPARE(busy.captions, std::vector<std::string>{"Posting article"});

    const std::vector<std::pair<std::string, std::string>> articles = Articles("test.post", token, 4);
    // Checked before the loop below indexes articles 1 to 3; a failed comparison leaves the test
    // here.
    QCOMPARE(articles.size(), 4u);
    QCOMPARE(articles[0].first, "files " + token);
    QStringList partFiles;
    for (int part = 1; part <= 3; ++part) {
      // Each part repeats the subject of the text, token included, which is how Articles finds the
      // parts as well.
      const std::string subject = "data.bin (0" + std::to_string(part) + "/03) \"files " + token + "\"";
      QCOMPARE(articles[part].first, subject);
      const std::string path = mailDir + "part" + std::to_string(part) + ".txt";
      WriteBytes(path, articles[part].second);
      partFiles << QString::fromStdString(path);
    }
    QVERIFY(articles[0].second.find("\nThe file follows in three parts.\n") != std::string::npos);
    const QString out = QString::fromStdString(mailDir + "decoded");
    QVERIFY(QDir().mkpath(out));
    QProcess uudeview;
    uudeview.start("uudeview", QStringList{"-i", "-q", "-p", out} + partFiles);
    // Also false if the program could not be started, so the test needs uudeview on the path.
    QVERIFY(uudeview.waitForFinished(30000));
    QCOMPARE(ReadBytes(out.toStdString() + "/data.bin"), data);

    const std::string filed = ReadBytes(store->folders[store->FindFolder("Outgoing News")].path);
    QVERIFY(filed.find("Subject: files " + token) != std::string::npos);
  }

  // A follow-up goes to the source's groups with "Re: " and References
  // ending in the answered Message-ID.
  void followUpCarriesReferences() {
    const std::string token = Unique();
    ArticleText source;
    source.from = "Someone <someone@example.net>";
    source.newsgroups = "test.post";
    source.subject = "question " + token;
    source.messageId = "<q" + token + "@example.net>";
    source.references = "<earlier@example.net>";
    source.AddLine("What now?");
    // The group given here differs from the source's; finding the article in "test.post" below
    // shows that the source's groups win.
    QPointer<MessageComposer> composer = OpenPostComposer(nullptr, PostKind::FollowUp, &source, "test.small");
    source.messageId = "<changed@example.net>";  // the viewer moved on meanwhile
    QTest::keyClicks(composer->Body(), "This.");
    QVERIFY2(composer->Send(), Joined(boxes.shown).c_str());
    const std::vector<std::pair<std::string, std::string>> articles = Articles("test.post", token, 1);
    QCOMPARE(articles.size(), 1u);
    QCOMPARE(articles[0].first, "Re: question " + token);
    const std::string& text = articles[0].second;
    QVERIFY(text.find("\nReferences: <earlier@example.net> <q" + token + "@example.net>\n") != std::string::npos);
    // The blank line ends the header, so this also checks that the attribution opens the text and
    // the typed words follow the quote.
    QVERIFY(text.find("\n\nIn article <q" + token + "@example.net> Someone <someone@example.net> writes:\n"
                      ">What now?\nThis.\n") != std::string::npos);
  }

  void postFailuresKeepTheWindow_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("damage");  // 0 none, 1 attachment removed, 2 mail directory unwritable
    QTest::addColumn<QString>("box");
    // 441 is the NNTP reply for a failed posting; the server's own words follow it and are not
    // compared.
    QTest::newRow("unknown group") << "test.nosuchgroup" << 0 << "Post Article|Posting failed - 441 ";
    QTest::newRow("attachment gone") << "test.post" << 1 << "Post Article|Posting failed - I/O error on open";
    QTest::newRow("mail directory unwritable") << "test.post" << 2
                                               << "Post Article|Unable to save to temporary file.";
  }
  void postFailuresKeepTheWindow() {
    QFETCH(QString, group);
    QFETCH(int, damage);
    QFETCH(QString, box);
    const std::string token = Unique();
    QPointer<MessageComposer> composer =
        OpenPostComposer(nullptr, PostKind::NewArticle, nullptr, group.toStdString());
    composer->Field(102)->setText(QString::fromStdString(token));
    composer->Body()->setPlainText("text to keep");
    if (damage == 1) {
      const std::string attachment = mailDir + token + ".dat";
      WriteBytes(attachment, "data");
      chooser.answer = attachment;
      composer->Attach();
      ::unlink(attachment.c_str());
    }
    if (damage == 2) {
      WriteBytes(mailDir + "plainfile", "");
      MailDir = mailDir + "plainfile/";
    }
    QVERIFY(!composer->Send());
    DeleteLater();
    QVERIFY(!composer.isNull());
    QCOMPARE(composer->Body()->toPlainText(), QString("text to keep"));
    QVERIFY2(boxes.shown.size() == 1u, Joined(boxes.shown).c_str());
    QVERIFY2(QString::fromStdString(boxes.shown[0]).startsWith(box), boxes.shown[0].c_str());
    MailDir = mailDir;
    // With 0 expected, Articles makes one pass and does not wait.
    QVERIFY(Articles("test.post", token, 0).empty());
    composer->close();
  }

 private:
  // Subject and text (LF line ends, as unstuffed) of the articles of
  // `group` whose subject holds `token`, in number order; waits up to a few
  // seconds for `expected` of them.
  std::vector<std::pair<std::string, std::string>> Articles(const std::string& group, const std::string& token,
                                                            std::size_t expected) {
    // A connection of its own, so that reading back does not disturb the session the composer
    // posts through.
    LineConnection reader;
    NntpSession readerSession(reader);
    std::string failure;
    if (!readerSession.Connect(failure)) {
      qWarning("connect: %s", failure.c_str());
      return {};
    }
    std::vector<std::pair<std::string, std::string>> found;
    // At most 50 passes with 100 ms between them, about five seconds of waiting besides the time
    // the commands take.
    for (int attempt = 0; attempt < 50; ++attempt) {
      found.clear();
      std::vector<std::pair<std::string, std::string>> ids;  // subject, Message-ID
      // Asked again on each pass, because a new article shows only in a new high number. A reply
      // "211 3 1 3 test.post" gives count 3, low 1, high 3.
      std::string reply = Command(reader, "GROUP " + group);
      std::istringstream fields(reply);
      std::string code, count, low, high;
      fields >> code >> count >> low >> high;
      if (ReplyCode(reply) == 211 && ReplyCode(Command(reader, "XOVER " + low + "-" + high)) == 224) {
        std::string line;
        bool end = false;
        // The listing is read to its end before any ARTICLE command goes out on the same
        // connection, or the replies would mix; the ids are collected for that reason.
        while (ReadNntpLine(reader, line, end, 1000) && !end) {
          std::vector<std::string> cells;
          std::istringstream row(line);
          for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
          // The overview cells are number, subject, author, date and Message-ID, so the id in cell
          // 4 needs at least five cells.
          if (cells.size() > 4 && cells[1].find(token) != std::string::npos) ids.push_back({cells[1], cells[4]});
        }
      }
      for (const auto& [subject, id] : ids) {
        std::string text;
        if (ReplyCode(Command(reader, "ARTICLE " + id)) == 220) {
          std::string line;
          bool end = false;
          while (ReadNntpLine(reader, line, end, 1000) && !end) text += line + "\n";
        }
        // An article that could not be fetched still counts, with empty text, so a check of its
        // text fails rather than the count.
        found.push_back({subject, text});
      }
      if (found.size() >= expected) break;
      QTest::qWait(100);
    }
    readerSession.Quit();
    return found;
  }

  QTemporaryDir dir;
  // Ends in "/", as file names are appended directly. It is kept apart from the global MailDir,
  // which some tests point elsewhere and which is restored from it.
  std::string mailDir;
  Boxes boxes;
  Chooser chooser;
  BusyCaptions busy;
  std::unique_ptr<MailStore> store;
  // Declared before the session built on it, so it is destroyed after it.
  LineConnection connection;
  std::unique_ptr<NntpSession> session;
  bool connected = false;
};

QTEST_MAIN(ComposerSendTest)
#include "views_composer_smtp_test.moc"
