// The body of a composition window: a plain-text editor in the viewer font
// that wraps the caret's line while the user types, inserts a tab for Tab,
// keeps its selection over focus changes, holds at most Capacity()
// characters and takes a text file in at the caret.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "views/displaytext_qt.h"

class QMenu;
class SpellChecker;
class SpellHighlighter;

// Bytes go into the editor and come out of it by TextFromBytes and
// BytesFromText (views/displaytext_qt.h), the conversion every window uses.

class BodyEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  // Text a file line keeps when it is inserted.
  static constexpr int kInsertLineLength = 255;
  // What the body holds at most, a line end counting one.
  static constexpr int kDefaultCapacity = 4 * 1024 * 1024;

  explicit BodyEditor(QWidget* parent = nullptr);

  bool WrapWhileTyping() const { return wrap_; }
  void SetWrapWhileTyping(bool on) { wrap_ = on; }
  int Capacity() const { return capacity_; }
  void SetCapacity(int characters) { capacity_ = characters; }
  // Characters held, a line end counting one.
  int Length() const;

  // The lines as UTF-8, each at most 255 bytes; an empty line after the
  // last line end is no line of its own.
  std::vector<std::string> Lines() const;
  // Puts `text` (bytes with CR LF or LF line ends) at the caret, which ends
  // up after it.
  void InsertAtCaret(std::string_view text);

  enum class InsertResult { Inserted, Unreadable, TooLarge };
  // Inserts the lines of a text file at the caret, the first replacing a
  // selection, each followed by a line end and cut to 255 characters; stops
  // before the first line the body cannot take whole. What was inserted
  // stays in every case.
  InsertResult InsertFile(const std::string& path);

  // The wrap of the caret's line (run after every typed character while
  // the switch is on): breaks it at the last blank up to index 78 (the blank
  // stays at the end), else after 79 characters, joins the rest with the
  // following line unless that one is empty or the last, and goes on while
  // the caret's line is still 80 characters or longer.
  void WrapCaretLine();

  // Spell checking (views/spell.h): misspelt words underlined, and the
  // context menu over one offers its suggestions and "Add to dictionary".
  // Null turns it off.
  void SetSpellChecker(SpellChecker* checker);
  SpellHighlighter* Highlighter() const { return highlighter_; }
  // The context menu for document position `position` (the caller owns it).
  QMenu* CreateContextMenuAt(int position);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  int SelectionLength() const;
  bool Takes(int characters) const;  // room for them in place of the selection
  void AfterTyping();

  bool wrap_ = true;
  int capacity_ = kDefaultCapacity;
  bool selectionSaved_ = false;
  int savedAnchor_ = 0;
  int savedPosition_ = 0;
  SpellHighlighter* highlighter_ = nullptr;
};
