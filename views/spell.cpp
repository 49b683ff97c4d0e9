/*
 * Splits a line into checkable words and answers for each one from a cache, asking Hunspell on a
 * miss. The cache has to agree with the dictionary and the personal list, so code that changes
 * either one also clears or corrects the cached answers. Close drops the dictionary and the cache
 * but keeps the personal words, which lets the next Open add them again. The shared checker
 * follows the settings: on a change it closes, loads the personal list and then opens, in that
 * order.
 */
#include "views/spell.h"

#include <hunspell.hxx>

#include <algorithm>

#include "base/safefile.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kWordMax = 100;
constexpr std::size_t kCacheMax = 200000;

// Each byte from 0x80 up counts as a letter, so a multi-byte UTF-8 character is never split and
// needs no decoding here.
bool IsLetter(std::string_view line, std::size_t i) {
  const auto u = static_cast<unsigned char>(line[i]);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool Spoils(char c) { return (c >= '0' && c <= '9') || c == '@' || c == '/' || c == '_' || c == '\\'; }

}  // namespace

std::vector<WordSpan> SpellWords(std::string_view line) {
  std::vector<WordSpan> words;
  if (!line.empty() && line[0] == '>') return words;  // quoted: the other writer's spelling
  std::size_t i = 0;
  while (i < line.size()) {
    if (!IsLetter(line, i) && !Spoils(line[i])) {
      ++i;
      continue;
    }
    // A run of letters, inner apostrophes and hyphens, and the characters
    // that make it no word.
    const std::size_t start = i;
    bool spoilt = false;
    while (i < line.size()) {
      if (IsLetter(line, i)) {
        ++i;
      } else if (Spoils(line[i]) || (line[i] == '.' && i + 1 < line.size() && IsLetter(line, i + 1) && spoilt)) {
        spoilt = true;
        ++i;
      } else if ((line[i] == '\'' || line[i] == '-') && i > start && i + 1 < line.size() && IsLetter(line, i + 1)) {
        ++i;
      } else {
        break;
      }
    }
    if (!spoilt && i > start) words.push_back({start, i - start});
  }
  return words;
}

bool IsDictionaryName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

SpellChecker::SpellChecker() = default;
SpellChecker::~SpellChecker() = default;

bool SpellChecker::Open(std::string_view name, std::string& error, const std::string& directory) {
  Close();
  if (!IsDictionaryName(name)) {
    error = "\"" + std::string(Utf8Prefix(name, 64)) + "\" is no dictionary name";
    return false;
  }
  const std::string base = directory + "/" + std::string(name);
  if (!FileExists(base + ".aff") || !FileExists(base + ".dic")) {
    error = "No dictionary " + std::string(name) + " in " + directory;
    return false;
  }
  hunspell_ = std::make_unique<Hunspell>((base + ".aff").c_str(), (base + ".dic").c_str());
  name_ = std::string(name);
  // Put in upper case first, so that a dictionary declaring "utf-8" is recognised too.
  std::string encoding = hunspell_->get_dict_encoding();
  for (char& c : encoding) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  utf8_ = encoding == "UTF-8" || encoding == "UTF8";
  // A new Hunspell object does not know the personal words, so each opening adds them.
  for (const std::string& w : personal_) hunspell_->add(w);
  return true;
}

void SpellChecker::Close() {
  hunspell_.reset();
  name_.clear();
  cache_.clear();
}

bool SpellChecker::Correct(std::string_view word) {
  if (!hunspell_ || word.empty() || word.size() > kWordMax) return true;
  const std::string key(word);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  bool known = true;
  // Bytes that are not UTF-8 count as known rather than misspelt, and that answer is cached like
  // the others.
  if (!IsUtf8(word)) {
    known = true;
  } else if (!utf8_) {
    // A dictionary in another encoding is asked about ASCII words only.
    known = std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) ||
            hunspell_->spell(key);
  } else {
    known = hunspell_->spell(key);
  }
  // Emptying the whole cache at the limit bounds its memory; the cost is that words are looked up
  // again.
  if (cache_.size() >= kCacheMax) cache_.clear();
  cache_.emplace(key, known);
  return known;
}

std::vector<std::string> SpellChecker::Suggestions(std::string_view word, std::size_t limit) {
  std::vector<std::string> out;
  if (!hunspell_ || word.empty() || word.size() > kWordMax || !IsUtf8(word)) return out;
  for (std::string& s : hunspell_->suggest(std::string(word))) {
    if (out.size() >= limit) break;
    if (utf8_ || IsUtf8(s)) out.push_back(std::move(s));
  }
  return out;
}

void SpellChecker::UsePersonalList(const std::string& path) {
  personalPath_ = path;
  personal_.clear();
  std::vector<std::string> lines;
  if (ReadAllLines(path, lines, kWordMax))
    for (std::string& l : lines)
      if (!l.empty() && IsUtf8(l)) personal_.push_back(std::move(l));
  if (hunspell_)
    for (const std::string& w : personal_) hunspell_->add(w);
  // A word cached as wrong may be in the list just loaded.
  cache_.clear();
}

bool SpellChecker::AddWord(std::string_view word, std::string& error) {
  if (word.empty() || word.size() > kWordMax || !IsUtf8(word) || word.find_first_of("\r\n") != std::string_view::npos) {
    error = "That is no word to add";
    return false;
  }
  const std::string w(word);
  if (hunspell_) hunspell_->add(w);
  // Assignment replaces an earlier "wrong" answer, which emplace would leave in place.
  cache_[w] = true;
  if (std::find(personal_.begin(), personal_.end(), w) != personal_.end()) return true;
  personal_.push_back(w);
  if (personalPath_.empty()) return true;
  FileReplacer out;
  if (!out.Begin(personalPath_, FileMode::OwnerOnly)) {
    error = "Unable to write " + personalPath_;
    return false;
  }
  for (const std::string& p : personal_) out.Write(p + "\n");
  if (!out.Commit()) {
    error = "Unable to write " + personalPath_;
    return false;
  }
  return true;
}

std::string PersonalWordListPath() { return MailDir + "SPELL.TXT"; }

SpellChecker& SharedSpellChecker() {
  static SpellChecker checker;
  static bool tried = false;
  static std::string setting, dir;
  // The setting and directory are remembered before the opening, so a missing dictionary is not
  // tried again on each call, only after one of them changes. The error text is dropped; callers
  // see the failure through IsOpen.
  if (!tried || setting != Settings.spell || dir != MailDir) {
    tried = true;
    setting = Settings.spell;
    dir = MailDir;
    checker.Close();
    checker.UsePersonalList(PersonalWordListPath());
    std::string error;
    if (!setting.empty()) checker.Open(setting, error);
  }
  return checker;
}
