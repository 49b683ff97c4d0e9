// The article list's rows: threads with a lost middle article, folding and
// its counts, the thread walk, score-hidden rows and the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "news/listrows.h"
#include "news/session.h"

namespace {

// Each entry is posted in order and numbered from 1. refs names the ancestors from the thread's
// first article down to the nearest one, parted by blanks, and is empty for an article that starts
// a thread.
struct Posted {
  const char* subject;
  const char* author;
  const char* id;
  const char* refs;
};

// 1 <a> ; 2 <b> answers a ; (c lost) ; 3 <d> answers c ; 4 <e> answers d ;
// 5 <x> a thread of its own with one answer 6 <y> ; 7 "Grüße" alone.
const Posted kGroup[] = {
    {"Topic A", "Ann", "<a@t>", ""},
    {"Re: Topic A", "Bob", "<b@t>", "<a@t>"},
    {"Re: Topic A", "Cid", "<d@t>", "<a@t> <b@t> <c@t>"},
    {"Re: Topic A", "Dee", "<e@t>", "<a@t> <b@t> <c@t> <d@t>"},
    {"Topic X", "Eve", "<x@t>", ""},
    {"Re: Topic X", "Ann", "<y@t>", "<x@t>"},
    {"GRÜSSE aus Köln", "Ömer", "<g@t>", ""},
};

// The tests change a mark in list or a setting of rows (tree, filter, folds), then call Update
// before they read the rows again. Article number n sits at index n - 1 of list, so index 3 is
// Dee's article 4.
class ListRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the order of insertion, on which every index in the tests rests.
    list.sortMode = kSortUnsorted;
    int n = 0;
    for (const Posted& p : kGroup) {
      auto s = std::make_unique<ArticleSummary>();
      s->number = ++n;
      // The number becomes the last digit of the seconds; a tenth entry would give "00:00:010",
      // which is no time.
      s->SetTexts(p.subject, "Mon, 1 Jan 2024 00:00:0" + std::to_string(n) + " GMT");
      s->author = std::string(p.author);
      s->SetThreadIds(p.id, p.refs);
      ASSERT_TRUE(list.Insert(std::move(s)));
    }
    rows.Reset(list);
  }
  std::vector<int> Shown() {
    std::vector<int> out;
    for (int r = 0; r < rows.Count(); ++r) out.push_back(list.At(rows.SummaryAt(r)).number);
    return out;
  }
  SummaryList list;
  ListRows rows;
};

TEST_F(ListRowsTest, TreeKeepsALostMiddleArticlesAnswersUnderTheThread) {
  rows.tree = true;
  rows.Update(list);
  EXPECT_EQ(Shown(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // 3 answers the lost <c>, which answered 2: the chain is joined over it.
  std::vector<int> depths;
  for (int r = 0; r < rows.Count(); ++r) depths.push_back(rows.Depth(r));
  // Article 3 names three ancestors yet stands at depth 2, because the lost <c> adds no level;
  // article 4 follows at 3.
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 0, 1, 0}));
  EXPECT_EQ(rows.ThreadTop(3), 0);
  EXPECT_EQ(rows.ThreadMembers(3), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(rows.Parent(2), 1);  // past the placeholder
  EXPECT_EQ(rows.FirstAnswer(1), 2);
}

TEST_F(ListRowsTest, FoldingHidesAnswersAndCountsThem) {
  rows.tree = true;
  // Fold tells whether it changed anything, so folding the same thread again gives false, as does
  // an article without answers.
  EXPECT_TRUE(rows.Fold(0));
  EXPECT_FALSE(rows.Fold(0));
  EXPECT_FALSE(rows.Fold(6));  // no answers
  rows.Update(list);
  EXPECT_EQ(Shown(), (std::vector<int>{1, 5, 6, 7}));
  EXPECT_EQ(rows.FoldedCount(0), 3);
  EXPECT_EQ(rows.FoldedCount(1), 0);
  rows.FoldAll();
  rows.Update(list);
  EXPECT_EQ(Shown(), (std::vector<int>{1, 5, 7}));
  // FoldedCount takes a row, not an index: row 1 is now article 5 with one answer, while index 1
  // is article 2 with two articles below it.
  EXPECT_EQ(rows.FoldedCount(1), 1);
  // A hidden answer is not counted; the filter shows matches inside folds.
  list.At(3).SetMarks(ArticleSummary::kMarkScoreHidden);
  rows.Update(list);
  EXPECT_EQ(rows.FoldedCount(0), 2);
  rows.filter = "dee";
  rows.Update(list);
  // Only article 4 is by Dee, and a score-hidden article stays out even when the filter matches
  // it.
  EXPECT_EQ(Shown(), std::vector<int>{});
  rows.filter = "cid";
  rows.Update(list);
  // The thread is still folded; the match appears alone, without the articles it answers.
  EXPECT_EQ(Shown(), std::vector<int>{3});
  rows.filter.clear();
  rows.UnfoldAll();
  rows.Update(list);
  EXPECT_EQ(Shown(), (std::vector<int>{1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(rows.RowOf(3), -1);
}

TEST_F(ListRowsTest, FlatRowsAreTheIdentityUntilSomethingIsLeftOut) {
  rows.Update(list);
  EXPECT_TRUE(rows.Identity());
  EXPECT_EQ(rows.Count(), 7);
  EXPECT_EQ(rows.SummaryAt(7), -1);
  list.At(1).SetMarks(ArticleSummary::kMarkScoreHidden);
  rows.Update(list);
  EXPECT_FALSE(rows.Identity());
  EXPECT_EQ(Shown(), (std::vector<int>{1, 3, 4, 5, 6, 7}));
  // Article 3, at index 2, moves up to row 1 once article 2 is left out.
  EXPECT_EQ(rows.RowOf(2), 1);
  // The marks stay beside the texts.
  EXPECT_EQ(list.At(1).Subject(), "Re: Topic A");
  EXPECT_EQ(list.At(1).IdHash(), ThreadIdHash("<b@t>"));
  EXPECT_EQ(list.At(1).ReferenceCount(), 1u);
}

TEST_F(ListRowsTest, FilterMatchesSubjectOrAuthorIgnoringCase) {
  struct Case {
    const char* text;
    std::vector<int> shown;
  } cases[] = {
      {"topic x", {5, 6}}, {"ANN", {1, 6}}, {"grüsse", {7}}, {"KÖLN", {7}}, {"ömer", {7}}, {"nothing", {}},
  };
  // Matches are picked one by one, not by thread: "ANN" finds article 1 and also 6, an answer in
  // Eve's thread. Case is ignored beyond ASCII too, in both directions: "grüsse" finds "GRÜSSE"
  // and "KÖLN" finds "Köln".
  for (const Case& c : cases) {
    rows.filter = c.text;
    rows.Update(list);
    EXPECT_EQ(Shown(), c.shown) << c.text;
  }
}

TEST_F(ListRowsTest, NextUnreadThreadSkipsThreadsReadThrough) {
  std::vector<bool> read = {true, true, false, true, true, true, false};
  auto unread = [&](int i) { return !read[static_cast<std::size_t>(i)]; };
  // Starting at -1 lets index 0 itself be considered. The flag picks the direction, and neither
  // direction wraps round: forward from 6 and backward from 0 both give -1.
  EXPECT_EQ(rows.NextUnreadThread(-1, true, unread), 2);
  EXPECT_EQ(rows.NextUnreadThread(2, true, unread), 6);  // thread X is read
  EXPECT_EQ(rows.NextUnreadThread(6, true, unread), -1);
  EXPECT_EQ(rows.NextUnreadThread(6, false, unread), 2);
  EXPECT_EQ(rows.NextUnreadThread(0, false, unread), -1);
}

TEST(ThreadReferencesKept, KeepsTheFirstAndTheNearestIds) {
  std::string chain;
  // The chain comes to over 1400 bytes. Within 255 there is room for the first id (34 bytes) and
  // at most six later ones of 36 with their blank, so <1-...> has to go.
  for (int i = 0; i < 40; ++i) chain += "<" + std::to_string(i) + "-long-enough-id@example.invalid> ";
  const std::string kept = ThreadReferencesKept(chain, 255);
  EXPECT_LE(kept.size(), 255u);
  EXPECT_EQ(kept.rfind("<0-long", 0), 0u);
  EXPECT_NE(kept.find("<39-long-enough-id@example.invalid>"), std::string::npos);
  EXPECT_EQ(kept.find("<1-long"), std::string::npos);
  // Text outside angle brackets is dropped and the ids are joined by single blanks.
  EXPECT_EQ(ThreadReferencesKept("junk <a@b>  <c@d>", 255), "<a@b> <c@d>");
  // The summaries' hashes keep the same ends of the chain, in order.
  for (std::size_t ids : {1u, 3u, 4u, 5u, 40u}) {
    std::string refs;
    for (std::size_t i = 0; i < ids; ++i) refs += "<" + std::to_string(i) + "@x> ";
    std::uint64_t out[4];
    std::size_t count = 0;
    ThreadReferenceHashes(refs, out, count, 4);
    ASSERT_EQ(count, std::min<std::size_t>(ids, 4)) << ids;
    EXPECT_EQ(out[0], ThreadIdHash("<0@x>"));
    // The first slot is the thread's root and the others are the last ids. With 40 ids and 4
    // slots, k = 1 expects id 40 - 4 + 1 = 37, then 38 and 39; with 3 ids nothing is dropped and k
    // = 1 expects id 1.
    for (std::size_t k = 1; k < count; ++k)
      EXPECT_EQ(out[k], ThreadIdHash("<" + std::to_string(ids - count + k) + "@x>")) << ids << " " << k;
  }
  // An empty id hashes to 0, and blanks around an id do not change its hash.
  EXPECT_EQ(ThreadIdHash(""), 0u);
  EXPECT_EQ(ThreadIdHash(" <a@b> "), ThreadIdHash("<a@b>"));
}

}  // namespace
