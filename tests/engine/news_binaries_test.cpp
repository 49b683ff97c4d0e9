// Binaries as files: the part counter and name read from subjects (the
// common forms and hostile ones), and the article list grouped into one
// line per file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news/binaries.h"

namespace {

// When parsed is false the other fields are placeholders that the loop never compares. The name is
// the file's own name, while the key keeps the text around the counter: "song.ogg 5/12 yEnc" gives
// "song.ogg" and "song.ogg yEnc".
struct SubjectCase {
  const char* subject;
  bool parsed;
  int part, total;
  const char* name;
  const char* key;
};

TEST(BinarySubjects, CountersAndNames) {
  // A part must lie between 1 and the total, and the total may reach 10000 but not 10001. Counters
  // inside quotes don't count, and a later one wins over an earlier one: the subject with [2/5],
  // (1/2) and (07/50) reads as part 7 of 50, with [2/5] left in its key.
  const SubjectCase cases[] = {
      {"holiday.jpg (01/12)", true, 1, 12, "holiday.jpg", "holiday.jpg"},
      {"holiday.jpg [3/12]", true, 3, 12, "holiday.jpg", "holiday.jpg"},
      {"Holiday pictures - part 4 of 12", true, 4, 12, "Holiday pictures -", "Holiday pictures -"},
      {"song.ogg  5/12", true, 5, 12, "song.ogg", "song.ogg"},
      {"song.ogg 5/12 yEnc", true, 5, 12, "song.ogg", "song.ogg yEnc"},
      {"[2/5] - \"my file (1/2).bin\" yEnc (07/50) 123456", true, 7, 50, "my file (1/2).bin",
       "[2/5] - \"my file (1/2).bin\" yEnc 123456"},
      {"\"name.bin\" yEnc (1/12)", true, 1, 12, "name.bin", "\"name.bin\" yEnc"},
      {"( 2 / 3 ) spaced", true, 2, 3, "spaced", "spaced"},
      {"a single file (1/1)", true, 1, 1, "a single file", "a single file"},
      {"counting 10000 (9999/10000)", true, 9999, 10000, "counting 10000", "counting 10000"},
      // Not a part of a file.
      {"Re: what about 1/2 of it?", false, 0, 0, "", ""},
      {"the description (0/12)", false, 0, 0, "", ""},
      {"too many (1/10001)", false, 0, 0, "", ""},
      {"beyond the count (13/12)", false, 0, 0, "", ""},
      {"six digits (1/100000)", false, 0, 0, "", ""},
      {"huge (99999999999999999999/99999999999999999999)", false, 0, 0, "", ""},
      {"no counter at all", false, 0, 0, "", ""},
      {"\"inside quotes (1/2)\"", false, 0, 0, "", ""},
      {"half (1/", false, 0, 0, "", ""},
      {"date 1/12 is not at the end", false, 0, 0, "", ""},
      {"apart 1 of 2", false, 0, 0, "", ""},
      {"", false, 0, 0, "", ""},
  };
  for (const SubjectCase& c : cases) {
    SCOPED_TRACE(c.subject);
    BinarySubject b;
    // ASSERT leaves the whole test at the first mismatch, so the cases after it don't run.
    ASSERT_EQ(ParseBinarySubject(c.subject, b), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(b.part, c.part);
    EXPECT_EQ(b.total, c.total);
    EXPECT_EQ(b.name, c.name);
    EXPECT_EQ(b.key, c.key);
  }
}

TEST(BinarySubjects, GroupedByFileAndAuthor) {
  const std::vector<std::string_view> subjects = {
      "talk about things",       // 0
      "\"a.bin\" yEnc (3/4)",    // 1
      "\"a.bin\" yEnc (1/4)",    // 2
      "\"b.bin\" yEnc (1/2)",    // 3
      "\"a.bin\" yEnc (1/4)",    // 4: part 1 again
      "\"a.bin\" yEnc (2/4)",    // 5: by someone else
      "\"a.bin\" yEnc (4/4)",    // 6
      "\"a.bin\" yEnc (2/4)",    // 7
      "\"b.bin\" yEnc (0/2)",    // 8: a description
  };
  // Runs parallel to subjects: authors[5] is eve, which alone keeps subject 5 out of bob's a.bin.
  const std::vector<std::string_view> authors = {"ann", "bob", "bob", "bob", "bob", "eve", "bob", "bob", "bob"};
  const std::vector<BinaryLine> lines = GroupBinaries(subjects, authors);
  // Must stop the test on a wrong size, since the lines are indexed up to 4 below.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_FALSE(lines[0].file);
  EXPECT_EQ(lines[0].summaries, std::vector<int>{0});
  // Bob's a.bin where its first part is listed, parts in order, part 1 once.
  EXPECT_TRUE(lines[1].file);
  EXPECT_EQ(lines[1].name, "a.bin");
  // Summaries hold indexes into subjects, ordered by part number: parts 1, 2, 3, 4 sit at 2, 7, 1,
  // 6. Index 4 repeats part 1 and is dropped in favour of the earlier 2.
  EXPECT_EQ(lines[1].summaries, (std::vector<int>{2, 7, 1, 6}));
  EXPECT_EQ(BinaryStateText(lines[1]), "complete");
  EXPECT_EQ(lines[2].name, "b.bin");
  EXPECT_EQ(lines[2].summaries, std::vector<int>{3});
  EXPECT_EQ(BinaryStateText(lines[2]), "1 of 2 parts");
  // Eve's part is a file of its own.
  EXPECT_EQ(lines[3].summaries, std::vector<int>{5});
  EXPECT_EQ(BinaryStateText(lines[3]), "1 of 4 parts");
  EXPECT_FALSE(lines[4].file);
  // Part 0 doesn't parse as a counter, so this subject stays a plain line and doesn't join bob's
  // b.bin.
  EXPECT_EQ(lines[4].summaries, std::vector<int>{8});
}

TEST(BinarySubjects, GapsAndDifferentCountsAreSeparate) {
  const std::vector<std::string_view> subjects = {"x.zip (1/5)", "x.zip (5/5)", "x.zip (1/6)", "x.zip (3/5)"};
  // One author for all four subjects, so only the differing totals can split them.
  const std::vector<std::string_view> authors(4, "a");
  const std::vector<BinaryLine> lines = GroupBinaries(subjects, authors);
  ASSERT_EQ(lines.size(), 2u);
  // Missing parts leave no slot: parts 1, 3 and 5 give three entries, so a position here is not a
  // part number.
  EXPECT_EQ(lines[0].summaries, (std::vector<int>{0, 3, 1}));
  EXPECT_EQ(BinaryStateText(lines[0]), "3 of 5 parts");
  EXPECT_EQ(BinaryStateText(lines[1]), "1 of 6 parts");
}

}  // namespace
