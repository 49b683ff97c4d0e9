// The break rule of wrap while typing: where a line that reached the wrap
// length is broken and whether the next line joins the part carried down.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "views/wraprule.h"

namespace {

// A line of `length` letters with blanks at `blanks`.
std::u16string Line(std::size_t length, std::initializer_list<std::size_t> blanks) {
  std::u16string line(length, u'x');
  for (std::size_t at : blanks) line[at] = u' ';
  return line;
}

struct BreakCase {
  const char* name;
  std::u16string line;
  std::optional<std::size_t> cut;  // none: not broken
};

}  // namespace

TEST(WrapRule, WhereALineBreaks) {
  const BreakCase cases[] = {
      {"short of the length", Line(79, {10}), std::nullopt},
      {"empty", u"", std::nullopt},
      {"at the length, after the last blank", Line(80, {10, 40, 70}), 71},
      {"blank at the last place looked at", Line(80, {20, 78}), 79},
      {"a blank at the break itself is not looked at", Line(80, {30, 79}), 31},
      {"blank at index 1", Line(80, {1}), 2},
      {"a leading blank alone does not count", Line(80, {0}), kHardBreak},
      {"no blank: the hard break", Line(80, {}), kHardBreak},
      {"blanks only past the break", Line(120, {79, 90, 100}), kHardBreak},
      {"a long line breaks in the first 79", Line(200, {50, 150}), 51},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WrapStep> step = WrapStepFor(c.line, false);
    ASSERT_EQ(step.has_value(), c.cut.has_value());
    if (step) {
      EXPECT_EQ(step->cut, *c.cut);
      EXPECT_FALSE(step->joinNext);
    }
  }
}

// The rest of a paragraph moves up behind the part carried down; a blank
// line (a paragraph's end) never does. A short line with text after it is
// left alone.
TEST(WrapRule, TheNextLineJoinsUnlessItIsEmpty) {
  const std::u16string line = Line(85, {60});
  EXPECT_TRUE(WrapStepFor(line, true)->joinNext);
  EXPECT_FALSE(WrapStepFor(line, false)->joinNext);
  EXPECT_FALSE(WrapStepFor(Line(30, {}), true).has_value());
  EXPECT_TRUE(WrapsLine(kWrapLength));
  EXPECT_FALSE(WrapsLine(kWrapLength - 1));
}
