// The composition window on its own: wrap while typing, Tab, the header
// field limit, Insert, Attach, Discard and the close questions, the
// contents by kind, the layout, and its place in the frame.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "base/choosefile.h"
#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "views/busywindow_qt.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "text/articletext.h"
#include "views/articleviewer_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/displaytext_qt.h"
#include "views/viewerfont_qt.h"

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Records every box as "caption|text" and answers from a list, then with
// the box's last button.
struct Boxes : Prompter {
  // In the order asked, so a test can compare the whole list and catch a box too many as well as a
  // wrong text.
  std::vector<std::string> shown;
  std::vector<Answer> answers;
  // Queued answers are used up from the front. With none left, a box with only Ok gets Ok, a
  // yes/no box gets No and the others get Cancel, so a question the test did not foresee is never
  // agreed to, yet still shows up in the list.
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    if (!answers.empty()) {
      Answer a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    return buttons == Buttons::Ok ? Answer::Ok : buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
  }
  // Text input counts as cancelled and is not recorded; the caller's string stays untouched.
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// Answers the file dialog from a list (an empty entry is Cancel) and keeps
// what it was asked.
struct Chooser : FileChooser {
  std::vector<std::string> answers;
  std::vector<FileChoiceRequest> asked;
  // The request is stored before the answers are looked at, so even an unscripted dialog leaves a
  // trace. An empty answer is still taken off the list and clears the caller's string, but the
  // result is false, as for Cancel.
  bool Choose(const FileChoiceRequest& request, std::string& chosen) override {
    asked.push_back(request);
    if (answers.empty()) return false;
    chosen = answers.front();
    answers.erase(answers.begin());
    return !chosen.empty();
  }
};

// A text ending in a line end yields a last empty entry, and an empty body yields one empty entry,
// not none.
QStringList BodyLines(const BodyEditor* body) { return body->toPlainText().split('\n'); }

// x is the column within the line and y the line number, both from 0; the caret columns of the
// wrap table use the same order.
QPoint Caret(const BodyEditor* body) {
  const QTextCursor c = body->textCursor();
  return QPoint(c.positionInBlock(), c.blockNumber());
}

// Takes line before column, the reverse of the QPoint order. The line must exist and the column
// must lie within it: a missing block reports position 0, which would put the caret near the start
// of the text without any error.
void PutCaret(BodyEditor* body, int line, int column) {
  QTextCursor c(body->document());
  c.setPosition(body->document()->findBlockByNumber(line).position() + column);
  body->setTextCursor(c);
}

// Binary mode keeps "\r\n" and "\n" exactly as given. The temporary stream closes at the end of
// the statement, so the bytes are on disk before the composer opens the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The fields and the added lines are separate data: header fields of a composer are checked
// against the former, quoted or forwarded text against the latter. The lines include the article's
// own headers and the blank line after them, so these turn up in the expected bodies too.
ArticleText Source() {
  ArticleText a;
  a.from = "Ann Other <ann@example.net>";
  a.subject = "lunch";
  a.messageId = "<m1@example.net>";
  a.newsgroups = "test.post,test.other";
  a.keywords = "food";
  a.summary = "where to eat";
  a.distribution = "local";
  a.AddLine("From: Ann Other <ann@example.net>");
  a.AddLine("Subject: lunch");
  a.AddLine("");
  a.AddLine("Shall we meet at noon?");
  return a;
}

}  // namespace

class ComposerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    SetPrompter(&boxes);
    SetFileChooser(&chooser);
  }
  // QtTest calls this before each test and each table row, so an answer left unused cannot reach
  // the next one. Settings are not reset here; tests that depend on a path or a forward address
  // set it themselves.
  void init() {
    boxes.shown.clear();
    boxes.answers.clear();
    chooser.answers.clear();
    chooser.asked.clear();
  }

  // Typing into the body, from a starting text and caret, gives these lines
  // and this caret. Lines reach 80 characters, the wrap breaks them.
  void wrapWhileTyping_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QPoint>("caret");  // column, line
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QPoint>("caretAfter");
    QTest::newRow("85 letters without blanks break after 79")
        << "" << QPoint(0, 0) << QString(85, 'a') << QStringList{QString(79, 'a'), QString(6, 'a')} << QPoint(6, 1);
    // Lines ending in blanks: the tail of the first goes to the front of the
    // second, which is too long now and passes its own tail on, up to the
    // empty line; the next paragraph stays as it is.
    QTest::newRow("typing past column 80 reflows the paragraph")
        << QString("one ").repeated(19) + "\n" + QString("two ").repeated(19) + "\n" +
               QString("three ").repeated(5) + "\n\nfour four"
        << QPoint(76, 0) << "xxxx"
        << QStringList{QString("one ").repeated(19), "xxxx" + QString("two ").repeated(18),
                       "two " + QString("three ").repeated(5), "", "four four"}
        << QPoint(4, 1);
    // 10 + 1 + 68 makes 79, and the X makes 80. The break comes after the blank, which stays at
    // the end of the first line. The caret, at column 6, lies before the break and must not be
    // carried down.
    QTest::newRow("the caret before the break stays where it is")
        << QString(10, 'a') + " " + QString(68, 'b') << QPoint(5, 0) << "X"
        << QStringList{"aaaaaXaaaaa ", QString(68, 'b')} << QPoint(6, 0);
    // The start line has 79 characters, so "c" is the 80th and the break falls after the last
    // blank, leaving 78. "ac" gets a line of its own and the empty line below survives, keeping
    // "b" a separate paragraph.
    QTest::newRow("an empty line after the new line is not joined")
        << QString("a ").repeated(39) + "a\n\nb" << QPoint(79, 0) << "c"
        << QStringList{QString("a ").repeated(39), "ac", "", "b"} << QPoint(2, 1);
    // Breaking after the leading blank would leave a line holding just that blank, so the text is
    // cut after 79 characters as if it had no blank.
    QTest::newRow("a blank at index 0 is no break")
        << " " + QString(78, 'z') << QPoint(79, 0) << "y"
        << QStringList{" " + QString(78, 'z'), "y"} << QPoint(1, 1);
  }
  void wrapWhileTyping() {
    QFETCH(QString, start);
    QFETCH(QPoint, caret);
    QFETCH(QString, typed);
    // The composer is never shown: QTest delivers the keys straight to the widget, so neither a
    // visible window nor focus is needed.
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    BodyEditor* body = composer.Body();
    // Text set this way is taken as it stands; the wrap is set off by the typing that follows,
    // which is why the caret has to be placed first.
    body->setPlainText(start);
    PutCaret(body, caret.y(), caret.x());
    QTest::keyClicks(body, typed);
    QTEST(BodyLines(body), "lines");
    QTEST(Caret(body), "caretAfter");
  }

  void tabInsertsATabAndWrapCanBeOff() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    BodyEditor* body = composer.Body();
    // The tab has to land in the text instead of moving the focus on to the next widget.
    QTest::keyClick(body, Qt::Key_Tab);
    QTest::keyClicks(body, "x");
    QCOMPARE(body->toPlainText(), QString("\tx"));
    body->SetWrapWhileTyping(false);
    // With the tab and the x the line reaches 102 characters, well past the 80 at which it would
    // otherwise break, and must remain a single line.
    QTest::keyClicks(body, QString(100, 'q'));
    QCOMPARE(BodyLines(body).size(), 1);
  }

  void selectionComesBackWithTheFocus() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer.show();
    // Focus changes reach the widgets only in an active window, so the test has to wait here
    // before it moves the focus about.
    QVERIFY(QTest::qWaitForWindowActive(&composer));
    BodyEditor* body = composer.Body();
    body->setPlainText("first line\nsecond line");
    body->setFocus();
    QTextCursor c(body->document());
    c.setPosition(2);
    c.setPosition(5, QTextCursor::KeepAnchor);
    body->setTextCursor(c);
    composer.Field(101)->setFocus();
    // Done while the header field has the focus. The selection the body had when it lost the
    // focus, 2 to 5, must win over this one when the focus returns.
    body->selectAll();  // what a focus change may do to an edit control
    body->setFocus();
    QCOMPARE(body->textCursor().selectionStart(), 2);
    QCOMPARE(body->textCursor().selectionEnd(), 5);
  }

  void headerFieldRefusesItsTwoHundredFiftyFifthCharacter() {
    MessageComposer composer(PostKind::NewArticle, nullptr, "test.post");
    for (int id = 101; id <= 105; ++id) {
      QLineEdit* field = composer.Field(id);
      QVERIFY(field);
      // The composer was given a newsgroup and may have put it in a field; text already there
      // would use up part of the 254 characters.
      field->clear();
      QTest::keyClicks(field, QString(255, 'k'));
      QCOMPARE(field->text().size(), 254);
    }
    // An id past the last field gives null. The loop over the fields in contentsByKind relies on
    // this to stop.
    QVERIFY(!composer.Field(106));
  }

  // Insert: the file's lines at the caret (the first over the selection),
  // each with a line end and cut to 255 characters; "insert-path" follows
  // the chosen file.
  void insertReplacesTheSelectionAndCutsLongLines() {
    const std::string sub = dir.path().toStdString() + "/texts";
    ::mkdir(sub.c_str(), 0700);
    const std::string file = sub + "/notes.txt";
    // Three cases in one file: a "\r\n" line end, whose "\r" must not reach the body, a line of
    // 300 characters, and a plain last line.
    WriteFile(file, "alpha\r\n" + std::string(300, 'L') + "\nomega\n");
    Settings.insertPath = "*.txt";
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    BodyEditor* body = composer.Body();
    body->setPlainText("keep SELECTED keep");
    QTextCursor c(body->document());
    // Positions 5 to 13 cover exactly "SELECTED", leaving a blank on either side.
    c.setPosition(5);
    c.setPosition(13, QTextCursor::KeepAnchor);
    body->setTextCursor(c);
    chooser.answers = {file};
    composer.Insert();
    // "alpha" takes the place of the selection and continues the line after "keep ". "omega"
    // brings its own line end, so the rest, " keep", starts a new line. The 255 L's stay on one
    // line although wrapping is on for typing.
    QCOMPARE(BodyLines(body), (QStringList{"keep alpha", QString(255, 'L'), "omega", " keep"}));
    QVERIFY(boxes.shown.empty());
    // The directory of the chosen file is joined with a pattern made from its extension, ready for
    // the next Insert.
    QCOMPARE(Settings.insertPath, sub + "/*.txt");
    QCOMPARE(chooser.asked.at(0).filter.description, std::string("Text Files"));
    QCOMPARE(chooser.asked.at(0).filter.pattern, std::string("*.txt"));
    QCOMPARE(chooser.asked.at(0).defaultExtension, std::string("txt"));
    // Wrapping must still be on after an insert, or later typing would no longer break lines; the
    // failure test checks the same after an insert that stops early.
    QVERIFY(body->WrapWhileTyping());
  }

  void insertFailures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("bodyAfter");
    QTest::addColumn<QString>("box");
    // "start" and two lines, each with its line end, take 18 characters; the
    // third line would make 24.
    QTest::newRow("file too large keeps the lines that fitted")
        << "big.txt" << 23 << "start\n11111\n22222\n" << "Load file|file too large";
    QTest::newRow("missing file") << "gone.txt" << 1000 << "start\n" << "Load file|Unable to read file";
    QTest::newRow("a directory opens but cannot be read")
        << "adir" << 1000 << "start\n" << "Load file|Unable to read file";
  }
  void insertFailures() {
    QFETCH(QString, file);
    QFETCH(int, capacity);
    const std::string base = dir.path().toStdString() + "/";
    // Runs again for each row, so the file is simply rewritten, and a directory left by an earlier
    // row does no harm because the result of mkdir is not used.
    WriteFile(base + "big.txt", "11111\n22222\n33333\n44444\n");
    ::mkdir((base + "adir").c_str(), 0700);
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    BodyEditor* body = composer.Body();
    body->SetCapacity(capacity);
    body->setPlainText("start\n");
    // The text "start\n" has a second, empty line; the caret goes there so that inserted lines
    // follow "start" instead of preceding it.
    PutCaret(body, 1, 0);
    chooser.answers = {base + file.toStdString()};
    composer.Insert();
    QTEST(body->toPlainText(), "bodyAfter");
    QFETCH(QString, box);
    // Compares the entire list, so a failed insert must show one box and no more.
    QCOMPARE(boxes.shown, std::vector<std::string>{box.toStdString()});
    QVERIFY(body->WrapWhileTyping());
  }

  void bodyCapacityHoldsForTypingAndPaste() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    BodyEditor* body = composer.Body();
    // Typing stops at five characters. The paste is then refused because the body is full, but
    // with everything selected the five are replaced and the result is two, which fits.
    body->SetCapacity(5);
    QTest::keyClicks(body, "abcdefg");
    QCOMPARE(body->toPlainText(), QString("abcde"));
    QApplication::clipboard()->setText("xy");
    body->paste();
    QCOMPARE(body->toPlainText(), QString("abcde"));
    body->selectAll();
    body->paste();  // in place of the selection it fits
    QCOMPARE(body->toPlainText(), QString("xy"));
  }

  void attachThenAttachAndCancelKeepsTheFirst() {
    const std::string file = dir.path().toStdString() + "/picture.gif";
    WriteFile(file, "GIF89a");
    // Starts from a pattern without a directory, so the later check shows that both the directory
    // and the extension come from the chosen file.
    Settings.attachPath = "*.*";
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    QCOMPARE(composer.StatusLine()->text(), QString());
    // Two dialogs are scripted: the first picks the file, the second is cancelled and must change
    // neither the attachment nor the status line.
    chooser.answers = {file, ""};
    composer.Attach();
    QCOMPARE(composer.Attachment(), file);
    QCOMPARE(composer.StatusLine()->text(), "Attachment: " + QString::fromStdString(file));
    QCOMPARE(Settings.attachPath, dir.path().toStdString() + "/*.gif");
    composer.Attach();
    QCOMPARE(chooser.asked.at(1).proposedName, std::string("picture.gif"));  // starts from it
    QCOMPARE(composer.Attachment(), file);
    QCOMPARE(composer.StatusLine()->text(), "Attachment: " + QString::fromStdString(file));
  }

  // Discard and the window's close ask once; only Yes lets it go.
  void discardAsksAndOnlyYesCloses_data() {
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("mail, No") << false << int(Answer::No) << false;
    QTest::newRow("mail, Cancel") << false << int(Answer::Cancel) << false;
    QTest::newRow("mail, Yes") << false << int(Answer::Yes) << true;
    QTest::newRow("post, Yes") << true << int(Answer::Yes) << true;
  }
  void discardAsksAndOnlyYesCloses() {
    QFETCH(bool, post);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    // A QPointer turns null when its object is deleted, which lets the test see whether the
    // composer is gone without touching freed memory.
    QPointer<MessageComposer> composer =
        post ? OpenPostComposer(nullptr, PostKind::NewArticle, nullptr, "test.post")
             : OpenMailComposer(nullptr, MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer->Body()->setPlainText("words worth keeping");
    boxes.answers = {static_cast<Answer>(answer)};
    composer->Discard();
    // Deferred deletion normally waits for an event loop, and none runs here; without this call a
    // closed composer would still exist at the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::string question = post ? "Post Article|Do you wish to discard this posting"
                                      : "Mail Article|Do you wish to discard this electronic mail";
    QCOMPARE(boxes.shown, std::vector<std::string>{question});
    QCOMPARE(composer.isNull(), closed);
    // After No or Cancel the text must be intact and the composer still usable. Closing it then
    // asks a second time, making two boxes in all, and Yes lets it go.
    if (!closed) {
      QCOMPARE(composer->Body()->toPlainText(), QString("words worth keeping"));
      boxes.answers = {Answer::Yes};
      QVERIFY(composer->close());
      QCOMPARE(boxes.shown.size(), 2u);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(composer.isNull());
    }
  }

  // The contents a composer starts with, and its caption, by kind and origin.
  void contentsByKind_data() {
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("fromMailWindow");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("focused");  // accessible name of the focus
    // The quote opens with an attribution built from the message id and the sender, and each
    // stored line gets a ">" in front, the blank one included.
    const QString quoted =
        "In article <m1@example.net> Ann Other <ann@example.net> writes:\n>From: Ann Other "
        "<ann@example.net>\n>Subject: lunch\n>\n>Shall we meet at noon?\n";
    // The same stored lines without quote marks: the bounce body is just this, while both forwards
    // put a separator line before it.
    const QString lines =
        "From: Ann Other <ann@example.net>\nSubject: lunch\n\nShall we meet at noon?\n";
    // Even a new mail takes its address and a "Re: " subject from the article, but its body stays
    // empty. The focus goes to the text because the address is already there.
    QTest::newRow("new mail, news window")
        << false << int(MailKind::New) << false << "Mail Article"
        << QStringList{"Ann Other <ann@example.net>", "Re: lunch", ""} << "" << "Message text";
    QTest::newRow("reply, mail window")
        << false << int(MailKind::Reply) << true << "Mail article"
        << QStringList{"Ann Other <ann@example.net>", "Re: lunch", ""} << quoted << "Message text";
    // The address comes from Settings.lastForward and the subject gets no "Re: ". The focus is on
    // "To", so that the suggested address can be changed first.
    QTest::newRow("forward, news window")
        << false << int(MailKind::Forward) << false << "Mail Article"
        << QStringList{"fwd@example.org", "lunch", ""} << "--- Forwarded message follows ---\n" + lines
        << "To";
    QTest::newRow("forward, mail window") << false << int(MailKind::Forward) << true << "Forward article"
                                          << QStringList{"fwd@example.org", "lunch", ""}
                                          << "--- Forwarded message follows ---\n" + lines << "To";
    QTest::newRow("bounce") << false << int(MailKind::Bounce) << true << "Bounce article"
                            << QStringList{"fwd@example.org", "lunch", ""} << lines << "To";
    // The source article is passed here as well, yet only the current newsgroup appears: a new
    // article must not pick up the subject, keywords or body.
    QTest::newRow("new article") << true << int(PostKind::NewArticle) << false << "Post Article"
                                 << QStringList{"test.current", "", "", "", ""} << "" << "Subject";
    // Newsgroups, keywords, summary and distribution come from the article; the current group,
    // "test.current", is not used.
    QTest::newRow("follow-up") << true << int(PostKind::FollowUp) << false << "Post followup"
                               << QStringList{"test.post,test.other", "Re: lunch", "food", "where to eat",
                                              "local"}
                               << quoted << "Message text";
  }
  void contentsByKind() {
    QFETCH(bool, post);
    QFETCH(int, kind);
    QFETCH(bool, fromMailWindow);
    QFETCH(QStringList, fields);
    QFETCH(QString, body);
    Settings.lastForward = "fwd@example.org";
    ArticleText source = Source();
    QPointer<MessageComposer> composer =
        post ? OpenPostComposer(nullptr, static_cast<PostKind>(kind), &source, "test.current")
             : OpenMailComposer(nullptr, static_cast<MailKind>(kind), &source,
                                fromMailWindow ? ComposerOrigin::MailWindow : ComposerOrigin::NewsWindow);
    source.Clear();  // read while filling in, not kept
    QTEST(composer->windowTitle(), "caption");
    QStringList shown;
    // Walks the ids up from 101 until Field returns null, which gives three fields for mail and
    // five for a post, so the comparison checks their number too.
    for (int id = 101; composer->Field(id); ++id) shown << composer->Field(id)->text();
    QCOMPARE(shown, fields);
    QCOMPARE(composer->Body()->toPlainText(), body);
    QCOMPARE(composer->Body()->textCursor().position(), composer->Body()->Length());  // after the text
    QVERIFY(QTest::qWaitForWindowActive(composer));
    QTEST(QApplication::focusWidget()->accessibleName(), "focused");
    // The window is closed before the next row, with a Yes ready in case it asks, so that it
    // cannot hold the focus the next row looks for.
    composer->Body()->clear();
    boxes.answers = {Answer::Yes};
    composer->close();
  }

  // An 8-bit article that is not UTF-8 reads as Windows-1252 in the reply,
  // as the viewer shows it: its quotes stay quotes and go out as UTF-8.
  void replyReadsWindows1252AsTheViewerDoes() {
    ArticleText source = Source();
    source.subject = "caf\xE9";
    source.AddLine("\x93hi\x94");
    const QString shown = DisplayText("\x93hi\x94");
    QCOMPARE(shown, QString::fromUtf8("\xE2\x80\x9Chi\xE2\x80\x9D"));
    QPointer<MessageComposer> reply = OpenMailComposer(nullptr, MailKind::Reply, &source, ComposerOrigin::MailWindow);
    QCOMPARE(reply->Field(102)->text(), QString::fromUtf8("Re: caf\xC3\xA9"));
    const std::vector<std::string> lines = reply->Body()->Lines();
    QVERIFY(!lines.empty());
    QCOMPARE(lines.back(), std::string(">\xE2\x80\x9Chi\xE2\x80\x9D"));
    QCOMPARE(BodyLines(reply->Body()).at(BodyLines(reply->Body()).size() - 2), ">" + shown);
    reply->Body()->clear();
    boxes.answers = {Answer::Yes};
    reply->close();
  }

  // What a reader sees in the viewer is what the reply quotes and what the
  // composer draws: the same characters for every kind of line (ASCII,
  // Windows-1252, UTF-8, wide and combining characters), and the same
  // font, measured as the viewer measures, with and without the
  // fixed-pitch toggle. (Control characters are the exception by design:
  // the viewer shows them as visible symbols, the reply keeps them.)
  void viewerReplyAndComposerAgree_data() {
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("fixedPitch");
    QTest::newRow("mail reply") << false << false;
    QTest::newRow("follow-up") << true << false;
    QTest::newRow("mail reply, fixed pitch") << false << true;
  }
  void viewerReplyAndComposerAgree() {
    QFETCH(bool, post);
    QFETCH(bool, fixedPitch);
    ParseViewerFont("Serif,-15");
    ViewerFont.fixedPitch = fixedPitch;
    MakeViewerFont();
    ArticleText source = Source();
    for (const char* line : {"plain iiiiiiiiiiWWWWWWWWWW", "\x93quoted\x94 caf\xE9 \x80", "na\xC3\xAFve \xE2\x82\xAC",
                             "\xE6\x97\xA5\xE6\x9C\xAC wide", "e\xCC\x81 combining"})
      source.AddLine(line);
    ArticleViewer viewer(203);
    viewer.resize(600, 300);
    viewer.SetLines(&source.textLines.Items());
    const int last = static_cast<int>(source.textLines.Items().size()) - 1;
    viewer.SetSelection({0, 0}, {last, 1000});
    QStringList shown = viewer.SelectedText().split(QStringLiteral("\r\n"));
    shown.removeLast();  // after the last line end
    QCOMPARE(shown.size(), last + 1);

    QPointer<MessageComposer> reply =
        post ? OpenPostComposer(nullptr, PostKind::FollowUp, &source, "test.current")
             : OpenMailComposer(nullptr, MailKind::Reply, &source, ComposerOrigin::MailWindow);
    const QStringList body = BodyLines(reply->Body());
    QCOMPARE(body.at(0), QString::fromUtf8("In article <m1@example.net> Ann Other <ann@example.net> writes:"));
    for (int i = 0; i <= last; ++i) QCOMPARE(body.at(i + 1), ">" + shown.at(i));

    // The viewer's widest line in its units is the plain line's width in
    // the body's font; the chosen font gives another width when the toggle
    // draws with the fixed-pitch one.
    const auto units = [&viewer](const QFont& font) {
      const QFontMetricsF fm(font);
      double w = 0;
      for (QChar c : QStringLiteral("plain iiiiiiiiiiWWWWWWWWWW")) w += fm.horizontalAdvance(c);
      return static_cast<int>(std::ceil(w / viewer.UnitWidth()));
    };
    std::vector<std::string> plain = {"plain iiiiiiiiiiWWWWWWWWWW"};
    viewer.SetLines(&plain);
    QCOMPARE(reply->Body()->font(), ViewerDrawFont());
    QCOMPARE(viewer.WidestUnits(), units(reply->Body()->font()));
    if (fixedPitch) QVERIFY(units(ViewerChosenFont()) != units(reply->Body()->font()));
    viewer.ClearLines();
    ViewerFont.fixedPitch = false;
    ResetViewerFont();
    MakeViewerFont();
    reply->Body()->clear();
    boxes.answers = {Answer::Yes};
    reply->close();
  }

  // The body is drawn in the font the viewers draw with, for every kind of
  // "viewer-font" height and for the fixed-pitch toggle.
  void bodyUsesTheViewerFont_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("fixedPitch");
    QTest::addColumn<int>("pixels");  // -1: the font's own size
    QTest::newRow("cell height") << "Sans,20,0,0,0,700,1" << false << 16;
    QTest::newRow("character height") << "Serif,-18" << false << 18;
    QTest::newRow("the face's own size") << "System,0" << false << -1;
    QTest::newRow("fixed-pitch toggle") << "Sans,20" << true << -1;
  }
  void bodyUsesTheViewerFont() {
    QFETCH(QString, setting);
    QFETCH(bool, fixedPitch);
    QFETCH(int, pixels);
    ParseViewerFont(setting.toStdString());
    ViewerFont.fixedPitch = fixedPitch;
    MakeViewerFont();
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    const QFont body = composer.Body()->font(), drawn = ViewerDrawFont();  // what viewers paint with
    ViewerFont.fixedPitch = false;
    ResetViewerFont();
    MakeViewerFont();
    QCOMPARE(body, drawn);
    if (pixels > 0) QCOMPARE(body.pixelSize(), pixels);
  }

  // The row arithmetic: rows of h * 3 / 2 under a status line of h + 2, the
  // body one row below the last field, the buttons in a grid at the bottom.
  void layoutFollowsTheFontHeight() {
    MessageComposer composer(PostKind::NewArticle, nullptr, "test.post");
    const int h = QFontMetrics(QApplication::font()).height();
    // With h = 16, row is 24 and a button is 80 by 20, so the window is 400 wide. The first field
    // is then at (112, 19), 276 wide; the body starts at 163 and is 217 high, ending at 380 where
    // the buttons begin. The halves are integer divisions: an odd row of 27 gives margins of 13,
    // so 2 * (row / 2) must not be shortened to row.
    const int row = h * 3 / 2, bw = 4 * (h + 4), bh = h + 4;
    composer.show();
    composer.resize(5 * bw, 400);
    QCOMPARE(composer.Field(101)->geometry(), QRect(100 + row / 2, h + 3, 5 * bw - 2 * (row / 2) - 100, row));
    QCOMPARE(composer.Field(105)->geometry().top(), h + 3 + 4 * row);
    QCOMPARE(composer.Body()->geometry(), QRect(0, h + 2 + 6 * row + 1, 5 * bw, 400 - bh - (h + 3 + 6 * row)));
    QStringList order;
    // The ids do not follow the order on screen: Attach is 202 but sits in the fourth column,
    // after Insert with 203.
    for (int id : {200, 201, 203, 202}) {
      QPushButton* b = composer.Button(id);
      order << b->text();
      QCOMPARE(b->geometry().top(), 400 - bh);
    }
    QCOMPARE(order, (QStringList{"&Send", "&Discard", "&Insert", "&Attach"}));
    QCOMPARE(composer.Button(202)->geometry().left(), 3 * bw);
    // Room for three buttons a row: two rows, the fourth alone in the second.
    composer.resize(3 * bw + 5, 400);
    // The grid grows upwards: the last row stays at the bottom edge, the first moves up by bh, and
    // the body gives up that height.
    QCOMPARE(composer.Button(202)->geometry(), QRect(0, 400 - bh, bw, bh));
    QCOMPARE(composer.Button(200)->geometry().top(), 400 - 2 * bh);
    // QRect's bottom is top + height - 1, hence the + 1 to get the edge where the buttons start.
    QCOMPARE(composer.Body()->geometry().bottom() + 1, 400 - 2 * bh);
  }

  // In the frame: a child of its area; greys the list's commands; the Edit
  // commands act on the focused field; the frame's close asks each composer.
  void inTheFrame() {
    // The start-up's news connection and first-run subscription are not
    // what this is about.
    Settings.newsStart = 0;
    SetErrorBox([this](const QString& text) { boxes.shown.push_back("Error|" + text.toStdString()); });
    MainWindow frame;
    frame.Life().hooks.newsCommand = [](int) {};
    // The spy is set up before the frame is shown so that it catches the signal. Its wait counts
    // just what arrives while waiting, so startup has to finish from the event loop, after show
    // has returned.
    QSignalSpy started(&frame, &MainWindow::StartupFinished);
    frame.show();
    QVERIFY(started.wait(5000));
    // Drops whatever startup reported, since the box count further down must cover the composers
    // alone.
    boxes.shown.clear();
    ArticleText source = Source();
    QPointer<MessageComposer> reply =
        OpenMailComposer(frame.NewsWindow(), MailKind::Reply, &source, ComposerOrigin::NewsWindow);
    QPointer<MessageComposer> post = OpenPostComposer(frame.Mdi(), PostKind::NewArticle, nullptr, "test.post");
    QCOMPARE(frame.Mdi()->subWindowList().size(), 4);
    QCOMPARE(frame.Mdi()->currentSubWindow()->widget(), post.data());
    // Focus may settle only after some events have run, so this check retries. The Edit commands
    // below depend on it, as they act on whichever widget has the focus.
    QTRY_COMPARE(QApplication::focusWidget(), post->Field(102));

    // Emitted by hand because the menus are never opened here; the enabled states are read after
    // each has been told it is about to show.
    for (QAction* top : frame.menuBar()->actions()) emit top->menu()->aboutToShow();
    for (int command : {102, 105, 107, 301, 306, 401, 409, 501, 514, 601, 608})
      QVERIFY2(!frame.ActionFor(command)->isEnabled(), std::to_string(command).c_str());
    for (int command : {101, 103, 109, 302, 24320, 24323, 24336, 901})
      QVERIFY2(frame.ActionFor(command)->isEnabled(), std::to_string(command).c_str());

    QApplication::clipboard()->setText("pasted subject");
    frame.RunCommand(kCmdEditPaste);
    QCOMPARE(post->Field(102)->text(), QString("pasted subject"));
    post->Field(102)->selectAll();
    frame.RunCommand(kCmdEditCut);
    QCOMPARE(post->Field(102)->text(), QString());

    // Cancel at the second composer stops the close; the first said Yes.
    boxes.answers = {Answer::Yes, Answer::Cancel};
    frame.close();
    QVERIFY(frame.isVisible());
    QCOMPARE(boxes.shown.size(), 2u);
    QVERIFY(reply && post);
    // The reply remembers its Yes although the frame stayed open. Both composers still exist; Done
    // is what tells them apart at the next close.
    QVERIFY(reply->Done());
    QVERIFY(!post->Done());
    // Asked again, only the one still not done asks.
    boxes.shown.clear();
    boxes.answers = {Answer::Yes};
    frame.close();
    QCOMPARE(boxes.shown, std::vector<std::string>{"Post Article|Do you wish to discard this posting"});
  }

  // The letters of the frame's menu bar, pressed with Alt while a composer
  // has the focus (in a field and in the body): a letter one of its buttons
  // underlines presses that button at once ("&Special" and "&Send", "&Article"
  // and "&Attach" share theirs); any other letter opens its menu. In the
  // news window, which has no underlined buttons, every letter is a menu's.
  void buttonLettersComeBeforeTheMenus() {
    Settings.newsStart = 0;
    SetErrorBox([this](const QString& text) { boxes.shown.push_back("Error|" + text.toStdString()); });
    MainWindow frame;
    frame.Life().hooks.newsCommand = [](int) {};
    QSignalSpy started(&frame, &MainWindow::StartupFinished);
    frame.show();
    QVERIFY(started.wait(5000));
    frame.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    // Send fails without a news server, so the window stays for every letter.
    QPointer<MessageComposer> post = OpenPostComposer(frame.Mdi(), PostKind::NewArticle, nullptr, "test.post");
    QVERIFY(post);
    const QList<QAction*> menus = frame.menuBar()->actions();
    QCOMPARE(menus.size(), 8);

    auto press = [&](QWidget* focus, QAction* menu, QPushButton* expected) {
      const QKeySequence letter = QKeySequence::mnemonic(menu->text());
      const QString what = menu->text() + " in " + focus->objectName();
      QPushButton none;
      QSignalSpy clicked(expected ? expected : &none, &QPushButton::clicked);
      focus->setFocus();
      QTRY_COMPARE(QApplication::focusWidget(), focus);
      QTest::keyClick(focus, static_cast<Qt::Key>(letter[0].key()), Qt::AltModifier);
      if (expected) {
        QVERIFY2(clicked.count() == 1, qPrintable(what));
        QVERIFY2(!QApplication::activePopupWidget(), qPrintable(what));
      } else {
        QTRY_VERIFY2(QApplication::activePopupWidget() == menu->menu(), qPrintable(what));
        menu->menu()->hide();
        QTRY_VERIFY(!QApplication::activePopupWidget());
      }
    };
    for (QWidget* focus : {static_cast<QWidget*>(post->Field(101)), static_cast<QWidget*>(post->Body())}) {
      const QString before = post->Body()->toPlainText();
      for (QAction* menu : menus) {
        const QKeySequence letter = QKeySequence::mnemonic(menu->text());
        QPushButton* expected = nullptr;
        for (int id : {MessageComposer::kSendId, MessageComposer::kDiscardId, MessageComposer::kInsertId,
                       MessageComposer::kAttachId})
          if (QKeySequence::mnemonic(post->Button(id)->text()) == letter) expected = post->Button(id);
        press(focus, menu, expected);
        QVERIFY(post);
      }
      QCOMPARE(post->Body()->toPlainText(), before);  // no letter typed into the text
    }
    // What the two pressed buttons did: Send tried to post (and found no
    // news server, one box each time), Attach asked.
    QCOMPARE(std::count_if(boxes.shown.begin(), boxes.shown.end(),
                           [](const std::string& b) { return b.rfind("Error|Unable to open NNTP", 0) == 0; }),
             2);
    QCOMPARE(chooser.asked.size(), 2u);
    // Every button letter of the composer acts, also those no menu shares.
    for (int id : {MessageComposer::kDiscardId, MessageComposer::kInsertId}) {
      QSignalSpy clicked(post->Button(id), &QPushButton::clicked);
      post->Body()->setFocus();
      QTest::keyClick(post->Body(), static_cast<Qt::Key>(QKeySequence::mnemonic(post->Button(id)->text())[0].key()),
                      Qt::AltModifier);
      QCOMPARE(clicked.count(), 1);
    }
    // In the news window every letter opens its menu.
    boxes.answers = {Answer::Yes};
    post->Discard();
    QTRY_VERIFY(!post);
    frame.Mdi()->setActiveSubWindow(frame.NewsSubWindow());
    QWidget* list = frame.NewsWindow()->FocusList();
    for (QAction* menu : menus) press(list, menu, nullptr);
  }

 private:
  QTemporaryDir dir;
  // Shared by the slots through the pointers handed over in initTestCase, so these two must stay
  // members; as locals of that slot they would be gone before the first test ran.
  Boxes boxes;
  Chooser chooser;
};

QTEST_MAIN(ComposerTest)
#include "views_composer_test.moc"
