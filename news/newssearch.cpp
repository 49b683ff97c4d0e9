/*
 * Searches the header cache for the words typed, over the subscribed groups, and words the outcome
 * for the status line. A second lookup turns an article number back into its place in the current
 * list.
 */
#include "news/newssearch.h"

#include "text/textsearch.h"
#include "news/session.h"

NewsSearchResult SearchCachedNews(NntpSession& session, std::string_view line) {
  NewsSearchResult result;
  // Both early returns leave the hits empty and put the reason in the status.
  if (SearchWords(line).empty()) {
    result.status = "Type the words to search for";
    return result;
  }
  if (!session.headerCache || !session.headerCache->IsOpen()) {
    result.status = "No header cache (cache-limit 0): nothing to search";
    return result;
  }
  std::vector<std::string> groups;
  groups.reserve(session.subscribedGroups.Count());
  for (std::size_t i = 0; i < session.subscribedGroups.Count(); ++i)
    groups.push_back(session.subscribedGroups.At(i)->name);
  bool more = false;
  // Search sets more when it stopped before the last match, so n is then a lower bound.
  result.hits = session.headerCache->Search(NntpHostText(), groups, line, &more);
  const std::size_t n = result.hits.size();
  if (more)
    result.status = "More than " + std::to_string(n) + " found: the first " + std::to_string(n) + " are listed";
  else if (n == 0)
    result.status = "Not found in the cached articles";
  else
    result.status = std::to_string(n) + (n == 1 ? " article found" : " articles found");
  return result;
}

// Returns the index among the summaries held, which differs from the row on screen once threads or
// a filter rearrange the list.
int ListedIndexOf(const NntpSession& session, std::int32_t number) {
  for (std::size_t i = 0; i < session.summaries.Count(); ++i)
    if (session.summaries.At(i).number == number) return static_cast<int>(i);
  return -1;
}
