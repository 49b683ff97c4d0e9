// The rules files' regular expressions: compiled once, matched with a work
// limit, as bytes or as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "text/regexpattern.h"

TEST(RegexPattern, MatchesAsBytesOrAsUtf8AndStopsARunawayPattern) {
  std::string why;
  RegexPattern bad;
  EXPECT_FALSE(bad.Compile("(unclosed", 0, why));
  EXPECT_NE(why.find("the regular expression is not valid ("), std::string::npos) << why;
  EXPECT_FALSE(bad.Matches("unclosed"));

  RegexPattern word;
  ASSERT_TRUE(word.Compile("\\bcheap\\b", RegexPattern::kCaseless, why));
  EXPECT_TRUE(word.Matches("Buy CHEAP now"));
  EXPECT_FALSE(word.Matches("cheapest"));

  // One character of UTF-8 is one "." only as UTF-8; a byte that is not
  // UTF-8 is no character there, and fails nothing.
  RegexPattern bytes, utf8;
  ASSERT_TRUE(bytes.Compile("^M.ller$", 0, why));
  ASSERT_TRUE(utf8.Compile("^M.ller$", RegexPattern::kUtf8, why));
  EXPECT_FALSE(bytes.Matches("M\xC3\xBCller"));
  EXPECT_TRUE(utf8.Matches("M\xC3\xBCller"));
  EXPECT_FALSE(utf8.Matches("M\xFFller"));
  EXPECT_TRUE(bytes.Matches("M\xFFller"));

  // A pattern that backtracks without end on a hostile text is no match
  // there, and quickly.
  RegexPattern runaway;
  ASSERT_TRUE(runaway.Compile("^(a+)+$", 0, why));
  EXPECT_FALSE(runaway.Matches(std::string(40, 'a') + "!"));
  EXPECT_TRUE(runaway.Matches("aaaa"));

  RegexPattern moved = std::move(word);
  EXPECT_TRUE(moved.Matches("cheap"));
  EXPECT_FALSE(word.Compiled());  // NOLINT(bugprone-use-after-move): moved from
}
