// The newsgroup store: every group the reader knows, the subscriptions and
// the read state of each group, with the read-state file "NEWS.INI" and the
// group-list file "NEWS.GRP".
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/collection.h"

class TextReader;

// The widest range a "NEWS.INI" line holds: b - a of a range a-b. The reader
// refuses wider ones, so the writer splits a longer run of unread numbers.
constexpr std::int32_t kRangeSpanMax = 32000;
// Blocks of the unread set kept free when a mark passes over many numbers.
constexpr std::int64_t kPassOverReserve = 256;

// 256 articles: block number (article number div 256) and one bit per
// article (bit n mod 256).
struct ReadBlock {
  std::int32_t number = 0;
  std::array<std::uint64_t, 4> bits{};
  bool Empty() const { return (bits[0] | bits[1] | bits[2] | bits[3]) == 0; }
};

class ReadState {
 public:
  std::int32_t readTo = 0;
  Collection<ReadBlock> unreadSet;  // sorted by block number, no empty blocks

  // Adds n to the unread set. When the set is full the number is dropped,
  // "Memory low - unable to complete operation" is reported and the result
  // is false.
  bool Add(std::int32_t n);
  // Adds every number from `first` to `last`, a block at a time. When the
  // set fills up the rest is dropped, the message above is reported once and
  // the result is false; `addedTo` then tells the last number recorded
  // (first - 1 when none).
  bool AddRange(std::int32_t first, std::int32_t last, std::int32_t* addedTo = nullptr);
  // True when marking n (above the read-to mark) can record every number
  // passed over as unread and still leave kPassOverReserve blocks free.
  bool CanPassOver(std::int32_t n) const;
  void Remove(std::int32_t n);
  bool Contains(std::int32_t n) const;
  bool Empty() const { return unreadSet.Empty(); }
  std::int32_t Lowest() const;   // only when not Empty()
  std::int32_t Highest() const;  // only when not Empty()
  void RemoveLowest();
  // Removes every member below n (whole blocks at once).
  void RemoveBelow(std::int64_t n);
  void ClearSet() { unreadSet.Clear(); }
  // Calls `run(first, last)` for each run of consecutive unread numbers,
  // lowest first.
  void ForEachRun(const std::function<void(std::int32_t, std::int32_t)>& run) const;
  // Number of unread numbers in the set.
  std::int64_t CountSet() const;
  // Number of unread numbers in the set from `first` to `last`.
  std::int64_t CountSetBetween(std::int64_t first, std::int64_t last) const;

 private:
  // Index of the first block whose number is not below `block`.
  std::size_t LowerBound(std::int32_t block) const;
};

struct NewsGroup {
  NewsGroup() = default;
  explicit NewsGroup(std::string groupName, bool isSubscribed = false)
      : name(std::move(groupName)), subscribed(isSubscribed) {}

  std::string name;
  bool subscribed = false;
  bool isNew = false;
  std::unique_ptr<ReadState> readState;

  // The read state, created (read-to 0, empty set) when missing.
  ReadState& State();
  // Marks article n read or unread; numbers passed over when the read-to
  // mark moves up become explicitly unread. When they would not fit in the
  // unread set (CanPassOver), nothing changes.
  void MarkArticle(std::int32_t n, bool read);
  bool IsRead(std::int32_t n);

  // The article numbers the server gave for the group in its last GROUP
  // reply (count, first, last), for the unread count; never stored.
  struct ServerRange {
    std::int64_t count = 0, first = 0, last = 0;
    bool known = false;
  };
  ServerRange server;
  // Unread articles on the server: the numbers from `first` to `last` not
  // read, at most the server's count. -1 while no GROUP reply is known.
  std::int64_t UnreadCount() const;
};

// Sorted by name in byte order, no duplicates, at most kGroupListLimit
// entries. An owning list deletes its records.
class GroupList {
 public:
  explicit GroupList(bool owns) : owns_(owns) {}
  ~GroupList();
  GroupList(const GroupList&) = delete;
  GroupList& operator=(const GroupList&) = delete;

  std::size_t Count() const { return items_.Count(); }
  NewsGroup* At(std::size_t index) const { return items_.At(index); }
  // True when found; `index` is the position of the name or where it belongs.
  bool Search(std::string_view name, std::size_t& index) const;
  NewsGroup* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;  // -1 when absent
  // Inserts at the sorted place. False when the name is present (nothing
  // changes) or the list is full (`overflow` set). The list takes the
  // record only when the result is true.
  bool Insert(NewsGroup* group);
  // Removes the entry; an owning list deletes it.
  void RemoveAt(std::size_t index);
  // Empties the list (an owning list deletes its records).
  void Clear();
  bool TakeOverflow() { return items_.TakeOverflow(); }
  bool overflow() const { return items_.overflow; }
  // Entries that still fit before the list is full.
  std::size_t Room() const { return kLimit - std::min(kLimit, items_.Count()); }
  static constexpr std::size_t kLimit = kGroupListLimit;

  // Removes every entry `drop` answers true for, in one pass; an owning
  // list deletes them. `removed` is called with each before it goes.
  void RemoveIf(const std::function<bool(const NewsGroup&)>& drop,
                const std::function<void(NewsGroup*)>& removed = {});

 private:
  friend class GroupGatherer;
  bool owns_;
  Collection<NewsGroup*, kGroupListLimit> items_;
};

// Gathers the new groups of a long list (LIST, NEWGROUPS, "NEWS.GRP") and
// merges them into a GroupList at the end. A full list arrives in no
// particular order: inserting 100,000 names one by one would move the list
// once per name. The gathered names are sorted as they come, in runs merged
// along the way, so that little is left to do after the last one.
class GroupGatherer {
 public:
  // `batch`: how many names are gathered before they are sorted into a run.
  explicit GroupGatherer(GroupList& list, std::size_t batch = kBatch);
  static constexpr std::size_t kBatch = 2048;
  ~GroupGatherer();  // disposes of the records not merged
  GroupGatherer(const GroupGatherer&) = delete;
  GroupGatherer& operator=(const GroupGatherer&) = delete;

  // True when the name is in the list or was taken before.
  bool Knows(std::string_view name) const;
  // Takes a record whose name is not known (Knows). False when the list
  // would be full or no memory can be had: the record is then disposed of.
  bool Take(NewsGroup* group);
  // Merges what was taken into the list, in name order. The number of
  // groups added; when no memory can be had for the merge, nothing is added
  // and the result is -1.
  long long Finish();
  std::size_t Taken() const { return taken_; }

 private:
  void Seal();  // sorts the open batch into a run, merges runs of like size
  static void MergeRuns(std::vector<NewsGroup*>& older, std::vector<NewsGroup*>& newer,
                        std::vector<NewsGroup*>& out);
  void Remember(NewsGroup* group);

  GroupList& list_;
  std::size_t room_;
  std::size_t batchSize_;
  std::size_t taken_ = 0;
  std::vector<NewsGroup*> batch_;                 // not yet sorted
  std::vector<std::vector<NewsGroup*>> runs_;     // sorted, longest first
  struct Slot {
    std::size_t hash = 0;
    const NewsGroup* group = nullptr;
  };
  std::vector<Slot> slots_;  // the names taken, open addressing
};

// One read-state line: name, optional Y/N word, read-to and unread ranges.
// `pieceSource` hands out the line in pieces (false at the end of the line
// or on an error); the parser keeps a working text of a few hundred bytes so
// a line of any length is read without cutting a token. `defaultSubscribed`
// is the subscription of a line without the Y/N word.
std::unique_ptr<NewsGroup> ParseReadStateLine(
    const std::function<bool(std::string& piece, bool& complete)>& pieceSource,
    bool defaultSubscribed);
std::unique_ptr<NewsGroup> ParseReadStateText(std::string_view line, bool defaultSubscribed);

// The text of a group's line in "NEWS.INI" (without the line end); empty
// when the group is not written at all.
std::string ReadStateLineText(const NewsGroup& group);
