#include "news/readingkeys.h"

#include "news/session.h"

int FindUnreadSummary(NntpSession& session, int from, int step) {
  if (!session.currentGroup || step == 0) return -1;
  const int count = static_cast<int>(session.summaries.Count());
  step = step > 0 ? 1 : -1;
  if (from < -1) from = -1;
  if (from > count) from = count;
  for (int i = from + step; i >= 0 && i < count; i += step)
    if (!session.IsSummaryRead(i)) return i;
  return -1;
}

ReadingStep SpaceStep(NntpSession& session, bool viewing, bool atEnd, int selected) {
  if (viewing && !atEnd) return {ReadingStep::kPage, -1};
  int next = -1;
  if (viewing) {
    next = FindUnreadSummary(session, session.currentSummaryIndex, 1);
  } else {
    // The selected line itself when it is still unread.
    next = FindUnreadSummary(session, selected < 0 ? -1 : selected - 1, 1);
  }
  if (next >= 0) return {ReadingStep::kOpen, next};
  return {ReadingStep::kNextGroup, -1};
}

ReadingStep UnreadStep(NntpSession& session, int current, int step) {
  const int found = FindUnreadSummary(session, current, step);
  if (found < 0) return {ReadingStep::kNone, -1};
  return {ReadingStep::kOpen, found};
}
