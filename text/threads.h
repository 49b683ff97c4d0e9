// Threads of articles or messages by their References: each one under the
// article it answers, placeholders for answered articles that are not in
// the list, and only articles whose chain is lost joined by subject.
//
// The build reads Message-ID, References (In-Reply-To when References is
// empty), the subject and the date of each entry, and costs O(n log n): the
// Message-IDs go into one hash table, every chain is linked once, and only
// the sibling lists are sorted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One entry to thread. The texts are only looked at during BuildThreads.
struct ThreadArticle {
  std::string_view messageId;   // "<id@host>"
  std::string_view references;  // the References header's value, ids in order
  std::string_view inReplyTo;   // used when references holds no id
  std::string_view subject;
  std::int64_t date = 0;        // sort key of siblings (DateToSeconds)
};

// The forest. Node indexes are into `nodes`; `article` is the entry's
// index in the input, or -1 for a placeholder: an article that was
// answered but is not in the list, kept as the common root of its answers.
struct ThreadTree {
  struct Node {
    std::int32_t article = -1;
    std::int32_t parent = -1;
    std::int32_t firstChild = -1;
    std::int32_t nextSibling = -1;
    std::int32_t articles = 0;  // entries in this subtree, this one included
  };
  std::vector<Node> nodes;
  std::vector<std::int32_t> roots;  // in date order

  // Walks the forest depth first in display order: each node with its depth
  // (roots are 0). A visitor returning false skips the node's subtree (a
  // folded thread).
  void Walk(const std::function<bool(std::int32_t node, int depth)>& visit) const;
  // The node of each input entry (-1 for none), for finding an article's
  // place in the tree.
  std::vector<std::int32_t> NodeOfArticle(std::size_t count) const;
};

// Chains longer than this are cut: a deeper article starts a thread of its
// own (bounds the work a hostile References chain can cause).
constexpr int kMaxThreadDepth = 4096;

ThreadTree BuildThreads(const std::vector<ThreadArticle>& articles);

// The subject without its answer prefixes ("Re:", "RE: ", "Re[2]:",
// "Re^3:") and outer blanks: the key orphans are joined by.
std::string_view ThreadSubject(std::string_view subject);

// The References ids an article list keeps of a long chain, in at most
// `maxBytes`: the first (where the thread starts) and the last ones (the
// article answered and its nearest forebears), separated by one blank. A
// chain that fits is kept whole; text outside "<...>" is dropped.
std::string ThreadReferencesKept(std::string_view references, std::size_t maxBytes);

// The hash an article list keeps of a Message-ID ("<...>", blanks around it
// allowed): 64 bits, never 0 (0 for an empty id).
std::uint64_t ThreadIdHash(std::string_view id);
// The hashes of a References value's ids kept in at most `most` slots: the
// first id and the last `most` - 1 (all of them when they fit); `count`
// receives how many.
void ThreadReferenceHashes(std::string_view references, std::uint64_t* out, std::size_t& count, std::size_t most);
// The id text a hash stands for in BuildThreads ("<" 16 hex digits ">").
void ThreadIdText(std::uint64_t hash, char (&text)[18]);
