// The selected articles of the article list as the items of an extraction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "text/uudecode.h"

class NntpSession;

// Each article is read whole with StreamArticle (its header lines as
// received, its body rot 13 when asked), never through the display lines,
// so an article longer than they hold extracts whole too. An article is
// marked read in its group and through its Xref once it came whole; the
// article text the viewer shows is left alone.
// Whether every one of the summaries has a kept copy in the header cache,
// so they can be extracted without the server.
bool ExtractableOffline(NntpSession& session, const std::vector<int>& summaryIndexes);

class NewsExtractItems : public ExtractItemSource {
 public:
  // `summaryIndexes`: indexes into session.summaries, in list order.
  NewsExtractItems(NntpSession& session, std::vector<int> summaryIndexes, bool rot13);

  int ItemCount() override;
  std::string ItemSubject(int index) override;
  Read ReadItem(int index, const std::function<void(std::string_view)>& line) override;

  // Told the summary index of each article marked read (to redraw its line).
  std::function<void(int summaryIndex)> markedRead;

 private:
  NntpSession& session_;
  std::vector<int> items_;
  bool rot13_;
};
