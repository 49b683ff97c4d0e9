/*
 * Builds the tab-separated text of a list row, picks an answer's status letter, and moves items by
 * copying first and deleting afterwards.
 */
#include "mail/mailitems.h"

#include "mail/mailstore.h"

std::string ItemLine(char status, std::string_view from, std::string_view subject, std::string_view date,
                     const ColumnFit& fit) {
  std::string line(1, status);
  line += '\t';
  line += fit(from, kItemFromWidth);
  line += '\t';
  line += fit(subject, kItemSubjectWidth);
  line += '\t';
  line += date;
  return line;
}

std::string ItemLine(const FolderItem& item, const ColumnFit& fit) {
  return ItemLine(item.status, item.from, item.subject, item.date, fit);
}

char AnswerStatusLetter(MailKind kind) {
  switch (kind) {
    case MailKind::Reply: return 'A';
    case MailKind::Forward: return 'F';
    case MailKind::Bounce: return 'B';
    case MailKind::New: break;
  }
  return 0;
}

MoveOutcome MoveItems(MailStore& store, const std::vector<int>& selected, const MailFolder& target,
                      const std::function<void(int index)>& deleted) {
  MoveOutcome outcome;
  for (int index : selected) {
    if (!store.MoveItem(index, target)) {
      outcome.failed = true;
      break;
    }
    ++outcome.moved;
  }
  // Nothing is deleted until the copying has ended, and going downwards keeps the lower indexes
  // valid. With 2, 5 and 7 selected and the copy of 7 failing, moved is 2, so 5 and then 2 are
  // deleted.
  for (std::size_t k = outcome.moved; k-- > 0;) {
    const int index = selected[k];
    store.DeleteItem(index);
    if (deleted) deleted(index);
  }
  return outcome;
}
