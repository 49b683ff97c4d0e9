/*
 * Feeds the selected articles to an extraction, one item at a time. An item index leads through
 * items_ to a summary index, and that to the article number the session streams. Both indexes are
 * checked on each use, so a selection that no longer fits the summaries yields an empty subject or
 * a skipped item.
 */
#include "news/extract.h"

#include "news/session.h"

NewsExtractItems::NewsExtractItems(NntpSession& session, std::vector<int> summaryIndexes, bool rot13)
    : session_(session), items_(std::move(summaryIndexes)), rot13_(rot13) {}

int NewsExtractItems::ItemCount() { return static_cast<int>(items_.size()); }

bool ExtractableOffline(NntpSession& session, const std::vector<int>& summaryIndexes) {
  if (summaryIndexes.empty()) return false;
  // One article without a kept copy, or one index out of range, refuses the whole selection.
  for (int index : summaryIndexes) {
    if (index < 0 || static_cast<std::size_t>(index) >= session.summaries.Count()) return false;
    if (!session.HasKeptArticle(session.summaries.At(static_cast<std::size_t>(index)).number)) return false;
  }
  return true;
}

std::string NewsExtractItems::ItemSubject(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return {};
  const int summary = items_[static_cast<std::size_t>(index)];
  if (summary < 0 || static_cast<std::size_t>(summary) >= session_.summaries.Count()) return {};
  return std::string(session_.summaries.At(static_cast<std::size_t>(summary)).Subject());
}

ExtractItemSource::Read NewsExtractItems::ReadItem(int index, const std::function<void(std::string_view)>& line) {
  if (Cancelled()) return Read::Cancelled;
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return Read::Skipped;
  const int summary = items_[static_cast<std::size_t>(index)];
  if (summary < 0 || static_cast<std::size_t>(summary) >= session_.summaries.Count()) return Read::Skipped;
  const std::int32_t number = session_.summaries.At(static_cast<std::size_t>(summary)).number;
  // Tells a failure after some lines were passed on (Incomplete) from one before the first line
  // (Skipped).
  bool any = false;
  const bool whole = session_.StreamArticle(number, rot13_, [&](std::string_view l) {
    any = true;
    line(l);
  });
  if (!whole) return any ? Read::Incomplete : Read::Skipped;
  session_.MarkWithXref(summary, true);
  // Gets the summary index, not the item index, and may be unset.
  if (markedRead) markedRead(summary);
  return Read::Done;
}
