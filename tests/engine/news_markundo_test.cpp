#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news/markundo.h"
#include "news/newsrc.h"
#include "news/store.h"

namespace {

NumberRuns Runs(std::vector<NewsrcRange> r) { return r; }

TEST(MarkUndo, RunArithmetic) {
  const struct {
    NumberRuns a, b, minus, both;
  } cases[] = {
      {{{1, 10}}, {{3, 4}}, {{1, 2}, {5, 10}}, {{1, 10}}},
      {{{1, 10}}, {{1, 10}}, {}, {{1, 10}}},
      {{{1, 5}, {8, 9}}, {{5, 8}}, {{1, 4}, {9, 9}}, {{1, 9}}},
      {{{1, 3}}, {{4, 6}}, {{1, 3}}, {{1, 6}}},  // touching runs join
      {{}, {{2, 2}}, {}, {{2, 2}}},
      {{{2, 2147483647}}, {{1, 1}, {2147483647, 2147483647}}, {{2, 2147483646}}, {{1, 2147483647}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunsMinus(c.a, c.b), c.minus) << RangesText(c.a) << " - " << RangesText(c.b);
    EXPECT_EQ(RunsUnion(c.a, c.b), c.both) << RangesText(c.a) << " + " << RangesText(c.b);
  }
}

struct Groups {
  GroupList list{true};
  NewsGroup* Add(const std::string& name, const NumberRuns& read) {
    auto* g = new NewsGroup(name, true);
    ApplyReadRanges(read, g->State());
    list.Insert(g);
    return g;
  }
  NumberRuns Read(const std::string& name) { return ReadRanges(list.Find(name)->State()); }
};

// A step covers every group it touched (an article and its cross-posted
// copy); undoing it puts back just those articles, in reverse order of
// the steps, and leaves what changed outside the steps alone.
TEST(MarkUndo, UndoesStepsInReverseAndOnlyTheirArticles) {
  Groups g;
  NewsGroup* a = g.Add("a.group", Runs({{1, 10}}));
  NewsGroup* b = g.Add("b.group", {});
  MarkUndo undo;
  {
    MarkUndo::Step step(undo);
    undo.Before(*a);
    a->MarkArticle(12, true);
    undo.Before(*b);
    b->MarkArticle(3, true);
    undo.Before(*a);  // known already: its state before the step counts
    a->MarkArticle(5, false);
  }
  {
    MarkUndo::Step step(undo);
    undo.Before(*a);
    a->MarkArticle(11, true);
  }
  {
    MarkUndo::Step nothing(undo);  // no change: no step
    undo.Before(*b);
  }
  EXPECT_EQ(undo.Depth(), 2u);
  // Outside any step: not undoable, and kept by the undo.
  a->MarkArticle(20, true);
  undo.Before(*a);

  EXPECT_EQ(undo.Undo(g.list), std::vector<NewsGroup*>{a});
  EXPECT_EQ(g.Read("a.group"), Runs({{1, 4}, {6, 10}, {12, 12}, {20, 20}}));
  EXPECT_EQ(undo.Undo(g.list), (std::vector<NewsGroup*>{a, b}));
  EXPECT_EQ(g.Read("a.group"), Runs({{1, 10}, {20, 20}}));
  EXPECT_EQ(g.Read("b.group"), Runs({}));
  // What was unread up to the old mark is still recorded as unread.
  EXPECT_FALSE(a->IsRead(12));
  EXPECT_TRUE(undo.Empty());
  EXPECT_TRUE(undo.Undo(g.list).empty());
}

// A group that left the list since is passed over; the depth is bounded.
TEST(MarkUndo, GoneGroupsAndDepth) {
  Groups g;
  NewsGroup* a = g.Add("a.group", {});
  MarkUndo undo;
  for (int n = 1; n <= static_cast<int>(MarkUndo::kDepth) + 5; ++n) {
    MarkUndo::Step step(undo);
    undo.Before(*a);
    a->MarkArticle(n, true);
  }
  EXPECT_EQ(undo.Depth(), MarkUndo::kDepth);
  g.list.RemoveAt(0);
  EXPECT_TRUE(undo.Undo(g.list).empty());
  EXPECT_EQ(undo.Depth(), MarkUndo::kDepth - 1);
}

}  // namespace
