#include "text/textsearch.h"

#include <cstdint>
#include <cstring>

#include "text/utf8.h"

namespace {

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The simple lower case of the letters named in the header; others stay.
char32_t Lower(char32_t cp) {
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp >= 0x100 && cp <= 0x17F) {
    if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
    if (cp == 0x178) return 0xFF;
    // Pairs start on an even code point, except in 0x139-0x148 and 0x179-0x17E.
    const bool oddPairs = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    return ((cp & 1) != 0) == oddPairs ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

}  // namespace

std::vector<std::string> SearchWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < kSearchWordsMax) {
    while (i < line.size() && IsBlankByte(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !IsBlankByte(line[i])) ++i;
    if (i > start) words.emplace_back(Utf8Prefix(line.substr(start, i - start), 255));
  }
  return words;
}

void FoldCaseInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  char* o = out.data();
  const char* p = text.data();
  std::size_t i = 0;
  // ASCII, the common case, eight bytes at a time: a byte from 'A' to 'Z'
  // gets 0x20 added (no byte carries into the next: all are below 0x80).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v & kHigh) break;
    const std::uint64_t atLeastA = v + (0x80 - 'A') * kOnes;
    const std::uint64_t pastZ = v + (0x80 - 'Z' - 1) * kOnes;
    v |= ((atLeastA & ~pastZ) & kHigh) >> 2;
    std::memcpy(o + i, &v, 8);
  }
  // The rest of the ASCII, then the other characters once one is met.
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    o[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (i == text.size()) return;
  out.resize(i);
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = Utf8CharAt(text, i, cp);
    const char32_t lower = n > 1 ? Lower(cp) : cp;
    if (lower == cp)
      out.append(text.substr(i, n));
    else
      AppendUtf8(out, lower);  // every letter above is below U+0800 either way
    i += n;
  }
}

std::string FoldCase(std::string_view text) {
  std::string out;
  FoldCaseInto(text, out);
  return out;
}

WordsFinder::WordsFinder(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w.empty()) continue;
    words_.push_back(FoldCase(w));
    if (words_.back().size() > longest_) longest_ = words_.back().size();
  }
}

namespace {
bool Contains(std::string_view text, const std::string& word) {
  return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}
}  // namespace

bool WordsFinder::AllIn(std::string_view folded) const {
  for (const std::string& w : words_)
    if (!Contains(folded, w)) return false;
  return !words_.empty();
}

bool WordsFinder::Mark(std::string_view folded, std::vector<bool>& found) const {
  found.resize(words_.size(), false);
  bool all = !words_.empty();
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (!found[i] && Contains(folded, words_[i])) found[i] = true;
    all = all && found[i];
  }
  return all;
}
