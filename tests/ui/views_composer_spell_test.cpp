// Spell checking in the composer body with the en_US dictionary: a
// misspelt word typed is underlined (and only it), the context menu's
// suggestion replaces it, "Add to dictionary" keeps a word in SPELL.TXT,
// and an empty "spell" setting checks nothing.
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <string>

#include "base/settings.h"
#include "base/settingsstore.h"
#include "support/testsupport.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/spellhighlighter_qt.h"

// Types into a composer's body and reads back which words the highlighter has underlined, then
// uses the context menu to correct or add a word. Each test builds its own window, while the
// settings and the mail directory with its SPELL.TXT are shared, so a word added in one test can
// be known in the next. initTestCase must come first, as it points the mail directory at a
// temporary one.
class SpellTest : public QObject {
  Q_OBJECT

  // The underlined words of the first line.
  static QStringList Underlined(BodyEditor* body) {
    QStringList words;
    const QTextBlock block = body->document()->firstBlock();
    // The highlighter puts its marks in the block's layout, not in the document's own character
    // formats, so they are read from there.
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
      if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline) words << block.text().mid(r.start, r.length);
    return words;
  }
  // The text must match exactly, and a missing entry gives nullptr, which the tests also use to
  // show that an entry is absent.
  static QAction* Action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    QCOMPARE(std::string(Settings.spell), std::string("en_US"));
  }

  void misspeltWordUnderlinedAndReplacedFromTheMenu() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&composer));
    BodyEditor* body = composer.Body();
    QVERIFY(body->Highlighter());
    body->setFocus();
    // The address is in the line to show that its parts are not reported as misspelt.
    QTest::keyClicks(body, "We recieve mail at me@example.org daily");
    QCOMPARE(Underlined(body), QStringList({"recieve"}));

    // Two characters into the word, so the menu must find the whole word from a position inside
    // it.
    const int at = body->toPlainText().indexOf("recieve") + 2;
    std::unique_ptr<QMenu> menu(body->CreateContextMenuAt(at));
    QAction* suggestion = Action(menu.get(), "receive");
    QVERIFY(suggestion);
    QCOMPARE(menu->actions().first(), suggestion);  // suggestions come first
    QVERIFY(Action(menu.get(), "Add to dictionary"));
    suggestion->trigger();
    QCOMPARE(body->toPlainText(), QString("We recieve mail at me@example.org daily").replace("recieve", "receive"));
    QVERIFY(Underlined(body).isEmpty());
    // Over a correct word the menu is the editor's own.
    menu.reset(body->CreateContextMenuAt(1));
    QVERIFY(!Action(menu.get(), "Add to dictionary"));
  }

  void addedWordIsKnownFromThenOn() {
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    composer.show();
    BodyEditor* body = composer.Body();
    body->setFocus();
    QTest::keyClicks(body, "Greetings from Kestrelville");
    QCOMPARE(Underlined(body), QStringList({"Kestrelville"}));
    // Here the position is the word's first letter, the other case the menu has to handle.
    std::unique_ptr<QMenu> menu(body->CreateContextMenuAt(body->toPlainText().indexOf("Kestrelville")));
    QAction* add = Action(menu.get(), "Add to dictionary");
    QVERIFY(add);
    add->trigger();
    // The underline must go at once, without further typing.
    QVERIFY(Underlined(body).isEmpty());
    // The whole file is compared, so no earlier test may add a word.
    QCOMPARE(ReadFileBytes(MailDir + "SPELL.TXT"), std::string("Kestrelville\n"));
  }

  void emptySettingChecksNothing() {
    // Set before the window is built, since the check is on a new composer having no highlighter
    // at all.
    Settings.spell = "";
    MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
    QVERIFY(!composer.Body()->Highlighter());
    Settings.spell = "en_US";
  }

 private:
  QTemporaryDir dir;
};

QTEST_MAIN(SpellTest)
#include "views_composer_spell_test.moc"
