// The search of cached news (File, "Search news..."): every subscribed
// group's cached lines and kept articles in the header cache, and the way
// back from a result to its article in the article list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "news/headercache.h"

class NntpSession;

struct NewsSearchResult {
  std::vector<CachedHit> hits;
  std::string status;  // for the line under the results
};

// The hits of `line` among the subscribed groups (in their order) of the
// session's server, with the status text: how many were found, that only
// the first ones are listed, or why nothing could be searched.
NewsSearchResult SearchCachedNews(NntpSession& session, std::string_view line);

// The line of the article list holding article `number` of the current
// group, or -1 when it is not listed.
int ListedIndexOf(const NntpSession& session, std::int32_t number);
