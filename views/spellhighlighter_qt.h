// The red wavy underline under the misspelt words of the composer body.
// QSyntaxHighlighter runs per block, so a key press checks the line being
// edited only; the checker caches every word's answer.
#pragma once

#include <QSyntaxHighlighter>

#include <vector>

class SpellChecker;
struct WordSpan;

class SpellHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  SpellHighlighter(QTextDocument* document, SpellChecker* checker);
  SpellChecker* Checker() const { return checker_; }

  // The words of a block's text, as positions in that text (UTF-16).
  struct Word {
    int start = 0, length = 0;
  };
  static std::vector<Word> WordsOf(const QString& text);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  SpellChecker* checker_;
};
