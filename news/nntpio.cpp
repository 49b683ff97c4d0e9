#include "news/nntpio.h"

#include "base/shortstring.h"
#include "net/lineconnection.h"

bool ReadNntpLine(LineConnection& connection, std::string& line, bool& end, std::size_t maximum) {
  end = false;
  line.clear();
  std::string piece;
  bool complete = false;
  bool first = true;
  do {
    if (!ReadDataPiece(connection, piece, complete)) return false;
    if (first) {
      if (UnstuffDataLine(piece) && complete) {
        end = true;
        return true;
      }
      first = false;
    }
    if (line.size() < maximum) line.append(piece, 0, maximum - line.size());
  } while (!complete);
  return true;
}

bool SkipToDot(LineConnection& connection) {
  std::string line;
  bool end = false;
  for (std::size_t lines = 0; ReadNntpLine(connection, line, end); ++lines) {
    if (end) return true;
    if (lines >= ServerLimits.skippedLines) {
      connection.Abandon("a reply of more than " + DecimalText(static_cast<long long>(ServerLimits.skippedLines)) +
                             " lines",
                         true, true);
      return false;
    }
  }
  return false;
}
