#include "news/readingkeys.h"

#include <algorithm>

int FindUnreadLine(const ReadingList& list, int from, int step) {
  if (step == 0 || !list.unread) return -1;
  step = step > 0 ? 1 : -1;
  from = std::clamp(from, -1, std::max(list.count, 0));
  for (int i = from + step; i >= 0 && i < list.count; i += step)
    if (list.unread(i)) return i;
  return -1;
}

ReadingStep SpaceStep(const ReadingList& list, bool viewing, bool atEnd, int selected) {
  if (viewing && !atEnd) return {ReadingStep::kPage, -1};
  // In the list the selected line itself when it is still unread; in the
  // viewer the one after the article read.
  const int from = viewing ? selected : (selected < 0 ? -1 : selected - 1);
  const int next = FindUnreadLine(list, from, 1);
  if (next >= 0) return {ReadingStep::kOpen, next};
  return {ReadingStep::kNextGroup, -1};
}

ReadingStep UnreadStep(const ReadingList& list, int selected, int step) {
  const int found = FindUnreadLine(list, selected, step);
  if (found < 0) return {ReadingStep::kNone, -1};
  return {ReadingStep::kOpen, found};
}
