// The scan's use of the header cache: the cached lines into the article
// list, what the server listed into the cache, and what it no longer has
// out of it.
#include <algorithm>
#include <ctime>

#include "base/shortstring.h"
#include "net/lineconnection.h"
#include "news/headercache.h"
#include "news/nntpio.h"
#include "news/session.h"

namespace {

std::int32_t Clamp32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void NntpSession::ListCachedLine(const CachedHeader& header) {
  ReadState& s = currentGroup->State();
  const bool wanted = Wanted(header.number);
  if (!wanted && !showRead) return;
  auto summary = std::make_unique<ArticleSummary>();
  summary->number = header.number;
  summary->SetTexts(header.subject, header.date, header.messageId, header.references);
  summary->author = header.author;
  summary->lines = LinesCount(header.lines);
  const bool scoredRead = ScoreScanned(*summary, header.sender, header.xref, header.messageId, header.references);
  if (!summaries.Insert(std::move(summary))) {
    summaries.TakeOverflow();
    return;
  }
  if (wanted && header.number > s.readTo && !scoredRead) s.Add(header.number);
  if (wanted && scoredRead) s.Remove(header.number);
}

bool NntpSession::ListFromCache(long long first, long long last, long long& start) {
  if (!headerCache || !headerCache->IsOpen() || !overviewSupported || !currentGroup) return false;
  const std::string server = NntpHostText();
  const std::string& group = currentGroup->name;
  headerCache->Expire(server, group, Clamp32(first), Clamp32(last));
  CachedRange range = headerCache->Covered(server, group);
  const long long low = std::max(first, 1LL);
  if (range.Empty() || range.lo > low) {
    // Not cached yet (or the server's numbers went down): the whole group
    // is scanned once, the read articles too, so the cache covers it.
    start = low;
    return true;
  }
  headerCache->ForEach(server, group, [&](const CachedHeader& h) { ListCachedLine(h); });
  start = std::int64_t{range.hi} + 1;
  return true;
}

void NntpSession::FlushCacheBatch(std::int32_t hi) {
  constexpr std::size_t kBatch = 5000;
  if (cacheBatch_->size() < kBatch || hi < cacheFrom_) return;
  headerCache->Store(NntpHostText(), currentGroup->name, *cacheBatch_, {Clamp32(cacheFrom_), hi});
  cacheBatch_->clear();
  cacheFrom_ = std::int64_t{hi} + 1;
}

void NntpSession::StoreInCache(long long scannedFrom, std::int32_t planned, long long count, long long first,
                               long long last) {
  const std::string server = NntpHostText();
  const std::string& group = currentGroup->name;
  if (planned >= scannedFrom && cacheBatch_)
    headerCache->Store(server, group, *cacheBatch_, {Clamp32(scannedFrom), planned});
  // The server holds fewer articles than the cache lists, or the check is
  // due: the numbers it has are asked for (a few bytes an article) and
  // what was cancelled leaves the cache and the list.
  const bool fewer = count < headerCache->Count(server, group);
  if (!headerCache->CheckDue(server, group, static_cast<std::int64_t>(std::time(nullptr))) && !fewer) return;
  CachedRange range = headerCache->Covered(server, group);
  range.lo = std::max(range.lo, Clamp32(first));
  range.hi = std::min(range.hi, Clamp32(last));
  if (range.Empty()) return;
  std::string reply = Command(connection, "LISTGROUP " + group + " " + DecimalText(range.lo) + "-" +
                                              DecimalText(range.hi));
  if (ReplyCode(reply) != 211) return;
  std::vector<std::int32_t> present;
  const std::size_t bound = 2 * (static_cast<std::size_t>(range.hi) - range.lo + 1) + 1000;
  for (;;) {
    std::string line;
    bool end = false;
    if (!ReadNntpLine(connection, line, end) || end) {
      if (!end) return;  // cut off: nothing is dropped on a partial list
      break;
    }
    if (present.size() >= bound) {
      connection.Abandon("an article list of more lines than the group holds", true, true);
      return;
    }
    long long n = 0;
    std::string_view word = TrimLeadingBlanks(line);
    if (ParseWholeNumber(TakeWord(word), n) && n >= range.lo && n <= range.hi)
      present.push_back(static_cast<std::int32_t>(n));
  }
  std::sort(present.begin(), present.end());
  headerCache->KeepOnly(server, group, range, present);
  for (std::size_t i = summaries.Count(); i-- > 0;) {
    std::int32_t n = summaries.At(i).number;
    if (n >= range.lo && n <= range.hi && !std::binary_search(present.begin(), present.end(), n))
      summaries.Take(i);
  }
}

bool NntpSession::ListCached() {
  DisposeSummaries();
  articleText.Clear();
  if (!headerCache || !headerCache->IsOpen() || !currentGroup) return false;
  LoadScoreRules();
  const std::string server = NntpHostText();
  if (headerCache->Covered(server, currentGroup->name).Empty()) return false;
  headerCache->ForEach(server, currentGroup->name, [&](const CachedHeader& h) { ListCachedLine(h); });
  return true;
}
