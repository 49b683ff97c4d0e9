// Looking for the words of a search line in text, letter case ignored: the
// ASCII letters and the letters of Latin-1, Latin Extended-A, Greek and
// Cyrillic in UTF-8 (text/utf8) match their other case. Used by the search
// of cached news headers and of mail folders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/casefold.h"

// The words of a search line: separated by blanks, at most kSearchWordsMax
// (the rest is ignored), each cut to 255 bytes.
constexpr std::size_t kSearchWordsMax = 16;
std::vector<std::string> SearchWords(std::string_view line);

// Every word of a search line, folded once; In() tells whether each of them
// appears in a text already folded with CaseFoldInto (text/casefold.h).
class WordsFinder {
 public:
  explicit WordsFinder(const std::vector<std::string>& words);
  bool Empty() const { return words_.empty(); }
  bool AllIn(std::string_view folded) const;
  // Marks in `found` (one flag a word) the words that appear in `folded`;
  // true once every flag is set.
  bool Mark(std::string_view folded, std::vector<bool>& found) const;
  std::size_t Count() const { return words_.size(); }
  // The longest word, in bytes (a text cut into pieces must overlap by one
  // less than this for a word across two pieces to be found).
  std::size_t Longest() const { return longest_; }

 private:
  std::vector<std::string> words_;
  std::size_t longest_ = 0;
};
