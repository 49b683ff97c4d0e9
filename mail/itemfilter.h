// The filter line over the mail window's item list: which items of the
// folder on show are listed while the user has typed a text, and the
// mapping between the rows shown and the store's items. An item is listed
// when its sender or its subject contains the text, letter case ignored
// (UTF-8 letters too, text/casefold.h). With no text every item is listed
// and a row is its item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/collection.h"

struct FolderItem;

class ItemFilter {
 public:
  // The items of the folder on show, listed anew (after a scan, a new sort
  // order): the rows follow the text on the new items.
  void Reset(const Collection<FolderItem>& items);
  // A new text: the rows narrow (or widen) to the items that contain it.
  // Typing on (the old text a prefix of the new) looks only at the rows
  // already shown.
  void SetText(std::string_view text, const Collection<FolderItem>& items);
  const std::string& Text() const { return text_; }
  bool Active() const { return !folded_.empty(); }

  int Rows() const;
  // The item of row `row`, -1 outside the rows.
  int ItemOfRow(int row) const;
  // The row of item `item`, -1 when it is not shown.
  int RowOfItem(int item) const;
  // The items of `rows` (ascending rows give ascending items).
  std::vector<int> ItemsOfRows(const std::vector<int>& rows) const;
  // Item `item` was taken out of the store's list (the later ones moved up
  // by one): its row goes, if it had one.
  void ItemRemoved(int item);
  // The items shown, in row order.
  const std::vector<int>& Shown() const { return shown_; }
  // The folder's items were emptied; the text stays for the next folder.
  void Clear();

 private:
  void Keys(const Collection<FolderItem>& items);

  std::string text_, folded_;
  int count_ = 0;                // items of the folder when not active
  std::vector<int> shown_;       // when active: the item of each row
  std::vector<std::string> keys_;  // sender and subject folded, by item (made on first use)
};
