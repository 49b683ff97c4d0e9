/*
 * Checks that lists of groups and read article numbers survive the trip between newsrc text and
 * the program's own read marks. ParseNewsrc turns text into groups with ranges and a list of bad
 * lines, ApplyReadRanges puts the ranges into a ReadState, and ReadRanges takes them out again.
 * NewsrcText writes a whole GroupList, and its output is parsed back to close the circle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news/newsrc.h"
#include "news/store.h"

namespace {

TEST(Newsrc, ReadsGroupLinesAsOtherReadersWriteThem) {
  const NewsrcFile f = ParseNewsrc(
      "options -n all\n"
      "comp.lang.c: 1-120,124,130-131\n"
      "\n"
      "alt.test! 1-5\n"
      "misc.empty:\n"
      "rec.spaced :  7 , 3-4,,5\r\n"
      "no mark here\n"
      ": 1-2\n"
      "bad.range: 5-3\n"
      "bad.number: 0-4\n"
      "too.big: 1-2147483648\n"
      "name with blank: 1\n");
  // Twelve lines give four groups; the options line and the blank line are passed over without
  // being reported.
  ASSERT_EQ(f.groups.size(), 4u);
  EXPECT_EQ(f.groups[0].name, "comp.lang.c");
  EXPECT_TRUE(f.groups[0].subscribed);
  EXPECT_EQ(RangesText(f.groups[0].read), "1-120,124,130-131");
  EXPECT_EQ(f.groups[1].name, "alt.test");
  EXPECT_FALSE(f.groups[1].subscribed);
  EXPECT_TRUE(f.groups[2].read.empty());
  EXPECT_EQ(f.groups[3].name, "rec.spaced");
  EXPECT_EQ(RangesText(f.groups[3].read), "3-5,7");  // sorted and merged
  // Line numbers count from 1 and include the passed-over lines. A bad line is dropped whole: no
  // mark, no name, a range running backwards, article 0, a number above 2147483647, and a blank
  // inside the name.
  EXPECT_EQ(f.badLines, (std::vector<int>{7, 8, 9, 10, 11, 12}));
}

// Read ranges into a read state and back give the same ranges, and the
// state reads as a reader of the file means it.
TEST(Newsrc, RangesAndReadStateRoundTrip) {
  const struct {
    const char* ranges;
    std::int32_t readTo;
    std::vector<std::int32_t> unread;
  } cases[] = {
      {"", 0, {}},
      {"1-120", 120, {}},
      {"1-120,124,130-131", 131, {121, 122, 123, 125, 129}},
      {"5-9", 9, {1, 4}},
      {"1,3,5", 5, {2, 4}},
  };
  for (const auto& c : cases) {
    const NewsrcFile f = ParseNewsrc(std::string("g: ") + c.ranges + "\n");
    ASSERT_EQ(f.groups.size(), 1u) << c.ranges;
    ReadState state;
    ApplyReadRanges(f.groups[0].read, state);
    EXPECT_EQ(state.readTo, c.readTo) << c.ranges;
    // For "5-9" the numbers 1 and 4 are the two ends of the gap before the first range, which has
    // to be recorded as unread although readTo is 9.
    for (std::int32_t n : c.unread) EXPECT_TRUE(state.Contains(n)) << c.ranges << " " << n;
    EXPECT_EQ(RangesText(ReadRanges(state)), c.ranges);
  }
}

TEST(Newsrc, AGapTooWideToRecordLeavesTheRestUnread) {
  ReadState state;
  // Moving readTo to 2000000001 would mean recording nearly two billion unread numbers, so the
  // second range is given up.
  ApplyReadRanges({{1, 10}, {2000000000, 2000000001}}, state);
  EXPECT_EQ(state.readTo, 10);  // articles past 10 count as unread
  EXPECT_EQ(RangesText(ReadRanges(state)), "1-10");
}

TEST(Newsrc, WritesEveryGroupOfTheList) {
  GroupList list(true);
  auto* a = new NewsGroup("a.sub", true);
  a->MarkArticle(1, true);
  a->MarkArticle(2, true);
  a->MarkArticle(4, true);
  list.Insert(a);
  list.Insert(new NewsGroup("b.unsub", false));
  const std::string text = NewsrcText(list);
  EXPECT_EQ(text, "a.sub: 1-2,4\nb.unsub!\n");
  const NewsrcFile back = ParseNewsrc(text);
  ASSERT_EQ(back.groups.size(), 2u);
  EXPECT_EQ(RangesText(back.groups[0].read), "1-2,4");
  EXPECT_FALSE(back.groups[1].subscribed);
}

}  // namespace
