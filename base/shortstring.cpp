/*
 * Pure character-rule helpers with no shared state, working on bytes and ASCII only, so the result
 * does not depend on a locale. The functions returning a view allocate nothing and point into the
 * caller's storage, which must outlive the result. The Take functions consume their argument from
 * the front, so a caller parses a line by calling them in turn on the same view.
 */
#include "base/shortstring.h"

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!IsBlank(c)) out += c;
  return out;
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::string TrimBlanks(std::string_view text) {
  text = TrimLeadingBlanks(text);
  std::size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string_view TrimLineSpace(std::string_view text) {
  while (!text.empty() && IsLineSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLineSpace(text.back())) text.remove_suffix(1);
  return text;
}

// At the end of the line the word comes back empty. Trailing separators are trimmed first, so
// `text` is empty right after the last word.
std::string_view TakeLineWord(std::string_view& text) {
  text = TrimLineSpace(text);
  std::size_t end = 0;
  while (end < text.size() && !IsLineSpace(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

std::string_view TrimBlanksView(std::string_view text) {
  text = TrimLeadingBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

// Only the space separates here; a tab stays part of the word.
std::string_view TakeWord(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t start = i;
  while (i < text.size() && text[i] != ' ') ++i;
  std::string_view word = text.substr(start, i - start);
  while (i < text.size() && text[i] == ' ') ++i;
  text = text.substr(i);
  return word;
}

bool ParseWholeNumber(std::string_view text, long long& value) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    // Once v reaches 2^40 further digits are checked but dropped, which keeps the multiplication
    // from overflowing: fourteen nines give thirteen. `value` is untouched on every false return.
    if (v < (1LL << 40)) v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

long long LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  long long v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    if (v < (1LL << 40)) v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

long long TakeLenientNumber(std::string_view& text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign counts only as the very first character: "- 12 abc" gives -12 and leaves "abc", while
  // " -12" gives 0 and leaves "-12".
  if (!text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  long long v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    if (v < (1LL << 40)) v = v * 10 + (text[i] - '0');
  while (i < text.size() && IsBlank(text[i])) ++i;
  text = text.substr(i);
  return negative ? -v : v;
}

std::string DecimalText(long long value) { return std::to_string(value); }
