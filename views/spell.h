// Spell checking of the composer body with a Hunspell dictionary: the words
// of a line, whether the dictionary knows a word (with a cache of every
// answer, so a line checked again costs lookups only) and its suggestions.
// The dictionary is named by the setting "spell" ("en_US" finds
// /usr/share/hunspell/en_US.aff and .dic); an empty setting checks nothing.
// Words the user adds go to a personal word list in the mail directory
// ("SPELL.TXT", one word a line, owner-only) and count as known.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Hunspell;

constexpr const char* kDictionaryDir = "/usr/share/hunspell";

// A word of a line: its start and length in bytes.
struct WordSpan {
  std::size_t start = 0, length = 0;
};

// The words of a UTF-8 line: runs of letters (any non-ASCII character counts
// as one), with an apostrophe or hyphen between two letters kept inside. A
// run that holds a digit, "@", "/" or "_" next to it (addresses, paths,
// numbers) is no word and is skipped whole. A quoted line (one that starts
// with ">") has no words: it is the answered writer's text.
std::vector<WordSpan> SpellWords(std::string_view line);

// A dictionary name the setting may hold: letters, digits, "_" and "-"
// only (never a path), at most 64.
bool IsDictionaryName(std::string_view name);

class SpellChecker {
 public:
  SpellChecker();
  ~SpellChecker();
  SpellChecker(const SpellChecker&) = delete;
  SpellChecker& operator=(const SpellChecker&) = delete;

  // Opens the dictionary `name` in `directory`; false with `error` when
  // the name is not allowed or its files are missing. Closes the one open.
  bool Open(std::string_view name, std::string& error, const std::string& directory = kDictionaryDir);
  void Close();
  bool IsOpen() const { return hunspell_ != nullptr; }
  const std::string& Name() const { return name_; }

  // True when the dictionary knows `word` (UTF-8), or it is not checked:
  // longer than 100 bytes, not UTF-8, or no dictionary is open.
  bool Correct(std::string_view word);
  // At most `limit` suggestions for a misspelt word, best first.
  std::vector<std::string> Suggestions(std::string_view word, std::size_t limit = 8);

  // The personal word list: its words are added to the dictionary now, and
  // AddWord writes a new one to the file. False with `error` on failure
  // (the word still counts as known for this run).
  void UsePersonalList(const std::string& path);
  bool AddWord(std::string_view word, std::string& error);

 private:
  std::unique_ptr<Hunspell> hunspell_;
  std::string name_;
  bool utf8_ = true;  // the dictionary's own encoding is UTF-8
  std::string personalPath_;
  std::vector<std::string> personal_;
  std::unordered_map<std::string, bool> cache_;
};

// MailDir + "SPELL.TXT".
std::string PersonalWordListPath();
// The checker of the "spell" setting (opened on first use and again when
// the setting or the mail directory changed); closed when the setting is
// empty or the dictionary cannot be found.
SpellChecker& SharedSpellChecker();
