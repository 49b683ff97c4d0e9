/*
 * Tracks which article numbers of each group are unread, keeps the groups in a list sorted by
 * name, and converts one group's state to and from a line of text. Unread numbers sit in 256-bit
 * blocks sorted by block number, beside a read-to mark above which UnreadCount takes everything as
 * unread. Marking an article beyond the mark first records the skipped numbers as unread, then
 * moves the mark. Bulk additions go through a gatherer, which collects sorted runs and merges them
 * into the list in its final step, so the list stays unchanged until then.
 */
#include "news/store.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <functional>
#include <iterator>
#include <new>

#include "base/shortstring.h"
#include "base/hooks.h"

namespace {

// Adding 1 before negating keeps the most negative 32-bit value from overflowing. -1 and -256 both
// give block -1, while -257 gives -2.
std::int32_t BlockOf(std::int32_t n) {
  // Floor division, so negative numbers get their own blocks.
  return n >= 0 ? n / 256 : -((-(n + 1)) / 256) - 1;
}
// The result is 0 to 255 for negative numbers too: -1 is in block -1, which starts at -256, so its
// bit is 255.
int BitOf(std::int32_t n) { return static_cast<int>(n - BlockOf(n) * 256); }

// Gives -1 for a block with no bits. Lowest() adds the result to the block's start unchecked,
// which works because removals drop a block as soon as it is empty.
int LowestBit(const ReadBlock& b) {
  for (int w = 0; w < 4; ++w)
    if (b.bits[w]) return w * 64 + std::countr_zero(b.bits[w]);
  return -1;
}
int HighestBit(const ReadBlock& b) {
  for (int w = 3; w >= 0; --w)
    if (b.bits[w]) return w * 64 + 63 - std::countl_zero(b.bits[w]);
  return -1;
}

}  // namespace

// ------------------------------------------------------------ ReadState

std::size_t ReadState::LowerBound(std::int32_t block) const {
  const auto& items = unreadSet.Items();
  // Binary search needs unreadSet sorted by block number. The result is the block's index if
  // present, otherwise the index where inserting it keeps the order, so callers must compare the
  // number before using the entry.
  auto it = std::lower_bound(items.begin(), items.end(), block,
                             [](const ReadBlock& b, std::int32_t v) { return b.number < v; });
  return static_cast<std::size_t>(it - items.begin());
}

// Setting a bit in an existing block needs no room, so that path succeeds even when the set is
// full. A new block can be refused, and then n is not recorded.
bool ReadState::Add(std::int32_t n) {
  std::int32_t block = BlockOf(n);
  int bit = BitOf(n);
  std::size_t i = LowerBound(block);
  auto& items = unreadSet.Items();
  if (i < items.size() && items[i].number == block) {
    items[i].bits[bit / 64] |= std::uint64_t(1) << (bit % 64);
    return true;
  }
  ReadBlock fresh;
  fresh.number = block;
  fresh.bits[bit / 64] = std::uint64_t(1) << (bit % 64);
  if (!unreadSet.Insert(i, fresh)) {
    unreadSet.TakeOverflow();
    ReportError("Memory low - unable to complete operation");
    return false;
  }
  return true;
}

// Adds first to last inclusive, one block at a time, merging with bits already there. An empty
// range succeeds. On failure the blocks added so far stay, and addedTo tells the caller how far
// the range is complete.
bool ReadState::AddRange(std::int32_t first, std::int32_t last, std::int32_t* addedTo) {
  if (addedTo) *addedTo = last;
  if (first > last) return true;
  auto& items = unreadSet.Items();
  // The counter is 64-bit because a range ending at the largest 32-bit number steps one past it
  // before the loop ends.
  std::int64_t n = first;
  while (n <= last) {
    std::int32_t block = BlockOf(static_cast<std::int32_t>(n));
    std::int64_t blockStart = std::int64_t(block) * 256;
    std::int64_t blockEnd = std::min<std::int64_t>(blockStart + 255, last);
    ReadBlock bits;
    bits.number = block;
    for (std::int64_t k = n; k <= blockEnd;) {
      int bit = static_cast<int>(k - blockStart);
      int word = bit / 64;
      int from = bit % 64;
      int to = static_cast<int>(std::min<std::int64_t>(blockEnd - blockStart, word * 64 + 63)) % 64;
      // Selects bits from to to, inclusive, within one word. A shift by 64 is undefined, so to ==
      // 63 takes the all-ones case. For 250 to 260, block 0 gets bits 58 to 63 of word 3, and
      // block 1 gets bits 0 to 4 of word 0.
      std::uint64_t mask = (to == 63 ? ~std::uint64_t(0) : ((std::uint64_t(1) << (to + 1)) - 1)) &
                           ~((std::uint64_t(1) << from) - 1);
      bits.bits[word] |= mask;
      k = blockStart + word * 64 + to + 1;
    }
    std::size_t i = LowerBound(block);
    if (i < items.size() && items[i].number == block) {
      for (int w = 0; w < 4; ++w) items[i].bits[w] |= bits.bits[w];
    } else if (!unreadSet.Insert(i, bits)) {
      unreadSet.TakeOverflow();
      ReportError("Memory low - unable to complete operation");
      // n is still the first number of the refused block's part, so everything up to n - 1 has
      // been recorded.
      if (addedTo) *addedTo = static_cast<std::int32_t>(n - 1);
      return false;
    }
    n = blockEnd + 1;
  }
  return true;
}

// Asks in advance whether moving the mark to n would fit, keeping kPassOverReserve blocks spare.
// It counts every block touched as new, even one already in the set, so it errs towards refusing.
// With readTo 1000 and n 2000, blocks 3 to 7 are touched, which makes 5.
bool ReadState::CanPassOver(std::int32_t n) const {
  if (n <= readTo) return true;
  std::int64_t blocks = std::int64_t(BlockOf(n)) - BlockOf(readTo + 1) + 1;
  std::int64_t room = std::int64_t(kCollectionLimit) - std::int64_t(unreadSet.Count()) - kPassOverReserve;
  return blocks <= room;
}

void ReadState::Remove(std::int32_t n) {
  std::int32_t block = BlockOf(n);
  std::size_t i = LowerBound(block);
  auto& items = unreadSet.Items();
  if (i >= items.size() || items[i].number != block) return;
  int bit = BitOf(n);
  items[i].bits[bit / 64] &= ~(std::uint64_t(1) << (bit % 64));
  // An emptied block must go, because Empty(), Lowest() and Highest() rely on the blocks at both
  // ends holding a member.
  if (items[i].Empty()) unreadSet.RemoveAt(i);
}

bool ReadState::Contains(std::int32_t n) const {
  std::int32_t block = BlockOf(n);
  std::size_t i = LowerBound(block);
  const auto& items = unreadSet.Items();
  if (i >= items.size() || items[i].number != block) return false;
  int bit = BitOf(n);
  return (items[i].bits[bit / 64] >> (bit % 64)) & 1;
}

// The set must not be empty: this reads entry 0 without checking, as Highest() does with the last
// entry.
std::int32_t ReadState::Lowest() const {
  const ReadBlock& b = unreadSet.At(0);
  return b.number * 256 + LowestBit(b);
}

std::int32_t ReadState::Highest() const {
  const ReadBlock& b = unreadSet.At(unreadSet.Count() - 1);
  return b.number * 256 + HighestBit(b);
}

void ReadState::RemoveLowest() {
  if (!Empty()) Remove(Lowest());
}

// Drops members strictly below n and keeps n itself. The early return also ensures that n is above
// some 32-bit member, so after the upper check the casts below lose nothing.
void ReadState::RemoveBelow(std::int64_t n) {
  if (Empty() || n <= Lowest()) return;
  if (n > INT32_MAX) {
    ClearSet();
    return;
  }
  std::int32_t block = BlockOf(static_cast<std::int32_t>(n));
  auto& items = unreadSet.Items();
  std::size_t keep = LowerBound(block);
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep));
  if (!items.empty() && items[0].number == block) {
    // For n = 300 the block is 1 and bits is 44, so 256 to 299 are cleared from word 0 and 300
    // stays.
    int bits = BitOf(static_cast<std::int32_t>(n));  // members below this bit go
    for (int w = 0; w < 4; ++w) {
      int from = w * 64;
      if (bits >= from + 64) items[0].bits[w] = 0;
      else if (bits > from) items[0].bits[w] &= ~((std::uint64_t(1) << (bits - from)) - 1);
    }
    if (items[0].Empty()) unreadSet.RemoveAt(0);
  }
}

// Calls run once for each maximal stretch of consecutive members, in ascending order. Stretches
// are joined across word and block borders: 255 and 256 come out as one run. The callback must not
// change the set, which is being iterated.
void ReadState::ForEachRun(const std::function<void(std::int32_t, std::int32_t)>& run) const {
  bool open = false;
  std::int64_t first = 0, last = 0;
  for (const ReadBlock& b : unreadSet.Items()) {
    for (int w = 0; w < 4; ++w) {
      std::uint64_t word = b.bits[w];
      while (word) {
        int bit = std::countr_zero(word);
        // Clears the lowest set bit, so the loop runs once per member rather than once per bit.
        word &= word - 1;
        std::int64_t n = std::int64_t(b.number) * 256 + w * 64 + bit;
        if (open && n == last + 1) {
          last = n;
        } else {
          if (open) run(std::int32_t(first), std::int32_t(last));
          first = last = n;
          open = true;
        }
      }
    }
  }
  if (open) run(std::int32_t(first), std::int32_t(last));
}

std::int64_t ReadState::CountSet() const {
  std::int64_t count = 0;
  for (const ReadBlock& b : unreadSet.Items())
    for (auto w : b.bits) count += std::popcount(w);
  return count;
}

// Both ends are inclusive. Blocks fully inside are counted by word, and the bit-by-bit test is
// left for blocks that straddle an end. Stopping at the first block past last depends on the
// sorted order.
std::int64_t ReadState::CountSetBetween(std::int64_t first, std::int64_t last) const {
  std::int64_t count = 0;
  if (first > last) return 0;
  for (const ReadBlock& b : unreadSet.Items()) {
    const std::int64_t base = std::int64_t(b.number) * 256;
    if (base + 255 < first) continue;
    if (base > last) break;
    if (base >= first && base + 255 <= last) {
      for (auto w : b.bits) count += std::popcount(w);
      continue;
    }
    for (int bit = 0; bit < 256; ++bit) {
      const std::int64_t n = base + bit;
      if (n >= first && n <= last && ((b.bits[bit / 64] >> (bit % 64)) & 1)) ++count;
    }
  }
  return count;
}

// ------------------------------------------------------------ NewsGroup

ReadState& NewsGroup::State() {
  // Created on first use. Having a state matters later: ReadStateLineText leaves out an
  // unsubscribed group without one, so even a query that comes through here makes the group get a
  // line.
  if (!readState) readState = std::make_unique<ReadState>();
  return *readState;
}

// With readTo 10, marking 15 read adds 11 to 15 to the unread set, moves the mark to 15, then
// removes 15, leaving 11 to 14 unread. For n at or below the mark, its own bit is the one thing
// that changes.
void NewsGroup::MarkArticle(std::int32_t n, bool read) {
  ReadState& s = State();
  if (s.readTo < n && !s.CanPassOver(n)) {
    // The numbers passed over would not fit in the unread set (a cross-post
    // numbered tens of millions above a group never opened). The mark is
    // not made: n stays unread, and nothing passed over counts as read.
    return;
  }
  if (s.readTo < n) {
    // The numbers passed over become unread, a block at a time. When the
    // set is full the mark stops at the last number recorded, so nothing
    // passed over counts as read, and n itself stays unread.
    std::int32_t addedTo = n;
    bool whole = s.AddRange(s.readTo + 1, n, &addedTo);
    s.readTo = addedTo;
    if (!whole) return;
  }
  if (read)
    s.Remove(n);
  else
    s.Add(n);
}

bool NewsGroup::IsRead(std::int32_t n) { return !State().Contains(n); }

// Returns -1 while the server's range is unknown and 0 for an empty group. With first 100, last
// 200, readTo 150 and three set members in 100 to 150, the sum is 50 + 3 = 53. Article numbers can
// have gaps, so the result is capped at the server's count.
std::int64_t NewsGroup::UnreadCount() const {
  if (!server.known) return -1;
  if (server.count <= 0 || server.last < server.first) return 0;
  const std::int64_t readTo = readState ? readState->readTo : 0;
  // Above the read-to mark everything is unread; at or below it, what the
  // unread set holds.
  const std::int64_t above = server.last - std::max(readTo, server.first - 1);
  std::int64_t unread = std::max<std::int64_t>(0, above);
  if (readState) unread += readState->CountSetBetween(server.first, std::min(server.last, readTo));
  return std::min(unread, server.count);
}

// ------------------------------------------------------------ GroupList

GroupList::~GroupList() { Clear(); }

// Sets index even on a miss, to the place where the name would keep the list sorted; Insert
// depends on that.
bool GroupList::Search(std::string_view name, std::size_t& index) const {
  const auto& items = items_.Items();
  auto it = std::lower_bound(items.begin(), items.end(), name,
                             [](const NewsGroup* g, std::string_view v) {
                               return std::string_view(g->name) < v;
                             });
  index = static_cast<std::size_t>(it - items.begin());
  return it != items.end() && (*it)->name == name;
}

NewsGroup* GroupList::Find(std::string_view name) const {
  std::size_t i = 0;
  return Search(name, i) ? items_.Items()[i] : nullptr;
}

int GroupList::IndexOf(std::string_view name) const {
  std::size_t i = 0;
  return Search(name, i) ? static_cast<int>(i) : -1;
}

// False means a duplicate name or a refused insertion. The group is not deleted here in either
// case, so the caller still has to dispose of it.
bool GroupList::Insert(NewsGroup* group) {
  std::size_t i = 0;
  if (Search(group->name, i)) return false;
  return items_.Insert(i, group);
}

// ------------------------------------------------------- GroupGatherer

namespace {

bool NameLess(const NewsGroup* a, const NewsGroup* b) {
  return std::string_view(a->name) < std::string_view(b->name);
}

std::size_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// Room is read once, here, and Take counts against that figure. A batch size of 0 becomes 1.
GroupGatherer::GroupGatherer(GroupList& list, std::size_t batch)
    : list_(list), room_(list.Room()), batchSize_(std::max<std::size_t>(1, batch)) {}

// Deletes the groups that Finish has not handed to the list, so abandoning a gathering, or failing
// in Finish, does not leak them.
GroupGatherer::~GroupGatherer() {
  for (NewsGroup* g : batch_) delete g;
  for (auto& run : runs_)
    for (NewsGroup* g : run) delete g;
}

// Looks in the list and then among the groups gathered so far. Linear probing ends at an empty
// slot, and one exists because Remember keeps the table at most half full. The mask works because
// the table size is a power of two.
bool GroupGatherer::Knows(std::string_view name) const {
  if (list_.Find(name)) return true;
  if (slots_.empty()) return false;
  std::size_t hash = NameHash(name);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.group) return false;
    if (slot.hash == hash && slot.group->name == name) return true;
  }
}

// Does not look for duplicates. The larger table is built aside and swapped in, so running out of
// memory leaves the old one intact. With 512 groups in 1024 slots, the next one makes 513 * 2 =
// 1026, and the table doubles to 2048.
void GroupGatherer::Remember(NewsGroup* group) {
  if ((taken_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> grown(std::max<std::size_t>(1024, slots_.size() * 2));
    std::size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
      if (!slot.group) continue;
      std::size_t i = slot.hash & mask;
      while (grown[i].group) i = (i + 1) & mask;
      grown[i] = slot;
    }
    slots_.swap(grown);
  }
  std::size_t hash = NameHash(group->name);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].group) i = (i + 1) & mask;
  slots_[i] = Slot{hash, group};
}

// Takes ownership whatever the outcome: on false the group has already been deleted, and the
// caller must not touch it. Names are not checked here, so a caller that needs them unique has to
// ask Knows first.
bool GroupGatherer::Take(NewsGroup* group) {
  if (taken_ >= room_) {
    delete group;
    return false;
  }
  try {
    batch_.push_back(group);
  } catch (const std::bad_alloc&) {
    delete group;
    return false;
  }
  try {
    Remember(group);
  } catch (const std::bad_alloc&) {
    // Must come before the delete, or the batch would keep a dangling pointer for the destructor
    // to delete again.
    batch_.pop_back();
    delete group;
    return false;
  }
  ++taken_;
  if (batch_.size() >= batchSize_) {
    try {
      Seal();
    } catch (const std::bad_alloc&) {
      // The records stay in the open batch, merged (or disposed of) at the end.
    }
  }
  return true;
}

void GroupGatherer::MergeRuns(std::vector<NewsGroup*>& older, std::vector<NewsGroup*>& newer,
                              std::vector<NewsGroup*>& out) {
  out.clear();
  // This is the step that can run out of memory. It happens before any pointer is copied, and both
  // inputs are left untouched, so callers can drop the output and still hold every group.
  out.reserve(older.size() + newer.size());
  if (older.empty() || newer.empty() || NameLess(older.back(), newer.front())) {
    // Already in order (a file written sorted): no comparisons.
    out.insert(out.end(), older.begin(), older.end());
    out.insert(out.end(), newer.begin(), newer.end());
  } else if (NameLess(newer.back(), older.front())) {
    out.insert(out.end(), newer.begin(), newer.end());
    out.insert(out.end(), older.begin(), older.end());
  } else {
    std::merge(older.begin(), older.end(), newer.begin(), newer.end(), std::back_inserter(out),
               NameLess);
  }
}

// With batches of 4, run lengths go 4, then 8, then 8 and 4, then 16. If a merge runs out of
// memory, its two runs remain separate and can be merged later.
void GroupGatherer::Seal() {
  if (batch_.empty()) return;
  std::sort(batch_.begin(), batch_.end(), NameLess);
  runs_.push_back(std::move(batch_));  // unchanged when this fails
  batch_ = std::vector<NewsGroup*>();
  // Like a binary counter: a run is merged with the one before it while it
  // is at least as long, so the runs stay few and their merges balanced.
  while (runs_.size() >= 2 && runs_.back().size() >= runs_[runs_.size() - 2].size()) {
    std::vector<NewsGroup*> merged;
    MergeRuns(runs_[runs_.size() - 2], runs_.back(), merged);
    runs_.pop_back();
    runs_.back().swap(merged);
  }
}

// Returns the number of groups added, or -1 when memory runs out. In that case the list is
// unchanged and the groups still belong to the gatherer.
long long GroupGatherer::Finish() {
  std::size_t added = 0;
  try {
    Seal();
    while (runs_.size() >= 2) {
      std::vector<NewsGroup*> merged;
      MergeRuns(runs_[runs_.size() - 2], runs_.back(), merged);
      runs_.pop_back();
      runs_.back().swap(merged);
    }
    if (runs_.empty()) return 0;
    std::vector<NewsGroup*> all;
    MergeRuns(list_.items_.Items(), runs_.back(), all);
    added = runs_.back().size();
    // The swap cannot fail and comes after all allocation, so the list gets either every gathered
    // group or none.
    list_.items_.Items().swap(all);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The list holds these pointers now; leaving them in the runs would make the destructor delete
  // groups still in use.
  runs_.clear();
  slots_.clear();
  taken_ = 0;
  return static_cast<long long>(added);
}

// Compacts in place and keeps the order. The removed callback runs before the delete, so it can
// still read the group. Until the final resize the array can hold pointers to deleted groups, so
// neither callback may search or change the list.
void GroupList::RemoveIf(const std::function<bool(const NewsGroup&)>& drop,
                         const std::function<void(NewsGroup*)>& removed) {
  auto& items = items_.Items();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    NewsGroup* g = items[i];
    if (drop(*g)) {
      if (removed) removed(g);
      if (owns_) delete g;
    } else {
      items[kept++] = g;
    }
  }
  items.resize(kept);
}

void GroupList::RemoveAt(std::size_t index) {
  NewsGroup* g = items_.At(index);
  items_.RemoveAt(index);
  if (owns_) delete g;
}

void GroupList::Clear() {
  if (owns_)
    for (NewsGroup* g : items_.Items()) delete g;
  items_.Clear();
}

// ------------------------------------------------- read-state line format

namespace {

// The working text of one line, refilled from its pieces so that no token
// is cut however long the line is.
class LineCursor {
 public:
  // Keeps a reference to source, which must outlive the cursor. The first piece is fetched right
  // here.
  explicit LineCursor(const std::function<bool(std::string&, bool&)>& source) : source_(source) {
    Refill();
  }
  // Keeps at least 126 bytes ahead when the line has more.
  void Refill() {
    while (!ended_ && text_.size() - pos_ <= 126) {
      if (pos_ > 0) {
        text_.erase(0, pos_);
        pos_ = 0;
      }
      // The consumed front has been erased by now, so the buffer stays small on long lines. The
      // source returns false when nothing is left, or sets complete along with the last piece.
      std::string piece;
      bool complete = false;
      if (!source_(piece, complete)) {
        ended_ = true;
        break;
      }
      text_ += piece;
      if (complete) ended_ = true;
    }
  }
  bool AtEnd() {
    Refill();
    return pos_ >= text_.size();
  }
  char Peek() {
    Refill();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Skip() {
    if (pos_ < text_.size()) ++pos_;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) Skip();
  }
  // Skips blanks on both sides, so the next Peek lands on the following token. At the end of the
  // line the word is empty.
  std::string Word() {
    SkipBlanks();
    std::string word;
    while (!AtEnd() && !IsBlank(Peek())) {
      word += Peek();
      Skip();
    }
    SkipBlanks();
    return word;
  }
  // The lenient number: optional "-", blanks, digits, blanks. Values past
  // the 32-bit range saturate.
  long long Number() {
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      Skip();
    }
    SkipBlanks();
    long long value = 0;
    while (!AtEnd() && IsDigit(Peek())) {
      // Further digits are consumed but no longer added, so the value stays below 10^12. That
      // cannot overflow, yet is large enough to fail the callers' 32-bit checks.
      if (value < 100000000000LL) value = value * 10 + (Peek() - '0');
      Skip();
    }
    SkipBlanks();
    return negative ? -value : value;
  }
  // Drains the rest of the line from the source.
  void Finish() {
    // Without this, a parse that stops early would leave the remaining pieces of this line in the
    // source.
    while (!ended_) {
      pos_ = text_.size();
      Refill();
    }
  }

 private:
  const std::function<bool(std::string&, bool&)>& source_;
  std::string text_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

std::string RangeErrorText(const std::string& name, long long a, long long b, long long readTo) {
  return name + ": error in NEWS.INI (" + DecimalText(a) + "-" + DecimalText(b) +
         ") readto = " + DecimalText(readTo);
}

}  // namespace

// Expects a name, an optional Y or N word, the read-to number, then unread numbers or ranges. In
// "misc.test Y 1000 5 7-9", everything up to 1000 is read except 5, 7, 8 and 9. Bad ranges are
// reported and skipped, and the rest of the line still loads.
std::unique_ptr<NewsGroup> ParseReadStateLine(
    const std::function<bool(std::string& piece, bool& complete)>& pieceSource,
    bool defaultSubscribed) {
  LineCursor cursor(pieceSource);
  auto group = std::make_unique<NewsGroup>();
  group->name = Cut(cursor.Word());
  group->subscribed = defaultSubscribed;
  char c = cursor.Peek();
  if (c == 'N' || c == 'Y') {
    // Any word starting with N or Y is consumed as the flag, but just an exact "Y" subscribes.
    // With no such word the default stands.
    group->subscribed = cursor.Word() == "Y";
  }
  long long readTo = cursor.Number();
  // Outside this range no state is created and any ranges on the line are ignored.
  if (readTo > 0 && readTo <= INT32_MAX) {
    ReadState& state = group->State();
    state.readTo = static_cast<std::int32_t>(readTo);
    while (!cursor.AtEnd()) {
      c = cursor.Peek();
      // Number() consumes nothing at such a character, so without this branch the loop would never
      // advance.
      if (!IsDigit(c) && c != '-') {
        cursor.Word();  // not a number: skipped, so the load goes on
        continue;
      }
      long long a = cursor.Number();
      long long b = a;
      // Number() has skipped trailing blanks, so "7 - 9" is read as a range just like "7-9".
      if (cursor.Peek() == '-') {
        cursor.Skip();
        b = cursor.Number();
      }
      // Numbers below 1 or past the 32-bit range are not article numbers.
      if (a <= 0 || b <= 0 || b > INT32_MAX || b - a > kRangeSpanMax || a - b > kRangeSpanMax || a > b) {
        ReportError(RangeErrorText(group->name, a, b, readTo));
        continue;
      }
      state.AddRange(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
    }
  }
  cursor.Finish();
  return group;
}

// Feeds the line in pieces of up to 128 bytes: 300 bytes arrive as 128, 128 and 44, the last
// marked complete.
std::unique_ptr<NewsGroup> ParseReadStateText(std::string_view line, bool defaultSubscribed) {
  std::size_t pos = 0;
  auto source = [&](std::string& piece, bool& complete) {
    if (pos >= line.size() && pos > 0) return false;
    piece = std::string(line.substr(pos, 128));
    pos += piece.size();
    // An empty line yields one empty, complete piece; moving pos to 1 makes a further call report
    // the end.
    if (line.empty()) pos = 1;
    complete = pos >= line.size();
    return true;
  };
  return ParseReadStateLine(source, defaultSubscribed);
}

// Writes the form that ParseReadStateLine reads. The result is empty for an unsubscribed group
// with no state, as there is nothing to keep. A subscribed group without a state gets its name and
// flag but no numbers, and is read back without a state.
std::string ReadStateLineText(const NewsGroup& group) {
  if (!group.subscribed && !group.readState) return std::string();
  std::string line = group.name;
  line += group.subscribed ? " Y " : " N ";
  if (group.readState) {
    line += DecimalText(group.readState->readTo);
    group.readState->ForEachRun([&](std::int32_t first, std::int32_t last) {
      // A longer run goes out as several ranges, so the reader takes it back.
      for (std::int64_t from = first; from <= last; from += kRangeSpanMax + 1) {
        std::int64_t to = std::min<std::int64_t>(last, from + kRangeSpanMax);
        line += ' ';
        line += DecimalText(from);
        if (to != from) {
          line += '-';
          line += DecimalText(to);
        }
      }
    });
  }
  return line;
}
