// Spell checking with the installed en_US Hunspell dictionary: the words of
// a line, known and misspelt words, suggestions, the personal word list, and
// the dictionary names the setting may give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "views/spell.h"
#include "support/testsupport.h"

namespace {

// Each word is put in brackets, so one string comparison checks the number of words, their order
// and their exact limits. Starts and lengths count bytes: "Zoë" is a span of 4.
std::string Words(std::string_view line) {
  std::string out;
  for (const WordSpan& w : SpellWords(line)) out += "[" + std::string(line.substr(w.start, w.length)) + "]";
  return out;
}

}  // namespace

// A token with an @, slash, underscore or digit is dropped whole, so "2nd" leaves no "nd".
// Apostrophes and hyphens stay inside a word but are trimmed from its ends. Only a > in the first
// column silences a line.
TEST(Spell, WordsOfALineSkipAddressesNumbersAndPaths) {
  struct Case {
    const char* line;
    const char* words;
  } cases[] = {
      {"Hello, world!", "[Hello][world]"},
      {"don't re-use 'quoted' -dash", "[don't][re-use][quoted][dash]"},
      {"mail me@example.org or see /usr/share/x and foo_bar 2nd 42", "[mail][or][see][and]"},
      {"Zoë Ünal", "[Zoë][Ünal]"},
      {">> quoted txet", ""},
      {" > not quoted", "[not][quoted]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.line), c.words) << c.line;
}

TEST(Spell, KnownAndMisspeltWordsWithSuggestions) {
  SpellChecker spell;
  std::string error;
  // Must stop here on failure: a checker that is not open calls every word correct.
  ASSERT_TRUE(spell.Open("en_US", error)) << error;
  EXPECT_TRUE(spell.Correct("hello"));
  EXPECT_TRUE(spell.Correct("Hello"));
  EXPECT_FALSE(spell.Correct("recieve"));
  EXPECT_FALSE(spell.Correct("recieve"));  // the cached answer is the same
  const std::vector<std::string> s = spell.Suggestions("recieve");
  // Guards the s[0] below against an empty list.
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], "receive");
  EXPECT_LE(spell.Suggestions("helo", 3).size(), 3u);
  // What is not checked counts as known.
  EXPECT_TRUE(spell.Correct("\xff\xfe"));
  EXPECT_TRUE(spell.Correct(std::string(200, 'q')));
  EXPECT_TRUE(spell.Suggestions(std::string(200, 'q')).empty());
}

TEST(Spell, DictionaryNamesAreNeverPaths) {
  SpellChecker spell;
  std::string error;
  for (const char* bad : {"../../etc/passwd", "en US", "", "/usr/share/hunspell/en_US"}) {
    EXPECT_FALSE(spell.Open(bad, error)) << bad;
    EXPECT_FALSE(spell.IsOpen());
  }
  // A well-formed name gets past the name check and fails only because no such dictionary is
  // installed.
  EXPECT_FALSE(spell.Open("xx_NOPE", error));
  EXPECT_NE(error.find("No dictionary xx_NOPE"), std::string::npos) << error;
  // Closed, everything is known and nothing suggested.
  EXPECT_TRUE(spell.Correct("recieve"));
  EXPECT_TRUE(spell.Suggestions("recieve").empty());
}

TEST(Spell, AddedWordsAreKeptInThePersonalList) {
  TempDir dir;
  const std::string path = dir / "SPELL.TXT";
  {
    // The inner scope ends this checker before the file is read, so the second one can know the
    // word only from the file.
    SpellChecker spell;
    std::string error;
    spell.UsePersonalList(path);
    ASSERT_TRUE(spell.Open("en_US", error)) << error;
    // Asking first also shows that AddWord overrides an answer already given as false.
    EXPECT_FALSE(spell.Correct("Kestrelish"));
    ASSERT_TRUE(spell.AddWord("Kestrelish", error)) << error;
    EXPECT_TRUE(spell.Correct("Kestrelish"));
    // The list holds one word per line, so a line feed would make two entries.
    EXPECT_FALSE(spell.AddWord("two\nlines", error));
  }
  EXPECT_EQ(ReadFileBytes(path), "Kestrelish\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SpellChecker again;
  std::string error;
  again.UsePersonalList(path);
  ASSERT_TRUE(again.Open("en_US", error));
  EXPECT_TRUE(again.Correct("Kestrelish"));
}
