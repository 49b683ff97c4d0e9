// The rows of the news article list: which summaries the list shows, in
// which order and at which depth. One mapping serves the thread tree, the
// articles the score rules hide and the filter line:
//
//   flat (the tree off): every summary in the list's own order (the sort
//     mode's), less those hidden;
//   tree: the summaries as threads by References (text/threads.h), depth
//     first, each under the article it answers; a folded article's answers
//     are left out and counted on its row;
//   hidden: a summary the score rules hide (ArticleSummary::kMarkScoreHidden)
//     has no row (its answers still have theirs);
//   filter: with a filter text only the summaries whose subject or author
//     contains it (ignoring case) have rows, in the same order, folds aside.
//
// Rows hold summary indexes; with none of the above the mapping is the
// identity and holds nothing. The thread tree is built on first need from
// the summaries held and dropped by Reset (after a scan or a sort).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/threads.h"

class SummaryList;

// The filter's test: whether a text contains the filter text with letter
// case ignored (ASCII and the common Latin, Greek and Cyrillic letters of
// UTF-8). Made once per filter text: a search that skips ahead by the
// letters it meets (Horspool's), so a long subject costs a few steps.
class FilterMatcher {
 public:
  explicit FilterMatcher(std::string_view filter);
  bool Empty() const { return needle_.empty(); }
  bool Matches(std::string_view text) const;

 private:
  bool Find(std::string_view text) const;
  std::string needle_;  // folded
  bool ascii_ = true;
  std::size_t skip_[256];
};
// The text with its capitals made small (as FilterMatcher compares).
std::string FilterFold(std::string_view text);

class ListRows {
 public:
  // The summaries changed (a scan, a sort): the tree and the folds go.
  void Reset(const SummaryList& list);
  // Rebuilds the rows from the list, the tree switch, the folds and the
  // filter text.
  void Update(const SummaryList& list);

  bool tree = false;
  std::string filter;  // as typed; empty: no filter
  // False when no summary can be score-hidden (no rules): the flat list
  // without a filter is then the identity without a look at each summary.
  bool mayHide = true;

  bool Identity() const { return identity_; }
  int Count() const { return identity_ ? count_ : static_cast<int>(rows_.size()); }
  // The summary of a row and the row of a summary (-1: none / not shown).
  int SummaryAt(int row) const;
  int RowOf(int summary) const;
  // Tree mode: the row's depth, and the answers a folded row hides (0 when
  // it is not folded).
  int Depth(int row) const;
  int FoldedCount(int row) const;
  // The summary has answers in the tree.
  bool HasAnswers(int summary);

  // Folding by summary index (tree built on demand). Fold and Unfold give
  // false when nothing changed.
  bool Fold(int summary);
  bool Unfold(int summary);
  bool Folded(int summary);
  void FoldAll();
  void UnfoldAll();

  // The thread of a summary: the first article of its thread (the top row
  // of it), every summary of it in tree order, and the article it answers
  // (-1: none in the list).
  int ThreadTop(int summary);
  std::vector<int> ThreadMembers(int summary);
  int Parent(int summary);
  int FirstAnswer(int summary);
  // The first summary in tree order of the next (`forward`) or previous
  // thread after the one of `summary` that has one for which `unread` is
  // true, or -1. -1 as `summary` starts before the first thread (after the
  // last, going back).
  int NextUnreadThread(int summary, bool forward, const std::function<bool(int)>& unread);

  const ThreadTree& Tree(const SummaryList& list);

 private:
  void EnsureTree();
  int NodeArticleTop(std::int32_t node) const;
  // The tree's root of a summary's node.
  std::int32_t RootOf(int summary);
  const SummaryList* list_ = nullptr;
  bool built_ = false;
  ThreadTree tree_;
  std::vector<std::int32_t> nodeOf_;   // per summary
  std::vector<std::uint8_t> folded_;   // per node
  std::vector<std::int32_t> rootOrder_;  // per node: the place of its root in tree_.roots
  bool identity_ = true;
  int count_ = 0;
  std::vector<std::int32_t> rows_;     // summary per row
  std::vector<std::int32_t> rowOf_;    // row per summary, -1 when none
  std::vector<std::uint16_t> depth_;   // per row (tree)
  std::vector<std::int32_t> foldedCount_;  // per row (tree)
};

// An article-list line (NntpSession::ListLine in `titleFormat`) as the
// tree shows it: its subject indented by `depth` (two blanks a level, at
// most 24 levels) and led by "[+N] " for a folded row hiding N answers or
// "[-] " for an open row with answers.
std::string TreeLine(std::string_view line, int titleFormat, int depth, int folded, bool answers);
