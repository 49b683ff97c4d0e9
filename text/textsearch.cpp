/*
 * Finds words as plain substrings, so "art" is found in "party". SearchWords splits the line,
 * WordsFinder folds the words once, and AllIn and Mark compare bytes with a text the caller has
 * already folded.
 */
#include "text/textsearch.h"

#include <cstdint>
#include <cstring>

#include "text/casefold.h"
#include "text/utf8.h"

namespace {

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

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

WordsFinder::WordsFinder(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w.empty()) continue;
    words_.push_back(CaseFolded(w));
    // Measured after folding, since the folded form is the one searched for.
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
  // Without words the answer is false, so an empty search matches nothing.
  return !words_.empty();
}

bool WordsFinder::Mark(std::string_view folded, std::vector<bool>& found) const {
  // Flags set by earlier calls are kept, so a text can be passed piece by piece with the same
  // `found`.
  found.resize(words_.size(), false);
  bool all = !words_.empty();
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (!found[i] && Contains(folded, words_[i])) found[i] = true;
    all = all && found[i];
  }
  return all;
}
