// The filter line over the mail window's item list, typed into on a real
// folder file: the list narrows to the items whose sender or subject holds
// the text (letter case ignored, UTF-8 letters too), and opening, deleting
// and moving act on the items the narrowed rows show; Escape brings every
// item back.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "views/articleviewer_qt.h"
#include "views/listpane_qt.h"

#include "support/testsupport.h"
#include "support/uitest_qt.h"

namespace {

struct Yes : Prompter {
  Answer Ask(std::string_view, std::string_view, Buttons, Icon) override { return Answer::Ok; }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

std::string Message(const std::string& from, const std::string& subject, int day) {
  const std::string date = "Mon, " + std::to_string(day) + " Jan 2024 10:00:00 GMT";
  return "From x@h " + date + "\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nX-status: N\r\n\r\nbody of " + subject + "\r\n";
}

// Typed as a keyboard sends it: one key event with the character's text.
void Type(QWidget* line, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(line, &press);
  }
}

}  // namespace

class MailFilterLineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    ResetSettings();
    SetPrompter(&yes);
  }

  void init() {
    dir = std::make_unique<QTemporaryDir>();
    MailDir = dir->path().toStdString() + "/";
    std::string box = "/title box\r\n";
    const char* const items[][2] = {
        {"Repository Bot <bot@h>", "build passed"},     // 0
        {"Ann <ann@h>", "Report for March"},            // 1
        {"Zoë Müller <zoe@h>", "Café tomorrow"},        // 2
        {"Bob <bob@h>", "lunch"},                       // 3
        {"Carl <carl@h>", "the weekly REPORT"},         // 4
        {"Dora <dora@h>", "holiday"},                   // 5
    };
    for (int i = 0; i < 6; ++i) box += Message(items[i][0], items[i][1], i + 1);
    std::ofstream(MailDir + "MAILAAAA.MFL", std::ios::binary) << box;
    window = std::make_unique<MailWindow>();
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->SelectFolderLine("box"));
    window->OpenGroup();
    QCOMPARE(window->Items()->Count(), 6);
  }

  void cleanup() { window.reset(); }

  // The subjects of the rows shown, in order.
  QStringList Rows() const {
    QStringList out;
    for (int row = 0; row < window->Items()->Count(); ++row) {
      const std::string line = window->Items()->Line(row);
      out << QString::fromStdString(line.substr(line.find('\t', 2) + 1, line.rfind('\t') - line.find('\t', 2) - 1));
    }
    return out;
  }

  QString Position() const { return window->PositionBox()->text(); }

  // Typing narrows row by row; deleting a character widens again; the
  // UTF-8 letters of a sender match in either case; the position box
  // counts the rows shown.
  void typingNarrowsTheList() {
    QLineEdit* line = window->FilterLine();
    QVERIFY(line->isHidden());
    QVERIFY(window->HandleCommand(kCmdFilterList));
    QVERIFY(line->isVisible());
    QCOMPARE(line->accessibleName(), QString("Filter"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(line));
    // The line stands above the list, which gives it room.
    QVERIFY(line->geometry().bottom() <= window->Items()->geometry().top());

    Type(line, "rep");
    QCOMPARE(Rows(), QStringList({"build passed", "Report for March", "the weekly REPORT"}));
    QCOMPARE(Position(), QString("1 of 3"));
    Type(line, "ort");
    QCOMPARE(Rows(), QStringList({"Report for March", "the weekly REPORT"}));
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClick(line, Qt::Key_Backspace);
    QCOMPARE(Rows(), QStringList({"build passed", "Report for March", "the weekly REPORT"}));
    line->selectAll();
    Type(line, "MÜLLER");
    QCOMPARE(Rows(), QStringList({"Café tomorrow"}));
    line->selectAll();
    Type(line, "CAFÉ");
    QCOMPARE(Rows(), QStringList({"Café tomorrow"}));
    line->selectAll();
    Type(line, "nothing like it");
    QCOMPARE(window->Items()->Count(), 0);
    QVERIFY(!window->Store().CurrentItem());
    QVERIFY(window->HandleCommand(kCmdDeleteArticle));  // nothing to delete
    QCOMPARE(window->Store().items.Count(), std::size_t(6));

    // Escape empties and hides the line: every item again, the focus on the list.
    QTest::keyClick(line, Qt::Key_Escape);
    QVERIFY(line->isHidden());
    QCOMPARE(line->text(), QString());
    QCOMPARE(Rows().size(), 6);
  }

  // On the narrowed list, the row opened, deleted or moved is the item it
  // shows: the right message is read, marked D in the file, or copied.
  void operationsActOnTheItemsShown() {
    const std::string path = MailDir + "MAILAAAA.MFL";
    QVERIFY(window->Store().CreateFolder("other"));
    window->FolderAdded("other");
    QVERIFY(window->SelectFolderLine("box"));
    window->OpenGroup();
    window->HandleCommand(kCmdFilterList);
    Type(window->FilterLine(), "report");
    QCOMPARE(Rows(), QStringList({"Report for March", "the weekly REPORT"}));

    // Down and Enter: on to the list, and the second row opens.
    QTest::keyClick(window->FilterLine(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window->Items()));
    window->Items()->SelectLine(1);
    window->SelectItem();
    QCOMPARE(Position(), QString("2 of 2"));
    QTest::keyClick(window->Items(), Qt::Key_Return);
    QVERIFY(window->Viewing());
    QVERIFY(window->FilterLine()->isHidden());  // the line goes with the list
    QCOMPARE(std::string(window->Store().CurrentItem()->subject), std::string("the weekly REPORT"));
    QVERIFY(window->Items()->Line(1).starts_with("R\t"));
    window->SetMode(ListPaneWindow::Mode::List);
    QVERIFY(window->FilterLine()->isVisible());

    // Delete the first row: "Report for March" is marked deleted, no other.
    window->Items()->SelectLine(0);
    window->SelectItem();
    QVERIFY(window->HandleCommand(kCmdDeleteArticle));
    QCOMPARE(Rows(), QStringList({"the weekly REPORT"}));
    QCOMPARE(window->Store().items.Count(), std::size_t(5));
    std::string file = ReadFileBytes(path);
    const std::size_t march = file.find("Subject: Report for March");
    QVERIFY(file.find("X-status: D", march) < file.find("From x@h", march));
    QCOMPARE(file.find("X-status: D"), file.find("X-status: D", march));

    // Move the remaining row to "other": that message is copied there.
    window->Items()->SelectLine(0);
    window->SelectItem();
    WhenModal<MoveDialog>([](MoveDialog* d) {
      d->List()->SelectLine(d->List()->FindLine("other"));
      d->accept();
    });
    QVERIFY(window->HandleCommand(kCmdArchive));
    QCOMPARE(window->Items()->Count(), 0);
    const int other = window->Store().FindFolder("other");
    const std::string copied = ReadFileBytes(window->Store().folders[static_cast<std::size_t>(other)].path);
    QVERIFY(copied.find("Subject: the weekly REPORT") != std::string::npos);
    QVERIFY(copied.find("Subject: Report for March") == std::string::npos);

    // Every other item is still there, each line its own item's.
    QTest::keyClick(window->FilterLine(), Qt::Key_Escape);
    QCOMPARE(Rows(), QStringList({"build passed", "Café tomorrow", "lunch", "holiday"}));
    for (int row = 0; row < 4; ++row) QCOMPARE(window->Items()->Line(row), window->ItemLine(row));
  }

  // Another folder, or a new sort order, takes the filter along only as far
  // as it should: a folder change hides it, a sort keeps its text.
  void sortKeepsAndFolderChangeDropsTheFilter() {
    window->HandleCommand(kCmdFilterList);
    Type(window->FilterLine(), "a");
    const QStringList byDate = Rows();
    QCOMPARE(byDate, QStringList({"build passed", "Report for March", "Café tomorrow", "the weekly REPORT",
                                  "holiday"}));
    window->HandleCommand(kCmdBySubject);
    QCOMPARE(Rows().size(), 5);
    QVERIFY(!Rows().contains("lunch"));
    QCOMPARE(window->FilterLine()->text(), QString("a"));
    QVERIFY(window->SelectFolderLine("Incoming Mail"));
    QVERIFY(window->FilterLine()->isHidden());
    QCOMPARE(window->FilterLine()->text(), QString());
    QVERIFY(window->SelectFolderLine("box"));
    window->OpenGroup();
    QCOMPARE(Rows().size(), 6);
  }

 private:
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<MailWindow> window;
  Yes yes;
};

QTEST_MAIN(MailFilterLineTest)
#include "mail_filter_line_test.moc"
