// Text values of the program: every setting, file line, protocol line and
// header value holds 0 to 255 bytes. They are plain std::string values cut
// at the points where they are stored; these helpers do the cutting and the
// common character rules in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using ShortString = std::string;

constexpr std::size_t kShortMax = 255;

// The first `limit` bytes of `text` (the whole text when it is shorter).
inline std::string Cut(std::string_view text, std::size_t limit = kShortMax) {
  return std::string(text.substr(0, limit));
}
inline void CutInPlace(std::string& text, std::size_t limit = kShortMax) {
  if (text.size() > limit) text.resize(limit);
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
// Every blank and tab removed.
std::string RemoveBlanks(std::string_view text);
// Leading and trailing blanks (spaces and tabs) removed.
std::string TrimBlanks(std::string_view text);
std::string_view TrimLeadingBlanks(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);

// Reads the next space-delimited word: skips leading blanks, returns the run
// of non-blank characters and leaves `text` after the blanks that follow it.
std::string_view TakeWord(std::string_view& text);

// For the lines of the plain-text files a user writes (rules, .newsrc):
// a space, a tab or a CR (a line ended CR LF) separates.
inline bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Spaces, tabs and CRs taken off both ends.
std::string_view TrimLineSpace(std::string_view text);
// The next word of such a line, `text` left just past it.
std::string_view TakeLineWord(std::string_view& text);
// Blanks (spaces and tabs) taken off both ends, without a copy.
std::string_view TrimBlanksView(std::string_view text);

// Standard decimal conversion of a whole text (leading blanks, optional
// sign); false when the text is not entirely a number.
bool ParseWholeNumber(std::string_view text, long long& value);

// Leading decimal number of a reply line: blanks skipped, an optional "-",
// digits up to the first non-digit. No digits give 0.
long long LeadingNumber(std::string_view text);

// The lenient number used by several readers: an optional leading "-"
// (very first character), blanks, digits, blanks. The characters read are
// removed from `text`. No digits give 0.
long long TakeLenientNumber(std::string_view& text);

std::string DecimalText(long long value);
