#include "text/threads.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/shortstring.h"

namespace {

constexpr std::int32_t kNone = -1;

// A Message-ID seen in the list or named by a References header.
struct Container {
  std::string_view id;
  std::int32_t article = kNone;
  std::int32_t parent = kNone;
};

// Message-ID -> container, open addressing. The keys are views into the
// caller's texts.
class IdTable {
 public:
  explicit IdTable(std::vector<Container>& containers) : containers_(containers) { Grow(1024); }

  // The container of `id`, made when the id is new.
  std::int32_t Get(std::string_view id) {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    std::size_t slot = hash & mask_;
    while (slots_[slot] != kNone) {
      if (containers_[static_cast<std::size_t>(slots_[slot])].id == id) return slots_[slot];
      slot = (slot + 1) & mask_;
    }
    const auto index = static_cast<std::int32_t>(containers_.size());
    containers_.push_back(Container{id});
    slots_[slot] = index;
    if (++used_ * 2 > slots_.size()) Grow(slots_.size() * 2);
    return index;
  }

 private:
  void Grow(std::size_t size) {
    slots_.assign(size, kNone);
    mask_ = size - 1;
    for (std::size_t i = 0; i < containers_.size(); ++i) {
      if (containers_[i].id.empty()) continue;
      std::size_t slot = std::hash<std::string_view>{}(containers_[i].id) & mask_;
      while (slots_[slot] != kNone) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<std::int32_t>(i);
    }
  }

  std::vector<Container>& containers_;
  std::vector<std::int32_t> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// Calls take(id) for each "<...>" of a header value, in order.
template <typename Take>
void ForEachId(std::string_view text, Take take) {
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    // The next angle bracket, a byte at a time (find_first_of looks each
    // byte up in the set: far slower on the long References of a scan).
    std::size_t end = at + 1;
    while (end < text.size() && text[end] != '<' && text[end] != '>') ++end;
    if (end == text.size()) return;
    if (text[end] == '<') {  // "<a <b>": the id starts at the second one
      at = end;
      continue;
    }
    if (end > at + 1) take(text.substr(at, end - at + 1));
    at = end + 1;
  }
}

// True when linking `child` under `parent` would make a loop, or a chain
// deeper than the limit.
bool WouldLoop(const std::vector<Container>& c, std::int32_t child, std::int32_t parent) {
  int steps = 0;
  for (std::int32_t at = parent; at != kNone; at = c[static_cast<std::size_t>(at)].parent) {
    if (at == child || ++steps > kMaxThreadDepth) return true;
  }
  return false;
}

// Length of one answer prefix at the start of `s` ("Re:", "Re[2]:",
// "Re^2:"), 0 when there is none.
std::size_t AnswerPrefix(std::string_view s) {
  if (s.size() < 3 || (s[0] != 'R' && s[0] != 'r') || (s[1] != 'E' && s[1] != 'e')) return 0;
  std::size_t at = 2;
  if (at < s.size() && (s[at] == '[' || s[at] == '^')) {
    const char close = s[at] == '[' ? ']' : ':';
    ++at;
    const std::size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return 0;
    if (close == ']') {
      if (at >= s.size() || s[at] != ']') return 0;
      ++at;
    }
  }
  if (at >= s.size() || s[at] != ':') return 0;
  return at + 1;
}

}  // namespace

std::string_view ThreadSubject(std::string_view subject) {
  subject = TrimBlanksView(subject);
  while (std::size_t n = AnswerPrefix(subject)) subject = TrimBlanksView(subject.substr(n));
  return subject;
}

namespace {

// The steps of BuildThreads on one list.
class Threader {
 public:
  explicit Threader(const std::vector<ThreadArticle>& articles) : articles_(articles), ids_(containers_) {
    containers_.reserve(articles.size() * 2);
  }

  ThreadTree Build() {
    LinkChains();
    MakeNodes();
    DropLonePlaceholders();
    JoinOrphansBySubject();
    return Finish();
  }

 private:
  using Node = ThreadTree::Node;

  // Every entry into its container; every References chain linked.
  void LinkChains() {
    std::vector<std::int32_t> own(articles_.size());
    for (std::size_t i = 0; i < articles_.size(); ++i) {
      std::int32_t c = kNone;
      std::string_view id;
      ForEachId(articles_[i].messageId, [&](std::string_view found) {
        if (id.empty()) id = found;
      });
      if (!id.empty()) c = ids_.Get(id);
      // No id, or one already taken (a duplicate): an entry of its own.
      if (c == kNone || containers_[static_cast<std::size_t>(c)].article != kNone) {
        c = static_cast<std::int32_t>(containers_.size());
        containers_.push_back(Container{});
      }
      containers_[static_cast<std::size_t>(c)].article = static_cast<std::int32_t>(i);
      own[i] = c;
    }
    for (std::size_t i = 0; i < articles_.size(); ++i) {
      const std::int32_t c = own[i];
      std::int32_t previous = kNone;
      auto link = [&](std::string_view id) {
        const std::int32_t r = ids_.Get(id);
        Container& rc = containers_[static_cast<std::size_t>(r)];
        if (previous != kNone && rc.parent == kNone && !WouldLoop(containers_, r, previous)) rc.parent = previous;
        previous = r;
      };
      ForEachId(articles_[i].references, link);
      if (previous == kNone) {
        bool first = true;
        ForEachId(articles_[i].inReplyTo, [&](std::string_view id) {
          if (first) link(id);
          first = false;
        });
      }
      // The entry's own References name its parent, whatever others said.
      if (previous != kNone && !WouldLoop(containers_, c, previous)) containers_[static_cast<std::size_t>(c)].parent = previous;
    }
  }

  // The output nodes: one per entry, placeholders only at the top (an
  // answered article that is missing inside a chain is passed over).
  void MakeNodes() {
    const std::size_t n = containers_.size();
    std::vector<std::int32_t> first(n, kNone), next(n, kNone);
    for (std::size_t i = n; i-- > 0;) {
      const std::int32_t p = containers_[i].parent;
      if (p == kNone) continue;
      next[i] = first[static_cast<std::size_t>(p)];
      first[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(i);
    }
    nodes_.reserve(articles_.size() + articles_.size() / 4);
    std::vector<std::pair<std::int32_t, std::int32_t>> stack;  // container, output parent
    for (std::size_t i = 0; i < n; ++i) {
      if (containers_[i].parent != kNone) continue;
      stack.emplace_back(static_cast<std::int32_t>(i), kNone);
      while (!stack.empty()) {
        const auto [c, outParent] = stack.back();
        stack.pop_back();
        const Container& container = containers_[static_cast<std::size_t>(c)];
        std::int32_t under = outParent;
        if (container.article != kNone || outParent == kNone) {
          under = static_cast<std::int32_t>(nodes_.size());
          nodes_.push_back(Node{container.article, outParent});
        }
        for (std::int32_t child = first[static_cast<std::size_t>(c)]; child != kNone;
             child = next[static_cast<std::size_t>(child)])
          stack.emplace_back(child, under);
      }
    }
    containers_.clear();
    containers_.shrink_to_fit();
  }

  // A top placeholder with no answers goes; with one, that answer is the top.
  void DropLonePlaceholders() {
    std::vector<std::int32_t> children(nodes_.size(), 0), onlyChild(nodes_.size(), kNone);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const std::int32_t p = nodes_[i].parent;
      if (p == kNone) continue;
      ++children[static_cast<std::size_t>(p)];
      onlyChild[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(i);
    }
    dead_.assign(nodes_.size(), false);
    forward_.assign(nodes_.size(), kNone);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].article != kNone || nodes_[i].parent != kNone || children[i] > 1) continue;
      dead_[i] = true;
      if (children[i] == 1) nodes_[static_cast<std::size_t>(onlyChild[i])].parent = kNone;
    }
  }

  // Threads whose chain is lost meet by subject: an answer goes under the
  // article with the same subject without "Re:", equals share a placeholder.
  void JoinOrphansBySubject() {
    std::vector<std::int32_t> anyChild(nodes_.size(), kNone);
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (!dead_[i] && nodes_[i].parent != kNone) anyChild[static_cast<std::size_t>(nodes_[i].parent)] = static_cast<std::int32_t>(i);
    auto subjectOf = [&](std::size_t node) -> std::string_view {
      std::int32_t a = nodes_[node].article;
      if (a == kNone && anyChild[node] != kNone) a = nodes_[static_cast<std::size_t>(anyChild[node])].article;
      return a == kNone ? std::string_view{} : articles_[static_cast<std::size_t>(a)].subject;
    };
    struct Choice {
      std::int32_t node;
      bool placeholder;
      bool answer;
    };
    std::unordered_map<std::string_view, Choice> chosen;
    chosen.reserve(nodes_.size() / 2 + 1);
    std::vector<std::int32_t> roots;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (dead_[i] || nodes_[i].parent != kNone) continue;
      roots.push_back(static_cast<std::int32_t>(i));
      const std::string_view subject = subjectOf(i);
      const std::string_view key = ThreadSubject(subject);
      if (key.empty()) continue;
      const Choice mine{static_cast<std::int32_t>(i), nodes_[i].article == kNone, key.size() != TrimBlanksView(subject).size()};
      auto [it, fresh] = chosen.try_emplace(key, mine);
      if (fresh) continue;
      Choice& held = it->second;
      if ((mine.placeholder && !held.placeholder) || (!held.placeholder && held.answer && !mine.answer)) held = mine;
    }
    for (const std::int32_t r : roots) {
      const std::size_t ri = static_cast<std::size_t>(r);
      const std::string_view subject = subjectOf(ri);
      const std::string_view key = ThreadSubject(subject);
      if (key.empty()) continue;
      Choice& held = chosen.find(key)->second;
      if (held.node == r) continue;
      const bool placeholder = nodes_[ri].article == kNone;
      const bool answer = key.size() != TrimBlanksView(subject).size();
      if (held.placeholder && placeholder) {
        // Its answers move to the held placeholder when the tree is finished.
        forward_[ri] = held.node;
        dead_[ri] = true;
      } else if (held.placeholder || (!held.answer && answer)) {
        nodes_[ri].parent = held.node;
      } else {
        const auto top = static_cast<std::int32_t>(nodes_.size());
        nodes_.push_back(Node{kNone, kNone});
        dead_.push_back(false);
        forward_.push_back(kNone);
        nodes_[static_cast<std::size_t>(held.node)].parent = top;
        nodes_[ri].parent = top;
        held = Choice{top, true, false};
      }
    }
  }

  // Drops the dead nodes, links siblings in date order, counts subtrees.
  ThreadTree Finish() {
    ThreadTree tree;
    std::vector<std::int32_t> renumber(nodes_.size(), kNone);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (dead_[i]) continue;
      renumber[i] = static_cast<std::int32_t>(tree.nodes.size());
      std::int32_t parent = nodes_[i].parent;
      if (parent != kNone && forward_[static_cast<std::size_t>(parent)] != kNone)
        parent = forward_[static_cast<std::size_t>(parent)];
      tree.nodes.push_back(Node{nodes_[i].article, parent});
    }
    nodes_.clear();
    for (Node& node : tree.nodes)
      if (node.parent != kNone) node.parent = renumber[static_cast<std::size_t>(node.parent)];
    // A placeholder sorts by its earliest answer.
    std::vector<std::int64_t> date(tree.nodes.size(), INT64_MAX);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i)
      if (tree.nodes[i].article != kNone) date[i] = articles_[static_cast<std::size_t>(tree.nodes[i].article)].date;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      const std::int32_t p = tree.nodes[i].parent;
      if (p != kNone && tree.nodes[static_cast<std::size_t>(p)].article == kNone)
        date[static_cast<std::size_t>(p)] = std::min(date[static_cast<std::size_t>(p)], date[i]);
    }
    std::vector<std::int32_t> order(tree.nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    auto articleOf = [&](std::int32_t n) { return tree.nodes[static_cast<std::size_t>(n)].article; };
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      const std::int32_t pa = tree.nodes[static_cast<std::size_t>(a)].parent, pb = tree.nodes[static_cast<std::size_t>(b)].parent;
      if (pa != pb) return pa < pb;
      const std::int64_t da = date[static_cast<std::size_t>(a)], db = date[static_cast<std::size_t>(b)];
      if (da != db) return da < db;
      return articleOf(a) != articleOf(b) ? articleOf(a) < articleOf(b) : a < b;
    });
    for (std::size_t k = order.size(); k-- > 0;) {
      Node& node = tree.nodes[static_cast<std::size_t>(order[k])];
      if (node.parent == kNone) continue;
      Node& parent = tree.nodes[static_cast<std::size_t>(node.parent)];
      node.nextSibling = parent.firstChild;
      parent.firstChild = order[k];
    }
    for (const std::int32_t n : order)
      if (tree.nodes[static_cast<std::size_t>(n)].parent == kNone) tree.roots.push_back(n);
    // Subtree counts, children before parents.
    std::vector<std::int32_t> post;
    post.reserve(tree.nodes.size());
    tree.Walk([&](std::int32_t n, int) {
      post.push_back(n);
      return true;
    });
    for (std::size_t k = post.size(); k-- > 0;) {
      Node& node = tree.nodes[static_cast<std::size_t>(post[k])];
      node.articles += node.article != kNone ? 1 : 0;
      if (node.parent != kNone) tree.nodes[static_cast<std::size_t>(node.parent)].articles += node.articles;
    }
    return tree;
  }

  const std::vector<ThreadArticle>& articles_;
  std::vector<Container> containers_;
  IdTable ids_;
  std::vector<Node> nodes_;
  std::vector<bool> dead_;
  std::vector<std::int32_t> forward_;  // a merged placeholder -> the one that took its answers
};

}  // namespace

ThreadTree BuildThreads(const std::vector<ThreadArticle>& articles) { return Threader(articles).Build(); }

void ThreadTree::Walk(const std::function<bool(std::int32_t node, int depth)>& visit) const {
  for (const std::int32_t root : roots) {
    std::int32_t n = root;
    int depth = 0;
    for (;;) {
      const Node& node = nodes[static_cast<std::size_t>(n)];
      if (visit(n, depth) && node.firstChild != kNone) {
        n = node.firstChild;
        ++depth;
        continue;
      }
      while (n != root && nodes[static_cast<std::size_t>(n)].nextSibling == kNone) {
        n = nodes[static_cast<std::size_t>(n)].parent;
        --depth;
      }
      if (n == root) break;
      n = nodes[static_cast<std::size_t>(n)].nextSibling;
    }
  }
}

std::vector<std::int32_t> ThreadTree::NodeOfArticle(std::size_t count) const {
  std::vector<std::int32_t> at(count, kNone);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::int32_t a = nodes[i].article;
    if (a >= 0 && static_cast<std::size_t>(a) < count) at[static_cast<std::size_t>(a)] = static_cast<std::int32_t>(i);
  }
  return at;
}

std::string ThreadReferencesKept(std::string_view references, std::size_t maxBytes) {
  std::vector<std::string_view> ids;
  ForEachId(references, [&](std::string_view id) { ids.push_back(id); });
  std::size_t total = 0;
  for (std::string_view id : ids) total += id.size() + 1;
  std::string kept;
  if (ids.empty()) return kept;
  if (total <= maxBytes + 1) {
    for (std::string_view id : ids) {
      if (!kept.empty()) kept += ' ';
      kept += id;
    }
    return kept;
  }
  // The first id (the thread's start) and as many of the last as fit.
  if (ids.front().size() > maxBytes) return kept;
  std::size_t budget = maxBytes - ids.front().size();
  std::size_t from = ids.size();
  while (from > 1 && ids[from - 1].size() + 1 <= budget) {
    budget -= ids[from - 1].size() + 1;
    --from;
  }
  kept = ids.front();
  for (std::size_t i = from; i < ids.size(); ++i) {
    kept += ' ';
    kept += ids[i];
  }
  return kept;
}

std::uint64_t ThreadIdHash(std::string_view id) {
  id = TrimBlanksView(id);
  if (id.empty()) return 0;
  // Eight bytes a step, each step mixed by a multiply and a shift; the
  // length goes in, so ids that differ by trailing zero bytes differ.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0xCBF29CE484222325ull ^ (id.size() * kMul);
  std::size_t at = 0;
  for (; at + 8 <= id.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, id.data() + at, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = at; i < id.size(); ++i) tail |= std::uint64_t(static_cast<unsigned char>(id[i])) << (8 * (i - at));
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h ? h : 1;
}

void ThreadReferenceHashes(std::string_view references, std::uint64_t* out, std::size_t& count, std::size_t most) {
  count = 0;
  if (most == 0) return;
  // The first in slot 0, the last ones round the other slots.
  std::size_t seen = 0;
  ForEachId(references, [&](std::string_view id) {
    const std::uint64_t h = ThreadIdHash(id);
    if (seen == 0)
      out[0] = h;
    else if (most > 1)
      out[1 + (seen - 1) % (most - 1)] = h;
    ++seen;
  });
  if (seen <= most || most == 1) {
    count = std::min(seen, most);
    return;
  }
  // Put the ring of the last ones in order after the first.
  std::vector<std::uint64_t> last(out + 1, out + most);
  const std::size_t start = (seen - 1) % (most - 1);  // the oldest kept
  for (std::size_t i = 0; i < most - 1; ++i) out[1 + i] = last[(start + i) % (most - 1)];
  count = most;
}

void ThreadIdText(std::uint64_t hash, char (&text)[18]) {
  static const char kHex[] = "0123456789abcdef";
  text[0] = '<';
  for (int i = 0; i < 16; ++i) text[1 + i] = kHex[(hash >> (60 - 4 * i)) & 0xF];
  text[17] = '>';
}
