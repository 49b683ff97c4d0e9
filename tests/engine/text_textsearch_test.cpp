// The words of a search line and the letter case they are found in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/textsearch.h"

namespace {

TEST(TextSearch, WordsAreSplitAtBlanksAndBounded) {
  EXPECT_EQ(SearchWords("  kestrel\tfeather \r\n"), (std::vector<std::string>{"kestrel", "feather"}));
  EXPECT_TRUE(SearchWords(" \t ").empty());
  std::string many;
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  EXPECT_EQ(SearchWords(many).size(), kSearchWordsMax);
  // A long word is cut between characters.
  const std::string euros = std::string(254, 'x') + "\xe2\x82\xac";
  EXPECT_EQ(SearchWords(euros).front(), std::string(254, 'x'));
}

TEST(TextSearch, FoldingTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"\xc3\x84PFEL \xc3\x96L \xc3\x97", "\xc3\xa4pfel \xc3\xb6l \xc3\x97"},   // Ä Ö fold, × stays
      {"\xc4\x80\xc4\xb9\xc5\xb8\xc5\xbd", "\xc4\x81\xc4\xba\xc3\xbf\xc5\xbe"},  // Ā Ĺ Ÿ Ž (pairs odd and even)
      {"\xc4\xb0\xc4\xb1", "\xc4\xb0\xc4\xb1"},                                  // dotted/dotless I stay
      {"\xce\xa3\xce\xa9 \xd0\x96\xd0\x81", "\xcf\x83\xcf\x89 \xd0\xb6\xd1\x91"},  // Σ Ω Ж Ё
      {"A\xff\xc3Z", "a\xff\xc3z"},                                              // invalid bytes kept
  };
  for (const auto& c : cases) EXPECT_EQ(CaseFolded(c.in), c.out) << c.in;
}

TEST(TextSearch, EveryWordMustAppearInAnyCase) {
  const WordsFinder finder(SearchWords("Feather \xc3\x84PFEL"));
  EXPECT_TRUE(finder.AllIn(CaseFolded("a FEATHERED \xc3\xa4pfelbaum")));
  EXPECT_FALSE(finder.AllIn(CaseFolded("feather only")));
  EXPECT_FALSE(WordsFinder({}).AllIn("anything"));
  std::vector<bool> found;
  EXPECT_FALSE(finder.Mark(CaseFolded("feather"), found));
  EXPECT_TRUE(finder.Mark(CaseFolded("\xc3\x84pfel"), found));  // across two pieces
}

}  // namespace
