/*
 * Keeps an ascending list of the item indexes whose folded key contains the folded text, and maps
 * rows to items through it. Reset starts over for a new list of items, SetText filters, and
 * ItemRemoved keeps keys, list and count in step with the store. With no text active the list is
 * empty and rows are checked against the count alone.
 */
#include "mail/itemfilter.h"

#include <algorithm>

#include "mail/folderfile.h"
#include "text/casefold.h"

namespace {

// Sender and subject in one key, kept apart by a byte neither holds (and no
// folded text does), so a text never matches across the two.
constexpr char kApart = '\n';

}  // namespace

void ItemFilter::Keys(const Collection<FolderItem>& items) {
  // Equal counts are taken to mean that the keys still fit, so a reordered list has to come
  // through Reset, which drops them.
  if (keys_.size() == items.Count()) return;
  keys_.assign(items.Count(), std::string());
  std::string from, subject;
  for (std::size_t i = 0; i < items.Count(); ++i) {
    CaseFoldInto(std::string_view(items[i].from), from);
    CaseFoldInto(std::string_view(items[i].subject), subject);
    keys_[i].reserve(from.size() + subject.size() + 1);
    keys_[i] = from;
    keys_[i] += kApart;
    keys_[i] += subject;
  }
}

void ItemFilter::Reset(const Collection<FolderItem>& items) {
  keys_.clear();
  count_ = static_cast<int>(items.Count());
  // Copied because text_ is cleared next; with folded_ empty too, SetText cannot narrow from rows
  // of the old list.
  const std::string text = text_;
  text_.clear();
  folded_.clear();
  shown_.clear();
  SetText(text, items);
}

void ItemFilter::SetText(std::string_view text, const Collection<FolderItem>& items) {
  count_ = static_cast<int>(items.Count());
  std::string folded = CaseFolded(text);
  // A line break could never be typed into the line, nor be in a key.
  folded.erase(std::remove(folded.begin(), folded.end(), kApart), folded.end());
  // What contains the longer text also contains its prefix: from "ab" to "abc" the rows shown are
  // enough, from "ab" to "b" every key is tested.
  const bool narrowing = Active() && folded.find(folded_) == 0 && keys_.size() == items.Count();
  text_ = std::string(text);
  if (folded.empty()) {
    folded_.clear();
    shown_.clear();
    return;
  }
  Keys(items);
  std::vector<int> rows;
  if (narrowing) {
    for (int item : shown_)
      if (keys_[static_cast<std::size_t>(item)].find(folded) != std::string::npos) rows.push_back(item);
  } else {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i].find(folded) != std::string::npos) rows.push_back(static_cast<int>(i));
  }
  folded_ = std::move(folded);
  shown_ = std::move(rows);
}

int ItemFilter::Rows() const { return Active() ? static_cast<int>(shown_.size()) : count_; }

int ItemFilter::ItemOfRow(int row) const {
  if (row < 0 || row >= Rows()) return -1;
  return Active() ? shown_[static_cast<std::size_t>(row)] : row;
}

int ItemFilter::RowOfItem(int item) const {
  if (!Active()) return item >= 0 && item < count_ ? item : -1;
  const auto at = std::lower_bound(shown_.begin(), shown_.end(), item);
  return at != shown_.end() && *at == item ? static_cast<int>(at - shown_.begin()) : -1;
}

std::vector<int> ItemFilter::ItemsOfRows(const std::vector<int>& rows) const {
  std::vector<int> items;
  for (int row : rows) {
    const int item = ItemOfRow(row);
    if (item >= 0) items.push_back(item);
  }
  return items;
}

void ItemFilter::ItemRemoved(int item) {
  if (item < 0 || item >= count_) return;
  --count_;
  if (item < static_cast<int>(keys_.size())) keys_.erase(keys_.begin() + item);
  if (!Active()) return;
  const auto at = std::lower_bound(shown_.begin(), shown_.end(), item);
  // With 2, 5 and 9 shown, removing 5 leaves 2 and 8; removing 4, which has no row, gives 2, 4 and
  // 8.
  auto rest = at != shown_.end() && *at == item ? shown_.erase(at) : at;
  for (; rest != shown_.end(); ++rest) --*rest;
}

void ItemFilter::Clear() {
  // The folded text stays, so a filter in force remains active with no rows until Reset applies it
  // again.
  count_ = 0;
  shown_.clear();
  keys_.clear();
}
