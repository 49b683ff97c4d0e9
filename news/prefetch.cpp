// Reading ahead: the next article of the list is asked for while the user
// reads the one on show, so going on to it costs no round trip.
#include <algorithm>
#include <string>

#include "base/settings.h"
#include "base/shortstring.h"
#include "net/lineconnection.h"
#include "news/session.h"

namespace {

// An article read ahead that is not wanted is read through and dropped
// before the next command. Only articles this short are asked for ahead, so
// that the reading never holds up the user's next command for long; a
// server that sends more than it said is cut off at kPrefetchBytesMax (the
// connection is abandoned and the next command opens a new one).
constexpr long long kPrefetchLinesMax = 5000;
constexpr std::size_t kPrefetchBytesMax = 4 * 1024 * 1024;

void DropArticleReply(LineConnection& connection) {
  std::string reply = ReadReply(connection);
  if (ReplyCode(reply) != 220) return;  // refused, or the line lost: nothing follows
  std::string piece;
  bool complete = true;
  std::size_t bytes = 0;
  for (;;) {
    const bool lineStart = complete;
    if (!ReadDataPiece(connection, piece, complete)) return;
    if (lineStart && complete && piece == ".") return;
    bytes += piece.size() + 2;
    if (bytes > std::min(kPrefetchBytesMax, ServerLimits.article)) {
      connection.Abandon("", false);
      return;
    }
  }
}

}  // namespace

int NntpSession::PrefetchTarget(int index) {
  const int next = index + 1;
  if (!prefetchArticles || !Settings.batching || !currentGroup || next < 1 ||
      static_cast<std::size_t>(next) >= summaries.Count() || IsSummaryRead(next))
    return -1;
  const std::int32_t lines = summaries.At(static_cast<std::size_t>(next)).lines;
  if (lines < 0 || lines > kPrefetchLinesMax) return -1;
  return next;
}

bool NntpSession::PrefetchAfter(int index) {
  const int next = PrefetchTarget(index);
  if (next < 0 || connection.Abandoned() || !connection.IsConnected() || connection.HasOwedReply())
    return false;
  const std::int32_t number = summaries.At(static_cast<std::size_t>(next)).number;
  const std::string command = "ARTICLE " + DecimalText(number);
  DebugLog(command);
  if (!connection.WriteLine(command)) return false;
  prefetchedNumber_ = number;
  connection.SetOwedReply([this] {
    prefetchedNumber_ = 0;
    DropArticleReply(connection);
  });
  return true;
}

bool NntpSession::TakePrefetched(std::int32_t number) {
  if (!connection.HasOwedReply() || prefetchedNumber_ != number || number == 0) return false;
  connection.TakeOwedReply();
  prefetchedNumber_ = 0;
  return true;
}
