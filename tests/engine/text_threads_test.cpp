/*
 * Checks how articles are arranged into conversation trees and how such a tree is walked. The
 * table cases go through Threaded, which turns entries into ThreadArticles, has BuildThreads link
 * them and lets Drawn write the walk as indented text, so one string comparison covers parents,
 * sibling order and placeholders. The later tests look at what the drawing cannot show, such as
 * node links, counts, folding and depth. Articles are known by their position in the input list,
 * and a negative position marks a placeholder node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/threads.h"

namespace {

// References name other entries by "<label>"; a name no entry carries, such as "<gone>", stands
// for a missing article. Dates are small numbers that only set an order.
struct Entry {
  const char* label;  // also the Message-ID "<label>"
  const char* references;
  const char* subject;
  std::int64_t date;
};

struct Case {
  const char* name;
  std::vector<Entry> entries;
  const char* tree;  // one line per node, two blanks per level, "*" a placeholder
};

// The tree as text: each node's label (or "*") indented by its depth.
std::string Drawn(const ThreadTree& tree, const std::vector<Entry>& entries) {
  std::string out;
  // Walk hands over a parent before its children, with depth 0 for a top line; returning true asks
  // for the children too.
  tree.Walk([&](std::int32_t n, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    const std::int32_t a = tree.nodes[static_cast<std::size_t>(n)].article;
    out += a < 0 ? "*" : entries[static_cast<std::size_t>(a)].label;
    out += '\n';
    return true;
  });
  return out;
}

// The In-Reply-To field stays empty here, so only References, subject and date decide. A caller
// who wants the tree gets it by move, after Drawn has read it.
std::string Threaded(const std::vector<Entry>& entries, ThreadTree* tree = nullptr) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const Entry& e : entries) ids.push_back(std::string("<") + e.label + ">");
  std::vector<ThreadArticle> articles;
  for (std::size_t i = 0; i < entries.size(); ++i)
    articles.push_back({ids[i], entries[i].references, "", entries[i].subject, entries[i].date});
  ThreadTree built = BuildThreads(articles);
  std::string drawn = Drawn(built, entries);
  if (tree) *tree = std::move(built);
  return drawn;
}

// GoogleTest finds this by argument-dependent lookup and prints a parameter by its name instead of
// its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Threads : public testing::TestWithParam<Case> {};

TEST_P(Threads, BuildsTheTreeByReferences) { EXPECT_EQ(Threaded(GetParam().entries), GetParam().tree); }

// An article goes under the last of its references that is present: "<a> <gone>" puts c under a. A
// placeholder is shown where it holds two answers together; a lone answer moves up instead. In the
// loop, a is read first and goes under b, so b cannot go under a and becomes the top line. "Topic
// 2998" stays apart from "Topic 2" because whole subjects are compared. Two equal subjects without
// an answer prefix become siblings, as neither answers the other.
const Case kCases[] = {
    {"AnswersUnderWhatTheyAnswerInDateOrder",
     {{"b", "<a>", "Re: T", 3}, {"a", "", "T", 1}, {"c", "<a>", "Re: T", 2}, {"d", "<a> <c>", "Re: T", 4}},
     "a\n  c\n    d\n  b\n"},
    {"MissingOriginalKeepsItsAnswersTogether",
     {{"b", "<gone>", "Re: T", 2}, {"c", "<gone>", "Re: T", 1}},
     "*\n  c\n  b\n"},
    {"MissingArticleInsideAChainIsPassedOver",
     {{"a", "", "T", 1}, {"c", "<a> <gone>", "Re: T", 2}},
     "a\n  c\n"},
    {"LoneAnswerToAMissingOriginalIsATopLine",
     {{"b", "<gone>", "Re: T", 1}},
     "b\n"},
    {"ReferencesOrderWinsOverTheDateOrder",
     {{"c", "<a> <b>", "Re: T", 1}, {"b", "<a>", "Re: T", 2}, {"a", "", "T", 3}},
     "a\n  b\n    c\n"},
    {"OrphanJoinsTheOriginalOfItsSubject",
     {{"a", "", "Topic 2", 1}, {"b", "", "Re: Topic 2", 2}, {"c", "", "Re: Topic 2998", 3}},
     "a\n  b\nc\n"},
    {"EqualSubjectsShareAPlaceholder",
     {{"a", "", "Same", 1}, {"b", "", "Same", 2}},
     "*\n  a\n  b\n"},
    {"AnswerPrefixesOfEverySpelling",
     {{"a", "", "  Plan ", 1}, {"b", "", "RE: Plan", 2}, {"c", "", "Re[2]: re: Plan", 3}, {"d", "", "Re^3: Plan", 4}},
     "a\n  b\n  c\n  d\n"},
    {"LoopsAreBroken",
     {{"a", "<b>", "X", 1}, {"b", "<a>", "Y", 2}, {"c", "<c>", "Z", 3}},
     "b\n  a\nc\n"},  // the first answer read keeps its parent
    {"DuplicateIdsBothShown",
     {{"a", "", "T", 1}, {"a", "", "U", 2}, {"b", "<a>", "Re: T", 3}},
     "a\n  b\na\n"},
    {"GarbageReferencesAreIgnored",
     {{"a", "", "T", 1}, {"b", "a> <<a> <", "Re: T", 2}, {"c", "<>", "V", 3}},
     "a\n  b\nc\n"},
};

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Threads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// b has no References, so its In-Reply-To puts it under a; c has them, so its "<zzz>" is ignored.
// The root's count of 3 includes the root itself.
TEST(ThreadsMore, InReplyToWhenNoReferencesAndSubtreeCounts) {
  std::vector<ThreadArticle> articles = {
      {"<a>", "", "", "T", 1},
      {"<b>", "", "<a> (comment) <x>", "Re: T", 2},
      {"<c>", "<a> <b>", "<zzz>", "Re: T", 3},
  };
  ThreadTree tree = BuildThreads(articles);
  ASSERT_EQ(tree.roots.size(), 1u);
  const auto& root = tree.nodes[static_cast<std::size_t>(tree.roots[0])];
  EXPECT_EQ(root.article, 0);
  EXPECT_EQ(root.articles, 3);
  // Maps article positions to node positions, since the two need not match; the parent links then
  // lead from c to b to a.
  const std::vector<std::int32_t> at = tree.NodeOfArticle(articles.size());
  EXPECT_EQ(tree.nodes[static_cast<std::size_t>(at[2])].parent, at[1]);
  EXPECT_EQ(tree.nodes[static_cast<std::size_t>(at[1])].parent, at[0]);
}

TEST(ThreadsMore, FoldedThreadsAreSkippedByTheWalk) {
  ThreadTree tree;
  Threaded({{"a", "", "T", 1}, {"b", "<a>", "Re: T", 2}, {"c", "", "U", 3}}, &tree);
  std::vector<std::int32_t> seen;
  // Returning false skips what lies below a node, not its siblings: b is passed over and the walk
  // goes on to c.
  tree.Walk([&](std::int32_t n, int) {
    seen.push_back(tree.nodes[static_cast<std::size_t>(n)].article);
    return false;  // every thread folded
  });
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 2}));
}

TEST(ThreadsMore, HostileChainsStayBounded) {
  // One chain far deeper than the limit, each naming only its parent, and a
  // hundred thousand answers to one missing article.
  const int deep = kMaxThreadDepth * 3;
  std::vector<std::string> ids, refs;
  for (int i = 0; i < deep; ++i) {
    ids.push_back("<d" + std::to_string(i) + ">");
    refs.push_back(i ? "<d" + std::to_string(i - 1) + ">" : "");
  }
  for (int i = 0; i < 100000; ++i) {
    ids.push_back("<w" + std::to_string(i) + ">");
    refs.push_back("<gone>");
  }
  std::vector<ThreadArticle> articles;
  for (std::size_t i = 0; i < ids.size(); ++i) articles.push_back({ids[i], refs[i], "", "S", 0});
  ThreadTree tree = BuildThreads(articles);
  int deepest = 0, count = 0;
  tree.Walk([&](std::int32_t n, int depth) {
    deepest = std::max(deepest, depth);
    // The comparison adds 1 for an article and 0 for a placeholder.
    count += tree.nodes[static_cast<std::size_t>(n)].article >= 0;
    return true;
  });
  EXPECT_EQ(count, static_cast<int>(articles.size()));  // every article shown once
  // The bound leaves room above kMaxThreadDepth itself; left whole, the chain would run to depth 3
  // * kMaxThreadDepth - 1.
  EXPECT_LE(deepest, 2 * kMaxThreadDepth + 2);
}

// Answer prefixes are stripped repeatedly, in mixed spellings, along with the outer blanks.
// "Re[x]:" has no number in its brackets and is kept, "Reply" has no colon after "Re", and "Re:"
// alone leaves an empty key.
TEST(ThreadsMore, SubjectKey) {
  EXPECT_EQ(ThreadSubject(" Re: Re[12]: RE^2:  Hello  "), "Hello");
  EXPECT_EQ(ThreadSubject("Re[x]: Hello"), "Re[x]: Hello");
  EXPECT_EQ(ThreadSubject("Reply"), "Reply");
  EXPECT_EQ(ThreadSubject("Re:"), "");
}

}  // namespace
