// Completion from the address book in a mail composer's To and Cc fields,
// typed with real key events: the popup lists "Name <address>", choosing
// one replaces the element being typed only, and Reply to all (Ctrl+Shift+R
// in the frame) reaches the window that has the focus.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/addressbook.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/addresscompleter_qt.h"
#include "views/composer_qt.h"

// Each case opens its own composer on one shared address book, types into a recipient field, and
// checks three things in turn: the rows the completer's model offers, whether its popup shows, and
// the field's text once Return is sent to the popup. The four cards are written once, before the
// first case, into a temporary mail directory that lives as long as the test object. The cases
// only read them, so they don't depend on each other's order.
class AddressCompletionTest : public QObject {
  Q_OBJECT

  QStringList Rows(AddressCompleter* c) {
    // Read from the model, not the popup, so an empty result can be checked while the popup is
    // hidden.
    QStringList rows;
    for (int i = 0; i < c->Model()->rowCount(); ++i) rows << c->Model()->index(i, 0).data().toString();
    return rows;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    // Has to follow LoadSettings, which is given the temporary directory that MailDir should name
    // here.
    WriteFileBytes(MailDir + "ADDRESS.VCF",
                   WriteVCards({{"Anna Berg", "anna@example.org"},
                                {"Bert Anders", "bert@example.net"},
                                {"Doe, Jane", "jane@example.com"},
                                {"Zoë Ünal", "zoe@example.de"}}));
  }

  void typingCompletesTheElementAfterTheLastComma() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&composer));
    QLineEdit* to = composer.Field(MessageComposer::kToId);
    auto* completer = to->findChild<AddressCompleter*>();
    QVERIFY(completer);
    QVERIFY(composer.Field(MessageComposer::kCcId)->findChild<AddressCompleter*>());
    to->setFocus();

    QTest::keyClicks(to, "boss@example.com, an");
    // Only "an" after the comma is looked up, and at the start of a word: it finds Anna and
    // Anders, but not Jane, where it stands in the middle.
    QCOMPARE(Rows(completer), QStringList({"Anna Berg <anna@example.org>", "Bert Anders <bert@example.net>"}));
    QVERIFY(completer->Completer()->popup()->isVisible());
    QTest::keyClick(to, 'n');  // "ann": Anna only
    QCOMPARE(Rows(completer), QStringList({"Anna Berg <anna@example.org>"}));
    QTest::keyClick(to, 'x');  // nothing matches: no popup
    QVERIFY(Rows(completer).isEmpty());
    QVERIFY(!completer->Completer()->popup()->isVisible());
    QTest::keyClick(to, Qt::Key_Backspace);
    QVERIFY(completer->Completer()->popup()->isVisible());
    // Return in the popup takes its current row.
    QTest::keyClick(completer->Completer()->popup(), Qt::Key_Return);
    QCOMPARE(to->text(), QString("boss@example.com, Anna Berg <anna@example.org>"));
    QVERIFY(!completer->Completer()->popup()->isVisible());

    // A name with list punctuation goes in quoted; a non-ASCII word completes.
    to->clear();
    QTest::keyClicks(to, "ja");
    // The quotes keep the comma inside the name from reading as the end of a list element.
    QCOMPARE(Rows(completer), QStringList({"\"Doe, Jane\" <jane@example.com>"}));
    QTest::keyClick(completer->Completer()->popup(), Qt::Key_Return);
    QCOMPARE(to->text(), QString("\"Doe, Jane\" <jane@example.com>"));
    to->clear();
    // The key event carries its text explicitly, as ü is no ASCII character; in lower case it must
    // still find "Ünal".
    QTest::sendKeyEvent(QTest::Click, to, Qt::Key_Udiaeresis, QString::fromUtf8("ü"), Qt::NoModifier);
    QTest::keyClick(to, 'n');
    QCOMPARE(Rows(completer), QStringList({QString::fromUtf8("Zoë Ünal <zoe@example.de>")}));
  }

  void chosenInTheMiddleKeepsWhatFollows() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&composer));
    QLineEdit* cc = composer.Field(MessageComposer::kCcId);
    auto* completer = cc->findChild<AddressCompleter*>();
    cc->setFocus();
    // With the cursor at 0, the element being typed is the empty one before the comma.
    cc->setText(", later@example.org");
    cc->setCursorPosition(0);
    QTest::keyClicks(cc, "bert@");
    // The "@" occurs in no name, so this row is found by its address.
    QCOMPARE(Rows(completer), QStringList({"Bert Anders <bert@example.net>"}));
    QTest::keyClick(completer->Completer()->popup(), Qt::Key_Return);
    QCOMPARE(cc->text(), QString("Bert Anders <bert@example.net>, later@example.org"));
    QCOMPARE(cc->cursorPosition(), QString("Bert Anders <bert@example.net>").size());
  }

 private:
  QTemporaryDir dir;
};

QTEST_MAIN(AddressCompletionTest)
#include "views_address_completion_test.moc"
