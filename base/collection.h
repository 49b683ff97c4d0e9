// Growable lists that hold at most 16380 entries (group lists and article
// lists: a million; the display lines of a message: as many as 64 MB holds).
// An insertion into a full list, or one for which no memory can be had,
// leaves the list unchanged and sets `overflow`, which the caller reads and
// clears after each insertion. Indexing outside the list is a programming
// error: it is reported and ends the program.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

constexpr std::size_t kCollectionLimit = 16380;
// The lists of all groups and of the subscribed groups: a full server lists
// well over 100,000 groups.
constexpr std::size_t kGroupListLimit = 1000000;
// The article list of one group: binary groups keep millions of articles.
constexpr std::size_t kSummaryLimit = 1000000;
// The display lines of one message: every line of the largest reply a
// server may send (64 MB; a line takes at least its CR LF), with room for
// the header lines.
constexpr std::size_t kTextLineLimit = (std::size_t(64) << 20) / 2 + 16384;

[[noreturn]] void CollectionRangeError(long long index);

template <class T, std::size_t Limit = kCollectionLimit>
class Collection {
 public:
  static constexpr std::size_t kLimit = Limit;
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  bool Full() const { return items_.size() >= Limit; }

  T& At(std::size_t index) {
    if (index >= items_.size()) CollectionRangeError(static_cast<long long>(index));
    return items_[index];
  }
  const T& At(std::size_t index) const {
    if (index >= items_.size()) CollectionRangeError(static_cast<long long>(index));
    return items_[index];
  }
  T& operator[](std::size_t index) { return At(index); }
  const T& operator[](std::size_t index) const { return At(index); }

  // Inserts before `index` (Count() appends). False, with `overflow` set,
  // when the list is full.
  bool Insert(std::size_t index, T value) {
    if (Full()) {
      overflow = true;
      return false;
    }
    if (index > items_.size()) CollectionRangeError(static_cast<long long>(index));
    try {
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    } catch (const std::bad_alloc&) {
      // The list is as it was (its entries move without throwing).
      overflow = true;
      return false;
    }
    return true;
  }
  bool Append(T value) { return Insert(items_.size(), std::move(value)); }

  void RemoveAt(std::size_t index) {
    if (index >= items_.size()) CollectionRangeError(static_cast<long long>(index));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  void Clear() {
    items_.clear();
    overflow = false;
  }

  // Reads and clears the overflow flag.
  bool TakeOverflow() { return std::exchange(overflow, false); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<T>& Items() { return items_; }
  const std::vector<T>& Items() const { return items_; }

  bool overflow = false;

 private:
  std::vector<T> items_;
};
