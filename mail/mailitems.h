// The rules of the mail window's item list that do not need a display: the
// line an item shows, moving items to another folder, and the status letter
// an answer writes into the message it answers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/replies.h"

class MailStore;
struct FolderItem;
struct MailFolder;

// Widths of the "from" and "subject" columns of an item line, in dialog units.
inline constexpr int kItemFromWidth = 100;
inline constexpr int kItemSubjectWidth = 160;

// Cuts a text to what fits in a column `widthUnits` wide (the window
// measures with its font).
using ColumnFit = std::function<std::string(std::string_view text, int widthUnits)>;

// The line of the item list: the status letter, then from, subject and date,
// separated by tabs; from and subject cut to their columns by `fit`.
std::string ItemLine(char status, std::string_view from, std::string_view subject, std::string_view date,
                     const ColumnFit& fit);
std::string ItemLine(const FolderItem& item, const ColumnFit& fit);

// The letter an answer of `kind` writes into the status line of the message
// it answers once it has been sent or queued: A for a reply, F for a
// forward, B for a bounce; 0 (nothing written) for a new message.
char AnswerStatusLetter(MailKind kind);

// Moving items `selected` (indexes of the folder on show, in ascending
// order) to `target`: each is copied in turn, stopping at the first copy
// that fails; then the items copied, and only those, are deleted from the
// folder, the highest index first, and `deleted` is told each index.
struct MoveOutcome {
  std::size_t moved = 0;
  bool failed = false;
};
MoveOutcome MoveItems(MailStore& store, const std::vector<int>& selected, const MailFolder& target,
                      const std::function<void(int index)>& deleted);
