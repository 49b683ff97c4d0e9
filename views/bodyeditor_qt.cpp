/*
 * Implements the message text editor on top of QPlainTextEdit. Typed keys, input-method commits
 * and pastes are first measured by Takes against the capacity; typing that fits then reaches
 * WrapCaretLine through AfterTyping, while pasted and inserted text keeps its own line ends.
 * InsertAtCaret and InsertFile bring in prepared text and files, and Lines hands the content back
 * as bytes. The two focus handlers share a saved anchor and position, which let a selection
 * survive leaving and re-entering the editor.
 */
#include "views/bodyeditor_qt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include "base/prompts.h"
#include "views/busywindow_qt.h"
#include "views/spell.h"
#include "views/spellhighlighter_qt.h"
#include "base/textfile.h"
#include "text/utf8.h"
#include "views/wraprule.h"

namespace {

// A file line is read up to this many bytes: 255 characters of UTF-8 at most.
constexpr std::size_t kInsertReadBytes = BodyEditor::kInsertLineLength * 4;

// Redrawing off for the time of an edit made of several steps.
class UpdatesOff {
 public:
  // The earlier state is restored rather than plain true, so a guard made while updates are
  // already off leaves them off.
  explicit UpdatesOff(QWidget* w) : w_(w), was_(w->updatesEnabled()) { w_->setUpdatesEnabled(false); }
  ~UpdatesOff() { w_->setUpdatesEnabled(was_); }

 private:
  QWidget* w_;
  bool was_;
};

}  // namespace

BodyEditor::BodyEditor(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTabChangesFocus(false);
  setAccessibleName("Message text");
}

// Qt counts a separator for the last block too: an empty document has a count of 1 and gives 0
// here, and "ab" gives 2.
int BodyEditor::Length() const { return document()->characterCount() - 1; }

int BodyEditor::SelectionLength() const {
  const QTextCursor c = textCursor();
  return c.selectionEnd() - c.selectionStart();
}

// The selection is subtracted because new text replaces it: a full body with one character
// selected still takes one more. The sum is made in long long so that a large paste cannot
// overflow int.
bool BodyEditor::Takes(int characters) const {
  return static_cast<long long>(Length()) - SelectionLength() + characters <= capacity_;
}

std::vector<std::string> BodyEditor::Lines() const {
  std::vector<std::string> lines;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    // A block's length includes its separator, so 1 means empty. "a" with a line end is two blocks
    // but gives one line; an empty document gives none.
    if (!b.next().isValid() && b.length() <= 1) break;  // nothing after the last line end
    lines.push_back(BytesFromText(b.text()));
  }
  return lines;
}

void BodyEditor::InsertAtCaret(std::string_view text) {
  QString all;
  std::size_t start = 0;
  // The bound includes text.size() so that a final line end yields one last empty piece: "a\n" is
  // inserted as "a" and a line end.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start > 0) all += '\n';
    all += TextFromBytes(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The text goes in with a single insertText, which also replaces a selection.
  QTextCursor c = textCursor();
  c.insertText(all);
  setTextCursor(c);
}

BodyEditor::InsertResult BodyEditor::InsertFile(const std::string& path) {
  TextReader reader(65536);
  if (!reader.Open(path)) return InsertResult::Unreadable;
  WaitCursor wait;
  const bool wrap = wrap_;
  wrap_ = false;
  InsertResult result = InsertResult::Inserted;
  {
    UpdatesOff quiet(viewport());
    QTextCursor c = textCursor();
    c.beginEditBlock();
    std::string bytes;
    // The limit here is in bytes; the cut to kInsertLineLength below is in characters, after
    // decoding.
    while (reader.ReadLine(bytes, kInsertReadBytes)) {
      QString line = TextFromBytes(bytes).left(kInsertLineLength);
      line.replace('\r', ' ');  // a stray CR would start a line of its own
      // Only the first line can find a selection, since insertText removes it; later rounds
      // subtract 0.
      const int selected = c.selectionEnd() - c.selectionStart();
      if (static_cast<long long>(Length()) - selected + line.size() + 1 > capacity_) {
        result = InsertResult::TooLarge;
        break;
      }
      c.insertText(line + '\n');
    }
    // TooLarge wins over a read failure, which is only looked at when the loop ran to its end.
    if (result == InsertResult::Inserted && reader.Failed()) result = InsertResult::Unreadable;
    // The edit block joins all the lines into one undo step, and closes on each way out of the
    // loop.
    c.endEditBlock();
    setTextCursor(c);
  }
  reader.Close();
  wrap_ = wrap;
  ensureCursorVisible();
  return result;
}

void BodyEditor::WrapCaretLine() {
  QTextCursor caret = textCursor();
  if (!WrapsLine(static_cast<std::size_t>(caret.block().length() - 1))) return;
  // The position is tracked as a number because the edits below are made with a cursor of their
  // own.
  int remembered = caret.position();
  {
    UpdatesOff quiet(viewport());
    QTextCursor edit(document());
    edit.beginEditBlock();
    QTextBlock line = caret.block();
    for (;;) {
      const QString text = line.text();
      // Fetched before the break goes in, while next() is still the paragraph's following line and
      // not the cut-off rest.
      const QTextBlock following = line.next();
      const std::optional<WrapStep> step =
          WrapStepFor(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<std::size_t>(text.size())),
                      following.isValid() && following.length() > 1);
      if (!step) break;
      // The cut counts from the start of the line. With the line at 100 and a cut of 79 the break
      // goes in at 179, and a caret at 180 moves to 181.
      const int at = line.position() + static_cast<int>(step->cut);
      // One line end goes in before the caret (the edit control counted it as two).
      if (remembered >= at) ++remembered;
      edit.setPosition(at);
      edit.insertBlock();
      if (step->joinNext) {
        // The rest of the paragraph moves up: the line end before the next
        // line goes, without a blank in its place.
        edit.setPosition(edit.block().next().position() - 1);
        edit.deleteChar();
      }
      // The rest, perhaps longer by the joined line, is measured again in the next round.
      line = edit.block();
    }
    edit.endEditBlock();
    caret.setPosition(remembered);
    setTextCursor(caret);
  }
  viewport()->update();
}

void BodyEditor::AfterTyping() {
  if (wrap_) WrapCaretLine();
}

void BodyEditor::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (event->key() == Qt::Key_Tab && !(mods & (Qt::ShiftModifier | Qt::ControlModifier))) {
    if (!Takes(1)) {
      QApplication::beep();
      return;
    }
    insertPlainText("\t");
    AfterTyping();
    return;
  }
  if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && (mods & Qt::ShiftModifier))) {
    // Called on QWidget directly, because QPlainTextEdit's own version refuses to move the focus
    // while Tab inserts tabs.
    QWidget::focusNextPrevChild(false);
    return;
  }
  const QString text = event->text();
  // Backspace and other control keys do not count as adding, so a full body can still be
  // shortened.
  const bool adds = !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == '\r');
  if (adds && !Takes(static_cast<int>(text.size()))) {
    QApplication::beep();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
  if (adds) AfterTyping();
}

void BodyEditor::inputMethodEvent(QInputMethodEvent* event) {
  // Text still being composed has no commit string and passes without a capacity check or a wrap.
  const bool adds = !event->commitString().isEmpty();
  if (adds && !Takes(static_cast<int>(event->commitString().size()))) {
    QApplication::beep();
    event->accept();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
  if (adds) AfterTyping();
}

void BodyEditor::insertFromMimeData(const QMimeData* source) {
  // A paste that does not fit is refused whole; nothing is cut to size.
  if (source && source->hasText() && !Takes(static_cast<int>(source->text().size()))) {
    QApplication::beep();
    return;
  }
  QPlainTextEdit::insertFromMimeData(source);
}

void BodyEditor::focusOutEvent(QFocusEvent* event) {
  const QTextCursor c = textCursor();
  savedAnchor_ = c.anchor();
  savedPosition_ = c.position();
  selectionSaved_ = true;
  QPlainTextEdit::focusOutEvent(event);
}

void BodyEditor::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  const QTextCursor c = textCursor();
  const int length = Length();
  // The whole text selected by the focus change: the user's own selection instead.
  if (selectionSaved_ && length > 0 && c.selectionStart() == 0 && c.selectionEnd() == length &&
      !(std::min(savedAnchor_, savedPosition_) == 0 && std::max(savedAnchor_, savedPosition_) == length)) {
    // The saved ends are limited to the present length, as the text may have become shorter
    // meanwhile. Setting the anchor first keeps the direction of the selection.
    QTextCursor back(document());
    back.setPosition(std::min(savedAnchor_, length));
    back.setPosition(std::min(savedPosition_, length), QTextCursor::KeepAnchor);
    setTextCursor(back);
  }
}

void BodyEditor::SetSpellChecker(SpellChecker* checker) {
  delete highlighter_;
  highlighter_ = checker ? new SpellHighlighter(document(), checker) : nullptr;
}

QMenu* BodyEditor::CreateContextMenuAt(int position) {
  QMenu* menu = createStandardContextMenu();
  SpellChecker* checker = highlighter_ ? highlighter_->Checker() : nullptr;
  if (!checker || !checker->IsOpen()) return menu;
  const QTextBlock block = document()->findBlock(position);
  const int inBlock = position - block.position();
  for (const SpellHighlighter::Word& w : SpellHighlighter::WordsOf(block.text())) {
    // The end is included: a word at 4 with length 5 is also found at position 9, right behind its
    // last letter.
    if (inBlock < w.start || inBlock > w.start + w.length) continue;
    const QString word = block.text().mid(w.start, w.length);
    const std::string bytes = word.toStdString();
    if (checker->Correct(bytes)) break;
    const int start = block.position() + w.start, length = w.length;
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    QList<QAction*> added;
    const std::vector<std::string> suggestions = checker->Suggestions(bytes);
    for (const std::string& s : suggestions) {
      const QString replacement = QString::fromStdString(s);
      auto* a = new QAction(replacement, menu);
      a->setObjectName("spellSuggestion");
      connect(a, &QAction::triggered, this, [this, start, length, replacement] {
        QTextCursor c(document());
        c.setPosition(start);
        c.setPosition(start + length, QTextCursor::KeepAnchor);
        // If the document no longer holds the whole range, the selected length differs and nothing
        // is replaced.
        if (c.selectedText().size() == length) c.insertText(replacement);
      });
      added.push_back(a);
    }
    if (suggestions.empty()) {
      auto* none = new QAction("(no suggestions)", menu);
      none->setEnabled(false);
      added.push_back(none);
    }
    auto* add = new QAction("Add to dictionary", menu);
    add->setObjectName("spellAdd");
    connect(add, &QAction::triggered, this, [this, checker, bytes] {
      std::string error;
      if (!checker->AddWord(bytes, error)) Notice("Spelling", error, Icon::Warning);
      // Checked again here, since the highlighter may have been switched off after the menu was
      // built.
      if (highlighter_) highlighter_->rehighlight();
    });
    added.push_back(add);
    menu->insertActions(first, added);
    menu->insertSeparator(first);
    break;
  }
  return menu;
}

void BodyEditor::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateContextMenuAt(cursorForPosition(event->pos()).position());
  menu->setAccessibleName("Message text menu");
  menu->exec(event->globalPos());
  delete menu;
}
