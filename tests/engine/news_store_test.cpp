// The newsgroup store: read-state arithmetic and the NEWS.INI / NEWS.GRP files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/lowmem.h"
#include "base/textfile.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "news/store.h"
#include "news/subscribe.h"
#include "support/testsupport.h"

namespace {

// Installs a hook that collects reported error texts while the object lives, then puts the
// previous hook back. The hook holds the object's address, so the destructor has to restore the
// old one before that memory goes away. Nested logs must end in reverse order, as locals do.
struct ErrorLog {
  std::vector<std::string> errors;
  TextHook old;
  ErrorLog() {
    old = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
  }
  ~ErrorLog() { SetReportErrorHook(old); }
};

// Expands the runs, inclusive at both ends, into single numbers so that tests can compare plain
// vectors. A group with no read state gives the same empty result as one with an empty set, so
// tests that care about the difference check readState themselves.
std::vector<std::int32_t> Unread(const NewsGroup& g) {
  std::vector<std::int32_t> out;
  if (!g.readState) return out;
  g.readState->ForEachRun([&](std::int32_t a, std::int32_t b) {
    for (std::int32_t n = a; n <= b; ++n) out.push_back(n);
  });
  return out;
}

TEST(NewsReadStateLine, ParsesAndWritesBack) {
  // The rows fix the parser's choices. A missing flag counts as subscribed here, but "Yes" is not
  // "Y" and gives N. A read-to of 0 or below leaves no read state and drops the ranges behind it.
  // Adjacent singles are joined on writing, so 5 6 7 comes back as 5-7.
  struct Case {
    const char* line;
    bool subscribed;
    std::int32_t readTo;  // -1: no read state
    const char* written;
  } cases[] = {
      {"misc.test", true, -1, "misc.test Y "},
      {"misc.test N 500", false, 500, "misc.test N 500"},
      {"misc.test Y 500 420-425 430", true, 500, "misc.test Y 500 420-425 430"},
      {"misc.test Yes 10", false, 10, "misc.test N 10"},
      {"misc.test 77 5 6 7", true, 77, "misc.test Y 77 5-7"},
      {"misc.test Y 0 1-5", true, -1, "misc.test Y "},
      {"misc.test Y -4", true, -1, "misc.test Y "},
      {"comp.os.misc Y 500 380-391 400 415-416", true, 500,
       "comp.os.misc Y 500 380-391 400 415-416"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto g = ParseReadStateText(c.line, true);
    EXPECT_EQ(g->subscribed, c.subscribed);
    if (c.readTo < 0) {
      EXPECT_FALSE(g->readState);
    } else {
      ASSERT_TRUE(g->readState);
      EXPECT_EQ(g->readState->readTo, c.readTo);
    }
    // The comparison is byte for byte, including the blank that follows Y when there is no read
    // state.
    EXPECT_EQ(ReadStateLineText(*g), c.written);
  }
  // An unsubscribed group without read state is not written at all.
  EXPECT_EQ(ReadStateLineText(*ParseReadStateText("misc.test N", true)), "");
}

TEST(NewsReadStateLine, MembershipFollowsRanges) {
  auto g = ParseReadStateText("misc.test Y 500 420-425 430", true);
  // A number counts as read when it is at or below read-to and not in the unread set. 500 is
  // read-to itself, so the bound is inclusive; 419, 426, 429 and 431 sit just outside the listed
  // ranges.
  for (std::int32_t n : {1, 419, 426, 429, 431, 500}) EXPECT_TRUE(g->IsRead(n)) << n;
  for (std::int32_t n : {420, 425, 430}) EXPECT_FALSE(g->IsRead(n)) << n;
  // Numbers above read-to are unread for the scan (not in the set).
  EXPECT_EQ(Unread(*g), (std::vector<std::int32_t>{420, 421, 422, 423, 424, 425, 430}));
}

TEST(NewsReadStateLine, DamagedRangesAreReportedAndSkipped) {
  ErrorLog log;
  // Bad ranges here are one starting at 0, one running backwards, one 33,000 numbers wide and 9-z,
  // whose end is read as 0. None of them stops the line: 7, 11 and 12 stand among the damage and
  // must still arrive.
  auto g = ParseReadStateText("alt.test Y 100 0-5 300-100 1-33000 0 7 x%% 9-z 11 \x01\xff 12", true);
  EXPECT_EQ(log.errors, (std::vector<std::string>{
                            "alt.test: error in NEWS.INI (0-5) readto = 100",
                            "alt.test: error in NEWS.INI (300-100) readto = 100",
                            "alt.test: error in NEWS.INI (1-33000) readto = 100",
                            "alt.test: error in NEWS.INI (0-0) readto = 100",
                            "alt.test: error in NEWS.INI (9-0) readto = 100",
                        }));
  EXPECT_EQ(Unread(*g), (std::vector<std::int32_t>{7, 11, 12}));
}

TEST(NewsReadStateLine, LongLinesKeepEveryToken) {
  // A 10 KB line of ranges is read in pieces without cutting a token.
  std::string line = "big.group Y 100000";
  std::vector<std::int32_t> expected;
  // A step of 7 keeps the numbers apart, so none can be joined into a range and the written line
  // can equal the input. The length limit ends the loop near 13,800, well below the read-to of
  // 100000.
  for (std::int32_t n = 10; n < 100000 && line.size() < 10240; n += 7) {
    line += " " + std::to_string(n);
    expected.push_back(n);
  }
  auto g = ParseReadStateText(line, true);
  EXPECT_EQ(Unread(*g), expected);
  EXPECT_EQ(ReadStateLineText(*g), line);
}

TEST(NewsReadState, MarkAndUnreadArithmetic) {
  NewsGroup g;
  g.name = "misc.test";
  // State() creates the read state on first use; until then readState is null.
  g.State().readTo = 500;
  // Marking past read-to moves read-to up to the marked number and puts the ones passed over into
  // the unread set: from 500 to 510 adds 501 to 509.
  g.MarkArticle(510, true);
  EXPECT_EQ(g.readState->readTo, 510);
  EXPECT_TRUE(g.IsRead(510));
  for (std::int32_t n = 501; n <= 509; ++n) EXPECT_FALSE(g.IsRead(n));
  g.MarkArticle(505, true);
  EXPECT_TRUE(g.IsRead(505));
  // Clearing a mark at or below read-to only adds the number to the set. Read-to stays at 510, and
  // the set now runs from 200 up to 509, without 505.
  g.MarkArticle(200, false);
  EXPECT_FALSE(g.IsRead(200));
  EXPECT_EQ(g.readState->Lowest(), 200);
  EXPECT_EQ(g.readState->Highest(), 509);
  // Blocks come and go with their last bit; negative block numbers work.
  ReadState s;
  s.Add(255);
  s.Add(256);
  s.Add(-3);
  // Count() on the set gives blocks, not numbers. 255 and 256 are neighbours but fall on either
  // side of a block boundary, and -3 has a block of its own, which makes three.
  EXPECT_EQ(s.unreadSet.Count(), 3u);
  s.Remove(256);
  s.Remove(-3);
  EXPECT_EQ(s.unreadSet.Count(), 1u);
  EXPECT_EQ(s.Lowest(), 255);
}

// AddRange must leave exactly the same blocks as adding each number alone, even when ranges
// overlap or start below zero. The fixed seed repeats the same 200 rounds on every run, so a
// failure can be reproduced.
TEST(NewsReadState, RangesMatchSingleNumbers) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    ReadState ranges, singles;
    for (int r = 0; r < 5; ++r) {
      // The cast comes before the subtraction because the generator's result is unsigned: 5 - 300
      // would wrap there instead of giving -295.
      std::int32_t a = static_cast<std::int32_t>(rng() % 3000) - 300;
      std::int32_t b = a + static_cast<std::int32_t>(rng() % 700);
      ranges.AddRange(a, b);
      for (std::int32_t n = a; n <= b; ++n) singles.Add(n);
    }
    // The counts must match before the loop, since the index runs over one set and is used on
    // both.
    ASSERT_EQ(ranges.unreadSet.Count(), singles.unreadSet.Count());
    for (std::size_t i = 0; i < ranges.unreadSet.Count(); ++i) {
      EXPECT_EQ(ranges.unreadSet.At(i).number, singles.unreadSet.At(i).number);
      EXPECT_EQ(ranges.unreadSet.At(i).bits, singles.unreadSet.At(i).bits);
    }
  }
}

// Checks the quick cut against a plain loop that drops the lowest number while it is below the
// cut. The cut itself stays in the set. Cuts go up to 4499 while the numbers end at 4298 at most,
// so a cut above everything can occur too.
TEST(NewsReadState, RemoveBelowMatchesRemovingTheLowest) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    ReadState fast, slow;
    for (int r = 0; r < 6; ++r) {
      std::int32_t a = static_cast<std::int32_t>(rng() % 4000);
      std::int32_t b = a + static_cast<std::int32_t>(rng() % 300);
      fast.AddRange(a, b);
      slow.AddRange(a, b);
    }
    std::int64_t cut = rng() % 4500;
    fast.RemoveBelow(cut);
    while (!slow.Empty() && slow.Lowest() < cut) slow.RemoveLowest();
    ASSERT_EQ(fast.unreadSet.Count(), slow.unreadSet.Count()) << cut;
    for (std::size_t i = 0; i < fast.unreadSet.Count(); ++i)
      EXPECT_EQ(fast.unreadSet.At(i).bits, slow.unreadSet.At(i).bits);
  }
  ReadState all;
  all.AddRange(5, 600);
  // The cut is a 64-bit value and must not be narrowed: the low 32 bits of 2^40 are zero, and a
  // cut at 0 would remove nothing from 5-600.
  all.RemoveBelow(std::int64_t(1) << 40);
  EXPECT_TRUE(all.Empty());
}

TEST(NewsReadState, MarksTooFarAheadChangeNothing) {
  // A mark whose passed-over numbers cannot all be recorded as unread (an
  // Xref number near 2^31, or 50,000,000 in a group never opened) is not
  // made: no report, and nothing passed over counts as read.
  for (std::int32_t n : {2000000000, 50000000}) {
    SCOPED_TRACE(n);
    ErrorLog log;
    NewsGroup g{"g"};
    g.State().readTo = 10;
    g.MarkArticle(n, true);
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(g.readState->readTo, 10);
    EXPECT_TRUE(g.readState->Empty());
    // A mark that fits still works afterwards.
    g.MarkArticle(40001, true);
    EXPECT_EQ(g.readState->readTo, 40001);
    // The refused mark left read-to at 10, so this one passes over 11 to 40000, which is 39,990
    // numbers. CountSet() counts numbers, unlike Count() on the set, which counts blocks.
    EXPECT_EQ(g.readState->CountSet(), 40001 - 11);
  }
}

TEST(NewsFiles, LongUnreadRunsReadBack) {
  // 39,999 unread numbers in one run: written as ranges the reader takes.
  TempDir dir;
  ErrorLog log;
  LineConnection c;
  NntpSession s(c);
  auto* busy = new NewsGroup{"comp.busy", true};
  s.allGroups.Insert(busy);
  busy->State().readTo = 100000;
  // Passes over 100001 to 139999, the 39,999 numbers expected after reloading. That is more than
  // one written range can hold, so the writer has to split the run.
  busy->MarkArticle(140000, true);
  auto* other = new NewsGroup{"comp.other", true};
  s.allGroups.Insert(other);
  // With no read state the mark counts from 0, so 1 to 40000 become unread and read-to becomes
  // 40001.
  other->MarkArticle(40001, true);  // an Xref into a group never opened
  s.SaveReadState(dir / "NEWS.INI");
  NntpSession again(c);
  again.LoadReadState(dir / "NEWS.INI");
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(log.errors.empty()) << log.errors.front();
  for (const char* name : {"comp.busy", "comp.other"}) {
    SCOPED_TRACE(name);
    NewsGroup* before = s.allGroups.Find(name);
    NewsGroup* after = again.allGroups.Find(name);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->readState->readTo, before->readState->readTo);
    EXPECT_EQ(Unread(*after), Unread(*before));
  }
  EXPECT_EQ(Unread(*again.allGroups.Find("comp.busy")).size(), 39999u);
  EXPECT_EQ(Unread(*again.allGroups.Find("comp.other")).size(), 40000u);
  // A run of exactly the widest range stays one range; one more splits.
  NewsGroup edge{"e", true};
  edge.State().readTo = 70000;
  // Both runs hold 32,001 numbers, the most that goes into one range. The second ends above the
  // read-to of 70000 and is still written in full.
  edge.readState->AddRange(1, 32001);
  edge.readState->AddRange(40000, 72001 - 1);
  EXPECT_EQ(ReadStateLineText(edge), "e Y 70000 1-32001 40000-72000");
  // 72001 touches the run before it, yet it must be written as a token of its own, because
  // 40000-72001 would be one number too wide.
  edge.readState->Add(72001);
  EXPECT_EQ(ReadStateLineText(edge), "e Y 70000 1-32001 40000-72000 72001");
}

TEST(NewsReadState, UnreadLast) {
  LineConnection c;
  NntpSession s(c);
  auto* g = new NewsGroup{"misc.test", true};
  ASSERT_TRUE(s.allGroups.Insert(g));
  s.subscribedGroups.Insert(g);
  // UnreadLast works on the current group, and the index given here counts in subscribedGroups, so
  // the group has to be in that list first.
  s.SelectGroup(0);
  s.UnreadLast(20);  // no read state: nothing happens
  EXPECT_FALSE(g->readState);
  g->State().readTo = 500;
  // With an empty set the count is taken back from read-to: 500 - 20 gives 480, and 481 to 500
  // become unread.
  s.UnreadLast(20);
  EXPECT_EQ(g->readState->readTo, 480);
  EXPECT_EQ(Unread(*g).size(), 20u);
  EXPECT_EQ(Unread(*g).front(), 481);
  // With a non-empty set: count below the lowest unread, up to the old mark.
  g->readState->ClearSet();
  g->readState->readTo = 500;
  g->readState->Add(450);
  // The lowest unread number is 450, so ten more below it start at 440 and read-to drops to 439.
  // The numbers from 450 up to the old read-to of 500 become unread as well.
  s.UnreadLast(10);
  EXPECT_EQ(g->readState->readTo, 439);
  EXPECT_EQ(Unread(*g).front(), 440);
  EXPECT_EQ(Unread(*g).back(), 500);
  // A count larger than what is left stops at 0 and does not take read-to below zero.
  s.UnreadLast(1000);
  EXPECT_EQ(g->readState->readTo, 0);
  // A negative count is not a request for more unread numbers: read-to stays at 0 and the set ends
  // up empty.
  s.UnreadLast(-1);
  EXPECT_EQ(g->readState->readTo, 0);
  EXPECT_TRUE(g->readState->Empty());
  EXPECT_TRUE(s.dirty);
  s.MarkAllRead();
}

TEST(NewsGroupList, ByteOrderAndSubscriptions) {
  LineConnection c;
  NntpSession s(c);
  // The list owns a record only once Insert has accepted it. The second "alt.b" is refused as a
  // duplicate, so the caller still owns that one and deletes it.
  for (const char* name : {"alt.b", "Alt.b", "alt", "alt.b.c", "alt.b"})
    if (auto* g = new NewsGroup{name}; !s.allGroups.Insert(g)) delete g;
  ASSERT_EQ(s.allGroups.Count(), 4u);
  // Order is by byte value, so a capital A comes before a small one, and a name comes before
  // longer names that begin with it.
  EXPECT_EQ(s.allGroups.At(0)->name, "Alt.b");
  EXPECT_EQ(s.allGroups.At(1)->name, "alt");
  EXPECT_EQ(s.allGroups.At(2)->name, "alt.b");
  EXPECT_EQ(s.allGroups.At(3)->name, "alt.b.c");
  s.SetSubscribed("alt.b.c", true);
  s.SetSubscribed("alt", true);
  // Subscribing to an unknown name creates no record, so both counts below stay as they were.
  s.SetSubscribed("nope", true);
  EXPECT_EQ(s.subscribedGroups.Count(), 2u);
  EXPECT_EQ(s.FindSubscribed("alt.b.c"), 1);
  s.SelectGroup(1);
  EXPECT_EQ(s.currentGroup->name, "alt.b.c");
  // Removing "alt" moves "alt.b.c" from index 1 to 0. The current index has to follow the record,
  // or it would point past the end of the list.
  s.SetSubscribed("alt", false);
  EXPECT_EQ(s.currentGroupIndex, 0);
  EXPECT_EQ(s.allGroups.Count(), 4u);
  // An index outside the list clears the selection, pointer and index together.
  s.SelectGroup(5);
  EXPECT_EQ(s.currentGroup, nullptr);
  EXPECT_EQ(s.currentGroupIndex, -1);
}

TEST(NewsGroupList, FullListSetsOverflow) {
  // Group lists hold far more than the other collections: a million.
  static_assert(GroupList::kLimit >= 1000000);
  GroupList list(true);
  {
    // The inner scope ends this gatherer before the list is changed directly. It fills all places
    // but one, so that the last place can be tested through Insert.
    GroupGatherer gatherer(list);
    for (std::size_t i = 0; i < GroupList::kLimit - 1; ++i)
      ASSERT_TRUE(gatherer.Take(new NewsGroup{"g" + std::to_string(i)}));
    EXPECT_EQ(gatherer.Finish(), static_cast<long long>(GroupList::kLimit - 1));
  }
  ASSERT_TRUE(list.Insert(new NewsGroup{"last"}));
  // This record can live on the stack because a full list refuses it and takes no ownership.
  NewsGroup extra{"zzz"};
  EXPECT_FALSE(list.Insert(&extra));
  EXPECT_TRUE(list.TakeOverflow());
  GroupGatherer full(list);
  EXPECT_FALSE(full.Take(new NewsGroup{"zzz"})) << "a full list takes no more through the gatherer";
  EXPECT_EQ(full.Finish(), 0);
  EXPECT_EQ(list.Count(), GroupList::kLimit);
  EXPECT_EQ(list.At(0)->name, "g0");
  EXPECT_EQ(list.At(1)->name, "g1");
  // "g10" follows "g1" because names are compared as bytes, not as numbers.
  EXPECT_EQ(list.At(2)->name, "g10");
  EXPECT_EQ(list.At(list.Count() - 1)->name, "last");
}

// The gatherer sorts what arrives in any order (here in more than one run,
// partly interleaved with the names already listed) into the list, with the
// program's batch size and with batches of a name or a few (many runs, many
// merges).
TEST(NewsGroupList, GathererMergesUnsortedNamesIntoTheList) {
  // Each batch size sees the same names, since the generator is seeded again inside the loop.
  for (std::size_t batch : {GroupGatherer::kBatch, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    GroupList list(true);
    for (const char* name : {"b.1", "m.1", "z.1"}) list.Insert(new NewsGroup{name});
    std::vector<std::string> expected = {"b.1", "m.1", "z.1"};
    GroupGatherer gatherer(list, batch);
    std::mt19937 rng(5);
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("n" + std::to_string(rng() % 100000) + ".x");
    names.push_back("m.1");  // known
    names.push_back("a");
    std::size_t taken = 0;
    for (const std::string& name : names) {
      // Five thousand draws out of 100,000 values can repeat, and "m.1" is listed already. Asking
      // Knows first keeps duplicates out of Take and keeps the expected count right.
      if (gatherer.Knows(name)) continue;
      ASSERT_TRUE(gatherer.Take(new NewsGroup{name}));
      expected.push_back(name);
      ++taken;
    }
    // Asked before Finish, so Knows has to cover names handed to the gatherer as well as those
    // that were in the list from the start.
    EXPECT_TRUE(gatherer.Knows("a"));
    EXPECT_TRUE(gatherer.Knows("z.1"));
    EXPECT_FALSE(gatherer.Knows("n.none"));
    // Finish returns how many names were added, not the size of the list, which also holds the
    // three it began with.
    EXPECT_EQ(gatherer.Finish(), static_cast<long long>(taken));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(list.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list.At(i)->name, expected[i]) << i;
  }
}

TEST(NewsFiles, ReadStateRoundTripAndDamage) {
  TempDir dir;
  ErrorLog log;
  std::string ini = dir / "NEWS.INI";
  // The input mixes CRLF and bare LF endings with bad ranges, control bytes, a blank line, a
  // repeated name, unsorted names and a name of 10,240 characters. Loading must get through all of
  // it and report only the two bad ranges.
  WriteFileBytes(ini,
                 "misc.test\r\n"
                 "comp.b N 500\r\n"
                 "alt.test Y 100 0-5 40-45 300-100\n"
                 "\x01\x02\xff garbage\r\n"
                 "\r\n"
                 "comp.a Y 77 3 5-6\r\n"
                 "misc.test N 9\r\n"
                 "no.rs N 0\r\n" +
                     std::string(10240, 'x') + " Y 5\r\n");
  LineConnection c;
  NntpSession s(c);
  // Set beforehand to show that loading clears it: the state then matches the file and needs no
  // save.
  s.dirty = true;
  s.LoadReadState(ini);
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(log.errors, (std::vector<std::string>{"alt.test: error in NEWS.INI (0-5) readto = 100",
                                                   "alt.test: error in NEWS.INI (300-100) readto = 100"}));
  // The first line of a name wins; the overlong name is cut to 255.
  ASSERT_NE(s.allGroups.Find("misc.test"), nullptr);
  EXPECT_TRUE(s.allGroups.Find("misc.test")->subscribed);
  EXPECT_NE(s.allGroups.Find(std::string(255, 'x')), nullptr);
  EXPECT_EQ(s.subscribedGroups.Count(), 5u);  // misc.test, alt.test, garbage, comp.a, xxx
  s.SaveReadState(ini);
  EXPECT_FALSE(FileExists(dir / "NEWS.$$$"));
  std::string saved = ReadFileBytes(ini);
  EXPECT_NE(saved.find("alt.test Y 100 40-45\r\n"), std::string::npos);
  // The file had comp.b before comp.a; saving writes in list order, which is sorted by name.
  EXPECT_NE(saved.find("comp.a Y 77 3 5-6\r\ncomp.b N 500\r\n"), std::string::npos);
  EXPECT_NE(saved.find("misc.test Y \r\n"), std::string::npos);
  // "no.rs" is unsubscribed and its read-to of 0 gives no read state, so nothing is left to write
  // for it.
  EXPECT_EQ(saved.find("no.rs"), std::string::npos);
  // Saving what was loaded gives the same bytes.
  NntpSession again(c);
  again.LoadReadState(ini);
  again.SaveReadState(dir / "copy.ini");
  EXPECT_EQ(ReadFileBytes(dir / "copy.ini"), saved);
}

TEST(NewsFiles, FailedSaveKeepsOldFile) {
  TempDir dir;
  ErrorLog log;
  std::string ini = dir / "NEWS.INI";
  WriteFileBytes(ini, "old.group Y 5\r\n");
  LineConnection c;
  NntpSession s(c);
  // Two thousand groups make both files tens of kilobytes long, so each save is sure to run into
  // the 4 KB limit partway.
  for (int i = 0; i < 2000; ++i) {
    auto* g = new NewsGroup{"group.number." + std::to_string(i), true};
    g->State().readTo = 1000 + i;
    s.allGroups.Insert(g);
  }
  s.dirty = true;
  // Writes past 4 KB fail (the descriptor limit of the file size).
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again afterwards.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  s.SaveReadState(ini);
  s.SaveGroupList(dir / "NEWS.GRP");
  setrlimit(RLIMIT_FSIZE, &old);
  // A save that breaks off must leave the old file whole and remove its temporary file, and a list
  // that had no file before must not leave a partial one.
  EXPECT_EQ(ReadFileBytes(ini), "old.group Y 5\r\n");
  EXPECT_FALSE(FileExists(dir / "NEWS.$$$"));
  EXPECT_FALSE(FileExists(dir / "NEWS.GRP"));
  EXPECT_EQ(log.errors, (std::vector<std::string>(2, "Error - Unable to save news groups.")));
  EXPECT_TRUE(s.dirty) << "the changes are still unsaved";
  // A directory that cannot take the temporary file is reported too.
  log.errors.clear();
  s.SaveReadState(dir / "missing/NEWS.INI");
  s.SaveGroupList(dir / "missing/NEWS.GRP");
  EXPECT_EQ(log.errors, (std::vector<std::string>(2, "Error - Unable to save news groups.")));
  EXPECT_TRUE(s.dirty);
  // A failed save does not block later ones: the same session now saves normally, and only this
  // success clears dirty.
  s.SaveReadState(ini);
  EXPECT_FALSE(s.dirty);
}

TEST(NewsFiles, KilledSaveNeverTearsTheFile) {
  TempDir dir;
  LineConnection c;
  // Both sessions get the same group names and differ only in their numbers, so a file mixed from
  // the two would match neither.
  auto fill = [](NntpSession& s, std::int32_t base) {
    for (int i = 0; i < 3000; ++i) {
      auto* g = new NewsGroup{"group.number." + std::to_string(i), i % 2 == 0};
      g->State().readTo = base + i;
      for (int n = 1; n < 40; n += 3) g->readState->Add(base + n);
      s.allGroups.Insert(g);
    }
  };
  NntpSession oldState(c), newState(c);
  fill(oldState, 1000);
  fill(newState, 5000);
  oldState.SaveReadState(dir / "old.ini");
  newState.SaveReadState(dir / "new.ini");
  const std::string oldBytes = ReadFileBytes(dir / "old.ini");
  const std::string newBytes = ReadFileBytes(dir / "new.ini");
  // The delays spread the kill over different stages of a save. The old bytes are put back before
  // each round so that every round starts from a known file.
  for (int delayUs : {200, 1000, 3000, 7000, 15000}) {
    WriteFileBytes(dir / "NEWS.INI", oldBytes);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves without end and never leaves this loop, so it cannot go on to run test
      // code; only the kill ends it.
      for (;;) newState.SaveReadState(dir / "NEWS.INI");
    }
    usleep(static_cast<useconds_t>(delayUs));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting first makes sure the child is gone and can no longer change the file while it is
    // being read.
    waitpid(child, &status, 0);
    std::string now = ReadFileBytes(dir / "NEWS.INI");
    EXPECT_TRUE(now == oldBytes || now == newBytes) << "torn after " << delayUs << " us";
  }
}

// Real allocation failure in the middle of a long "NEWS.GRP": in a child
// whose address space is capped, the load ends with the low-memory message
// and a list still in order, instead of the program ending.
TEST(NewsFiles, AllocationFailureDuringALongLoadIsLowMemory) {
  TempDir dir;
  constexpr int kNames = 800000;
  std::string text = "951231\r\n";
  for (int i = 0; i < kNames; ++i) text += "alt.long.group.name.for.the.test." + std::to_string(i) + "\r\n";
  WriteFileBytes(dir / "NEWS.GRP", text);
  // Assigning a new string releases the buffer of some 30 MB before the fork, so the child does
  // not inherit it. clear() could keep the capacity.
  text = std::string();
  std::string path = dir / "NEWS.GRP";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static bool reported = false;
    SetReportErrorHook([](std::string_view t) { reported |= t == "Memory is low - too many groups"; });
    LineConnection c;
    auto* s = new NntpSession(c);
    // What the child uses now and some 64 MB more: far less than the
    // records of every name take.
    long pages = 0;
    // The first field of statm is the total address space in pages, the same quantity that
    // RLIMIT_AS limits.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit cap{};
    // 64 MB shared among 800,000 names is about 83 bytes each, for the record, its name and its
    // place in the list.
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    // Exit code 2 tells a cap that could not be set from a failed check, which gives 1.
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
    bool loaded = s->LoadGroupList(path);
    bool ordered = true;
    // The strict comparison also rules out duplicate names in the shortened list.
    for (std::size_t i = 1; i < s->allGroups.Count(); ++i)
      ordered &= s->allGroups.At(i - 1)->name < s->allGroups.At(i)->name;
    bool cut = s->allGroups.Count() < static_cast<std::size_t>(kNames);
    // _exit skips destructors and exit handlers, so the child neither frees the session under the
    // cap nor carries on as a second test runner.
    _exit(loaded && reported && ordered && cut ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An allocation failure that nobody catches ends the child by a signal, so this separates a
  // crash from a wrong result.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(NewsFiles, GroupListFileAndLimits) {
  TempDir dir;
  ErrorLog log;
  LineConnection c;
  NntpSession s(c);
  EXPECT_FALSE(s.LoadGroupList(dir / "NEWS.GRP"));
  EXPECT_FALSE(s.groupListLoaded);
  // The first line is the list date. Text after a group name is ignored, so "alt.two 30 1-2" gives
  // a plain, unsubscribed "alt.two".
  std::string text = "951231\r\nalt.one\r\nalt.two 30 1-2\r\n\t \t\r\n";
  for (std::size_t i = 0; i < GroupList::kLimit + 5; ++i) text += "many." + std::to_string(i) + "\r\n";
  WriteFileBytes(dir / "NEWS.GRP", text);
  auto* known = new NewsGroup{"alt.one", true};
  s.allGroups.Insert(known);
  // Running into the limit still counts as loaded. The names left over cause one message together,
  // not one each.
  ASSERT_TRUE(s.LoadGroupList(dir / "NEWS.GRP"));
  EXPECT_TRUE(s.groupListLoaded);
  EXPECT_EQ(s.groupListDate, 951231);
  EXPECT_EQ(s.allGroups.Count(), GroupList::kLimit);
  EXPECT_EQ(log.errors, (std::vector<std::string>{"Memory is low - too many groups"}));
  // "alt.one" and "alt.two" take two of the million places, which leaves many.0 to many.999997.
  // These two names are written out as literals, so they have to change along with kLimit.
  EXPECT_NE(s.allGroups.Find("many.999997"), nullptr);
  EXPECT_EQ(s.allGroups.Find("many.999998"), nullptr) << "the groups after the limit are not taken";
  EXPECT_TRUE(s.allGroups.Find("alt.one")->subscribed);  // the known record is kept
  EXPECT_FALSE(s.allGroups.Find("alt.two")->subscribed);
  EXPECT_EQ(s.allGroups.Find(""), nullptr) << "a line starting with a tab gives no nameless group";
  s.SaveGroupList(dir / "out.grp");
  std::string out = ReadFileBytes(dir / "out.grp");
  // The date line takes 8 bytes and the two names 9 each, 26 in all. "alt.one" appears once
  // although it was both known and in the file.
  EXPECT_EQ(out.substr(0, 26), "951231\r\nalt.one\r\nalt.two\r\n");
}

TEST(NewsFiles, UnreadableFiles) {
  TempDir dir;
  ErrorLog log;
  LineConnection c;
  NntpSession s(c);
  s.LoadReadState(dir / "absent.ini");
  // A file that does not exist is no error; only one that opens and then cannot be read is
  // reported.
  EXPECT_TRUE(log.errors.empty());
  s.LoadReadState("/proc/self/mem");  // opens, but reading offset 0 fails
  EXPECT_EQ(log.errors, (std::vector<std::string>{"Error - Unable to read sess groups"}));
  EXPECT_EQ(s.allGroups.Count(), 0u);
}

TEST(NewsFiles, LowMemoryStopsTheLoad) {
  TempDir dir;
  ErrorLog log;
  WriteFileBytes(dir / "NEWS.INI", "a.one Y 5\r\na.two Y 5\r\na.three Y 5\r\n");
  int calls = 0;
  // Memory counts as low from the second call on, so two groups stay and "a.three" is not loaded.
  // The hook refers to the local counter and must be replaced before the test returns.
  auto old = SetMemoryLowTest([&] { return ++calls >= 2; });
  LineConnection c;
  NntpSession s(c);
  s.LoadReadState(dir / "NEWS.INI");
  SetMemoryLowTest(old);
  EXPECT_EQ(s.allGroups.Count(), 2u);
  EXPECT_EQ(log.errors, (std::vector<std::string>{"Memory is low - too many groups"}));
}

// Marks are saved during the run: on leaving a group, and once changes
// have waited the delay, so a crash loses only the last minutes.
TEST(NewsFiles, ReadStateSavedDuringTheRun) {
  TempDir dir;
  ErrorLog log;
  LineConnection c;
  NntpSession s(c);
  for (const char* n : {"a.one", "b.two"}) {
    s.allGroups.Insert(new NewsGroup{n});
    s.SetSubscribed(n, true);
  }
  const std::string ini = dir / "NEWS.INI";
  // The marker text tells a file that was never written from an empty one.
  auto saved = [&] { return FileExists(ini) ? ReadFileBytes(ini) : std::string("<none>"); };
  // Without a path nothing is written during the run.
  s.SelectGroup(0);
  s.currentGroup->MarkArticle(5, true);
  s.SelectGroup(1);
  EXPECT_EQ(saved(), "<none>");

  // Setting the path turns on saving during the run. The next change of group then writes what was
  // marked earlier, as the session is still dirty.
  s.readStatePath = ini;
  s.SelectGroup(0);
  EXPECT_EQ(saved(), "a.one Y 5 1-4\r\nb.two Y \r\n") << "leaving b.two (the run was dirty)";
  EXPECT_FALSE(s.dirty);
  s.currentGroup->MarkArticle(3, true);
  // The mark is made on the group directly, so the test sets the session's flag by hand.
  s.dirty = true;
  s.SelectGroup(0);  // the same group: not left
  EXPECT_EQ(saved(), "a.one Y 5 1-4\r\nb.two Y \r\n");

  // The timer: the first call that sees changes starts the clock.
  using namespace std::chrono;
  auto t0 = steady_clock::now();
  // Times are passed in, so nothing has to wait. This call starts the clock, two minutes is too
  // early, and a save is due once exactly the full delay has passed.
  EXPECT_FALSE(s.SaveReadStateWhenDue(t0));
  EXPECT_FALSE(s.SaveReadStateWhenDue(t0 + minutes(2)));
  EXPECT_TRUE(s.SaveReadStateWhenDue(t0 + NntpSession::kReadStateSaveDelay));
  EXPECT_EQ(saved(), "a.one Y 5 1-2 4\r\nb.two Y \r\n");
  EXPECT_FALSE(s.SaveReadStateWhenDue(t0 + minutes(10))) << "nothing new to save";
  EXPECT_FALSE(FileExists(dir / "NEWS.$$$"));

  // A save that fails is reported once, tried again after each delay, and
  // leaves the changes unsaved.
  s.readStatePath = dir / "gone/NEWS.INI";
  s.currentGroup->MarkArticle(2, true);
  s.dirty = true;
  // Each round starts the clock again and then reaches the delay, where the save fails because the
  // directory is missing. Three failures must leave a single report.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(s.SaveReadStateWhenDue(t0 + minutes(20 + 3 * i)));
    EXPECT_FALSE(s.SaveReadStateWhenDue(t0 + minutes(20 + 3 * i) + NntpSession::kReadStateSaveDelay));
  }
  EXPECT_EQ(log.errors, (std::vector<std::string>{"Error - Unable to save news groups."}));
  EXPECT_TRUE(s.dirty);
  s.readStatePath = ini;
  s.SelectGroup(1);
  // Back on a good path, leaving a.one writes the mark on 2 that could not be saved before: 1-2 4
  // has become 1 4.
  EXPECT_EQ(saved(), "a.one Y 5 1 4\r\nb.two Y \r\n");
}

// Catch up all saves once, at the end, not once per group.
TEST(NewsFiles, CatchUpAllSavesOnce) {
  TempDir dir;
  LineConnection c;  // never connected: every GROUP fails
  NntpSession s(c);
  std::vector<std::string> errors;
  auto old = SetReportErrorHook([&](std::string_view t) { errors.emplace_back(t); });
  int saves = 0;
  // Each save shows the status text "Saving", so counting that text counts the saves. Both hooks
  // use locals and are put back before the test ends.
  auto oldStatus = SetStatusTextHook([&](std::string_view t) {
    if (t == "Saving") ++saves;
  });
  for (const char* n : {"a.one", "b.two", "c.three"}) {
    s.allGroups.Insert(new NewsGroup{n});
    s.SetSubscribed(n, true);
  }
  s.readStatePath = dir / "NEWS.INI";
  s.SelectGroup(0);
  s.CatchUpAll(3);
  SetStatusTextHook(oldStatus);
  SetReportErrorHook(old);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(FileExists(dir / "NEWS.INI"));
}

TEST(NewsStore, ZapAndDiscard) {
  LineConnection c;
  NntpSession s(c);
  for (const char* n : {"a.sub", "b.read", "c.plain"}) s.allGroups.Insert(new NewsGroup{n});
  s.SetSubscribed("a.sub", true);
  s.allGroups.Find("b.read")->State().readTo = 4;
  s.groupListLoaded = true;
  // With false, an unsubscribed group that has read state is kept, so only c.plain goes. With
  // true, b.read goes too. The list is then no longer complete, which is why groupListLoaded is
  // cleared.
  s.DiscardUnsubscribed(false);
  EXPECT_EQ(s.allGroups.Count(), 2u);
  EXPECT_FALSE(s.groupListLoaded);
  s.DiscardUnsubscribed(true);
  EXPECT_EQ(s.allGroups.Count(), 1u);
  s.SelectGroup(0);
  s.groupListDate = 951231;
  // Zap ends the subscriptions, the selection and the list date, but the group's record stays in
  // allGroups.
  s.Zap();
  EXPECT_EQ(s.subscribedGroups.Count(), 0u);
  EXPECT_FALSE(s.allGroups.At(0)->subscribed);
  EXPECT_EQ(s.currentGroup, nullptr);
  EXPECT_EQ(s.groupListDate, 0);
}

TEST(NewsSubscribeLists, TopLevelSearchAndNew) {
  GroupList groups(true);
  for (const char* n : {"alt.a", "alt.b.c", "altx", "comp.lang", "control", "comp.new"})
    groups.Insert(new NewsGroup{n});
  groups.Find("alt.b.c")->subscribed = true;
  groups.Find("comp.new")->isNew = true;
  // A top-level name is the part before the first dot, listed once. Names without a dot, such as
  // "altx", stand for themselves.
  EXPECT_EQ(TopLevelNames(groups), (std::vector<std::string>{"alt", "altx", "comp", "control"}));
  // The match needs the dot after the prefix, so "altx" is not under "alt". Results are split by
  // the subscribed flag.
  GroupPick alt = GroupsUnder(groups, "alt");
  EXPECT_EQ(alt.subscribed, (std::vector<std::string>{"alt.b.c"}));
  EXPECT_EQ(alt.unsubscribed, (std::vector<std::string>{"alt.a"}));
  EXPECT_TRUE(GroupsUnder(groups, "altx").unsubscribed.empty()) << "a name without a dot has no members";
  GroupPick found = GroupsContaining(groups, "o");
  EXPECT_EQ(found.unsubscribed, (std::vector<std::string>{"comp.lang", "comp.new", "control"}));
  EXPECT_TRUE(GroupsContaining(groups, "").unsubscribed.empty());
  // The search compares case exactly, so capitals do not find "alt.a".
  EXPECT_TRUE(GroupsContaining(groups, "ALT").unsubscribed.empty());
  EXPECT_EQ(NewGroups(groups).unsubscribed, (std::vector<std::string>{"comp.new"}));
}

}  // namespace
