// The article list's rows: flat or as threads, less the hidden and the
// filtered-out summaries.
#include "news/listrows.h"

#include <algorithm>

#include "news/session.h"
#include "text/casefold.h"
#include "text/dates.h"
#include "text/utf8.h"

namespace {

// Changes only A to Z. Bytes of 0x80 and up pass as they are, so Find can compare UTF-8 text byte
// by byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool AllAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string FilterFold(std::string_view text) { return CaseFolded(text); }

// Builds the table that says how far Find may move on, by the text byte under the last place of
// the needle: for "news" that is n 3, e 2, w 1, and 4 for a byte not in it. The initializer of
// ascii_ reads needle_, so needle_ must be declared before it in the class.
FilterMatcher::FilterMatcher(std::string_view filter) : needle_(FilterFold(filter)), ascii_(AllAscii(needle_)) {
  const std::size_t m = needle_.size();
  for (std::size_t& k : skip_) k = m ? m : 1;
  // The needle's last byte is left out: its distance would be 0, and Find would stay on the same
  // place for ever.
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const auto c = static_cast<unsigned char>(needle_[i]);
    skip_[c] = m - 1 - i;
    // The text is searched unfolded, so a capital needs the shift of its small letter; with the
    // full length, Find would jump over matches such as "NEWS".
    if (c >= 'a' && c <= 'z') skip_[c - 32] = m - 1 - i;
  }
}

// Compares each window from its end backwards. Looking for "news" in "Old News", the first window
// ends on a blank, which moves it by 4, and the second one matches. The needle must already be
// folded, as only the text's letters are lowered here.
bool FilterMatcher::Find(std::string_view text) const {
  const std::size_t m = needle_.size();
  const char* n = needle_.data();
  for (std::size_t at = 0; at + m <= text.size(); at += skip_[static_cast<unsigned char>(text[at + m - 1])]) {
    std::size_t j = m;
    while (j > 0 && LowerAscii(text[at + j - 1]) == n[j - 1]) --j;
    if (j == 0) return true;
  }
  return false;
}

bool FilterMatcher::Matches(std::string_view text) const {
  if (needle_.empty()) return true;
  // An ASCII filter text meets only the ASCII bytes of a text (the bytes of
  // other letters are all 0x80 and up, and so are their small forms); any
  // other needs the text folded, and only a text with such letters.
  if (ascii_) return Find(text);
  if (AllAscii(text)) return false;
  return Find(FilterFold(text));
}

// ------------------------------------------------------------------ rows

void ListRows::Reset(const SummaryList& list) {
  // Only the address is kept, so the list must outlive its use here. Update and Tree compare
  // nothing but this address: when the articles of the same list change, Reset has to be called
  // for the tree to follow. The folds are lost with it.
  list_ = &list;
  built_ = false;
  tree_ = {};
  nodeOf_.clear();
  folded_.clear();
  rootOrder_.clear();
}

// Builds the tree once after each Reset. Without a list it does nothing, and nodeOf_ stays empty,
// so that ValidSummary turns every summary down.
void ListRows::EnsureTree() {
  if (built_ || !list_) return;
  const std::size_t count = list_->Count();
  // The summaries keep hashes of the ids: their texts for the build, all in
  // one buffer (an id is 18 bytes, the References' ids a blank apart).
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ArticleSummary& s = list_->At(i);
    // An article with two references takes 18 + 2 * 19 = 56 bytes.
    bytes += 18 + 19 * s.ReferenceCount();
  }
  // Given its full size at once, since the articles hold views into it and growing would leave
  // them dangling. The blanks it is filled with remain as the separators between references.
  std::string ids(bytes, ' ');
  std::vector<ThreadArticle> articles;
  articles.reserve(count);
  std::size_t at = 0;
  char text[18];
  for (std::size_t i = 0; i < count; ++i) {
    const ArticleSummary& s = list_->At(i);
    const char* id = ids.data() + at;
    // A hash of 0 means no id: its 18 bytes stay blank and are still stepped over, and the article
    // gets an empty view.
    if (s.IdHash() != 0) {
      ThreadIdText(s.IdHash(), text);
      std::copy(text, text + 18, ids.data() + at);
    }
    at += 18;
    const char* refs = ids.data() + at;
    const std::size_t refCount = s.ReferenceCount();
    for (std::size_t r = 0; r < refCount; ++r) {
      ThreadIdText(s.ReferenceHash(r), text);
      std::copy(text, text + 18, ids.data() + at);
      at += 19;
    }
    articles.push_back({s.IdHash() ? std::string_view(id, 18) : std::string_view(),
                        std::string_view(refs, 19 * refCount), {}, s.Subject(), DateToSeconds(s.Date())});
  }
  // The ids die at the end of this method while tree_ lives on, so the tree must not hold on to
  // the views.
  tree_ = BuildThreads(articles);
  nodeOf_ = tree_.NodeOfArticle(count);
  folded_.assign(tree_.nodes.size(), 0);
  // From a node to its place among the roots, -1 for a node that is no root; NextUnreadThread
  // starts from it.
  rootOrder_.assign(tree_.nodes.size(), -1);
  for (std::size_t r = 0; r < tree_.roots.size(); ++r) rootOrder_[static_cast<std::size_t>(tree_.roots[r])] = static_cast<std::int32_t>(r);
  built_ = true;
}

// The reference shows the tree of the list last passed: another list, or a Reset, replaces what it
// refers to.
const ThreadTree& ListRows::Tree(const SummaryList& list) {
  if (list_ != &list) Reset(list);
  EnsureTree();
  return tree_;
}

namespace {

// Depth-first over a subtree in display order; `visit` returns false to
// leave a node's answers out.
template <typename Visit>
void WalkFrom(const ThreadTree& tree, std::int32_t top, int topDepth, Visit visit) {
  // A stack of its own instead of recursion, so a very long chain of answers cannot exhaust the
  // call stack.
  std::vector<std::pair<std::int32_t, int>> stack{{top, topDepth}};
  std::vector<std::int32_t> children;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // Leaves out this node's answers only; what is already on the stack is still visited. A
    // visitor that wants to stop must therefore return false for each later node too.
    if (!visit(node, depth)) continue;
    children.clear();
    for (std::int32_t c = tree.nodes[static_cast<std::size_t>(node)].firstChild; c >= 0;
         c = tree.nodes[static_cast<std::size_t>(c)].nextSibling)
      children.push_back(c);
    // Pushed last to first, so that the first answer is popped first: A, B, C go on as C, B, A.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
}

}  // namespace

// Works out the rows from the filter, the tree switch, the hidden marks and the folds. A change to
// one of these shows only after the next call.
void ListRows::Update(const SummaryList& list) {
  if (list_ != &list) Reset(list);
  count_ = static_cast<int>(list.Count());
  rows_.clear();
  depth_.clear();
  foldedCount_.clear();
  rowOf_.clear();
  const FilterMatcher matcher(filter);
  const bool filtering = !matcher.Empty();
  bool anyHidden = false;
  // One hidden summary is enough to rule out the plain list. With mayHide off this look is
  // skipped, so it must be on whenever a summary may carry the mark.
  if (!filtering && !tree && mayHide)
    for (std::size_t i = 0; i < list.Count() && !anyHidden; ++i)
      anyHidden = (list.At(i).Marks() & ArticleSummary::kMarkScoreHidden) != 0;
  auto visible = [&](std::int32_t i) {
    const ArticleSummary& s = list.At(static_cast<std::size_t>(i));
    if (s.Marks() & ArticleSummary::kMarkScoreHidden) return false;
    return !filtering || matcher.Matches(s.Subject()) || matcher.Matches(s.author.Text());
  };
  if (!tree) {
    // Row and summary numbers are then the same and the row vectors stay empty; the lookups must
    // ask identity_ before they index them.
    identity_ = !filtering && !anyHidden;
    if (identity_) return;
    // The summaries and their texts lie all over the heap: each is asked
    // for ahead of its turn, the texts once the summary has come.
    constexpr std::int32_t kAhead = 16;
    for (std::int32_t i = 0; i < count_; ++i) {
      if (i + 2 * kAhead < count_) __builtin_prefetch(&list.At(static_cast<std::size_t>(i + 2 * kAhead)));
      // TextBlock() reads the summary itself, which was asked for 16 turns earlier by the line
      // above.
      if (i + kAhead < count_) __builtin_prefetch(list.At(static_cast<std::size_t>(i + kAhead)).TextBlock());
      if (visible(i)) rows_.push_back(i);
    }
  } else {
    identity_ = false;
    EnsureTree();
    rows_.reserve(list.Count());
    depth_.reserve(list.Count());
    foldedCount_.reserve(list.Count());
    for (const std::int32_t root : tree_.roots) {
      WalkFrom(tree_, root, 0, [&](std::int32_t node, int depth) {
        const ThreadTree::Node& n = tree_.nodes[static_cast<std::size_t>(node)];
        // No row for an empty node or a summary not visible, but its answers are still walked and
        // keep their depth in the tree. A fold on such a node has no effect here.
        if (n.article < 0 || !visible(n.article)) return true;
        rows_.push_back(n.article);
        depth_.push_back(static_cast<std::uint16_t>(std::min(depth, 0xFFFF)));
        // A filter overrides the folds, so that matches inside a folded thread are seen; the folds
        // themselves stay for later.
        if (filtering || !folded_[static_cast<std::size_t>(node)] || n.firstChild < 0) {
          foldedCount_.push_back(0);
          return true;
        }
        std::int32_t hidden = 0;
        // Counts the visible articles at all levels below, whatever is folded further down: three
        // answers of which one is hidden by score give 2.
        WalkFrom(tree_, node, depth, [&](std::int32_t inner, int) {
          const ThreadTree::Node& m = tree_.nodes[static_cast<std::size_t>(inner)];
          if (inner != node && m.article >= 0 && visible(m.article)) ++hidden;
          return true;
        });
        foldedCount_.push_back(hidden);
        return false;
      });
    }
  }
  // The way back from summary to row; -1 stays for a summary that has no row.
  rowOf_.assign(static_cast<std::size_t>(count_), -1);
  for (std::size_t r = 0; r < rows_.size(); ++r) rowOf_[static_cast<std::size_t>(rows_[r])] = static_cast<std::int32_t>(r);
}

int ListRows::SummaryAt(int row) const {
  if (row < 0 || row >= Count()) return -1;
  return identity_ ? row : rows_[static_cast<std::size_t>(row)];
}

int ListRows::RowOf(int summary) const {
  if (summary < 0 || summary >= count_) return -1;
  return identity_ ? summary : rowOf_[static_cast<std::size_t>(summary)];
}

// The flat list never fills depth_, so the check against its size also gives 0 for each row there.
int ListRows::Depth(int row) const {
  if (identity_ || row < 0 || static_cast<std::size_t>(row) >= depth_.size()) return 0;
  return depth_[static_cast<std::size_t>(row)];
}

int ListRows::FoldedCount(int row) const {
  if (identity_ || row < 0 || static_cast<std::size_t>(row) >= foldedCount_.size()) return 0;
  return foldedCount_[static_cast<std::size_t>(row)];
}

namespace {
bool ValidSummary(const std::vector<std::int32_t>& nodeOf, int summary) {
  return summary >= 0 && static_cast<std::size_t>(summary) < nodeOf.size() && nodeOf[static_cast<std::size_t>(summary)] >= 0;
}
}  // namespace

// Asks the tree, not the rows: answers that the filter or the score hides count as well.
bool ListRows::HasAnswers(int summary) {
  EnsureTree();
  if (!ValidSummary(nodeOf_, summary)) return false;
  return tree_.nodes[static_cast<std::size_t>(nodeOf_[static_cast<std::size_t>(summary)])].firstChild >= 0;
}

bool ListRows::Folded(int summary) {
  EnsureTree();
  return ValidSummary(nodeOf_, summary) && folded_[static_cast<std::size_t>(nodeOf_[static_cast<std::size_t>(summary)])];
}

// True only when the state changed. A node without answers is refused, and the rows follow at the
// next Update.
bool ListRows::Fold(int summary) {
  if (!HasAnswers(summary) || Folded(summary)) return false;
  folded_[static_cast<std::size_t>(nodeOf_[static_cast<std::size_t>(summary)])] = 1;
  return true;
}

bool ListRows::Unfold(int summary) {
  if (!Folded(summary)) return false;
  folded_[static_cast<std::size_t>(nodeOf_[static_cast<std::size_t>(summary)])] = 0;
  return true;
}

// Where a root has no article of its own, the fold goes to the first article found below it.
void ListRows::FoldAll() {
  EnsureTree();
  for (const std::int32_t root : tree_.roots) {
    const int top = NodeArticleTop(root);
    if (top >= 0) Fold(top);
  }
}

// Needs no tree: folded_ is empty before the build, and a new tree starts unfolded.
void ListRows::UnfoldAll() { std::fill(folded_.begin(), folded_.end(), 0); }

// The first article in display order at or below the node, or -1. It does not build the tree, so
// the callers must have done so.
int ListRows::NodeArticleTop(std::int32_t node) const {
  int found = -1;
  WalkFrom(tree_, node, 0, [&](std::int32_t n, int) {
    if (found >= 0) return false;
    found = tree_.nodes[static_cast<std::size_t>(n)].article;
    return found < 0;
  });
  return found;
}

// Gives a node index, not a summary number; the two must not be mixed.
std::int32_t ListRows::RootOf(int summary) {
  EnsureTree();
  if (!ValidSummary(nodeOf_, summary)) return -1;
  std::int32_t node = nodeOf_[static_cast<std::size_t>(summary)];
  while (tree_.nodes[static_cast<std::size_t>(node)].parent >= 0) node = tree_.nodes[static_cast<std::size_t>(node)].parent;
  return node;
}

int ListRows::ThreadTop(int summary) {
  const std::int32_t root = RootOf(summary);
  return root < 0 ? -1 : NodeArticleTop(root);
}

// In display order and with the folded, filtered and hidden ones, as the tree is walked and not
// the rows.
std::vector<int> ListRows::ThreadMembers(int summary) {
  std::vector<int> members;
  const std::int32_t root = RootOf(summary);
  if (root < 0) return members;
  WalkFrom(tree_, root, 0, [&](std::int32_t n, int) {
    const std::int32_t a = tree_.nodes[static_cast<std::size_t>(n)].article;
    if (a >= 0) members.push_back(a);
    return true;
  });
  return members;
}

int ListRows::Parent(int summary) {
  EnsureTree();
  if (!ValidSummary(nodeOf_, summary)) return -1;
  // Climbs past nodes without an article to the nearest ancestor that has one.
  for (std::int32_t n = tree_.nodes[static_cast<std::size_t>(nodeOf_[static_cast<std::size_t>(summary)])].parent; n >= 0;
       n = tree_.nodes[static_cast<std::size_t>(n)].parent)
    if (tree_.nodes[static_cast<std::size_t>(n)].article >= 0) return tree_.nodes[static_cast<std::size_t>(n)].article;
  return -1;
}

int ListRows::FirstAnswer(int summary) {
  if (!HasAnswers(summary)) return -1;
  const std::int32_t child = tree_.nodes[static_cast<std::size_t>(nodeOf_[static_cast<std::size_t>(summary)])].firstChild;
  return NodeArticleTop(child);
}

int ListRows::NextUnreadThread(int summary, bool forward, const std::function<bool(int)>& unread) {
  EnsureTree();
  const auto roots = static_cast<std::int32_t>(tree_.roots.size());
  // For a summary without a node the search begins outside the roots, so that the first step lands
  // on the first thread, or on the last when going back.
  std::int32_t place = forward ? -1 : roots;
  const std::int32_t root = RootOf(summary);
  if (root >= 0) place = rootOrder_[static_cast<std::size_t>(root)];
  // Steps before it looks, so the summary's own thread is skipped, and stops at either end without
  // wrapping round. Within a thread the search runs from the top in both directions.
  for (place += forward ? 1 : -1; place >= 0 && place < roots; place += forward ? 1 : -1) {
    int found = -1;
    WalkFrom(tree_, tree_.roots[static_cast<std::size_t>(place)], 0, [&](std::int32_t n, int) {
      if (found >= 0) return false;
      const std::int32_t a = tree_.nodes[static_cast<std::size_t>(n)].article;
      if (a >= 0 && unread(a)) found = a;
      return found < 0;
    });
    if (found >= 0) return found;
  }
  return -1;
}

std::string TreeLine(std::string_view line, int titleFormat, int depth, int folded, bool answers) {
  constexpr int kDeepest = 24;
  // Where the subject starts: after the number in format 1, else after the
  // last tab (the read mark's, or the author's and the count's).
  std::size_t at = line.rfind('\t');
  at = at == std::string_view::npos ? 0 : at + 1;
  // For "N\t12 Tea" the tab puts the start at 2 and the blank moves it to 5; with depth 2 and 3
  // folded the line becomes "N\t12 ", four blanks, "[+3] Tea".
  if (titleFormat == 1) {
    const std::size_t blank = line.find(' ', at);
    if (blank != std::string_view::npos) at = blank + 1;
  }
  std::string out(line.substr(0, at));
  // Beyond 24 levels the indent stays at 48 blanks, so deep answers keep their subject near; a
  // negative depth gives none.
  out.append(2 * static_cast<std::size_t>(std::clamp(depth, 0, kDeepest)), ' ');
  if (folded > 0)
    out += "[+" + std::to_string(folded) + "] ";
  else if (answers)
    out += "[-] ";
  out += line.substr(at);
  return out;
}
