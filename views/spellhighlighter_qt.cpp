/*
 * Underlines misspelt words block by block: the text is turned into UTF-8, split by SpellWords,
 * mapped back to editor positions and put to the checker. The checker is borrowed, not owned, and
 * has to outlive its use here.
 */
#include "views/spellhighlighter_qt.h"

#include <QTextCharFormat>

#include "views/displaytext_qt.h"
#include "views/spell.h"

SpellHighlighter::SpellHighlighter(QTextDocument* document, SpellChecker* checker)
    : QSyntaxHighlighter(document), checker_(checker) {}

std::vector<SpellHighlighter::Word> SpellHighlighter::WordsOf(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::vector<WordSpan> spans = SpellWords(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  std::vector<Word> words;
  words.reserve(spans.size());
  // Byte offsets to UTF-16 positions, walking both texts once.
  std::size_t byte = 0;
  int unit = 0;
  // Spans come in ascending order, so `byte` and `unit` only move forward and are kept between
  // calls. In "é ok" the word "ok" starts at byte 3 but at unit 2, as "é" takes two bytes and one
  // unit.
  auto advanceTo = [&](std::size_t target) {
    while (byte < target && unit < text.size()) {
      const char16_t c = text.at(unit).unicode();
      if (QChar::isHighSurrogate(c) && unit + 1 < text.size()) {
        byte += 4;
        unit += 2;
      } else {
        byte += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        ++unit;
      }
    }
    return unit;
  };
  for (const WordSpan& s : spans) {
    const int start = advanceTo(s.start);
    const int end = advanceTo(s.start + s.length);
    words.push_back({start, end - start});
  }
  return words;
}

void SpellHighlighter::highlightBlock(const QString& text) {
  if (!checker_ || !checker_->IsOpen() || text.isEmpty()) return;
  QTextCharFormat wrong;
  wrong.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  wrong.setUnderlineColor(Qt::red);
  for (const Word& w : WordsOf(text)) {
    const QByteArray word = text.mid(w.start, w.length).toUtf8();
    if (!checker_->Correct(std::string_view(word.constData(), static_cast<std::size_t>(word.size()))))
      setFormat(w.start, w.length, wrong);
  }
}
