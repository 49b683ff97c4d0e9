/*
 * Joins the pieces of a data line until it is complete, so after a successful read the connection
 * stands at the start of the next line.
 */
#include "news/nntpio.h"

#include "net/lineconnection.h"

bool ReadNntpLine(LineConnection& connection, std::string& line, bool& end, std::size_t maximum) {
  end = false;
  line.clear();
  std::string piece;
  bool complete = false;
  bool first = true;
  do {
    if (!ReadDataPiece(connection, piece, complete)) return false;
    // Only the start of a line can be the terminator or carry a stuffed dot, as in "..x", which
    // becomes ".x"; dots in later pieces are text.
    if (first) {
      if (complete && piece == ".") {
        end = true;
        return true;
      }
      if (piece.size() >= 2 && piece[0] == '.' && piece[1] == '.') piece.erase(0, 1);
      first = false;
    }
    // Reading goes on past `maximum`, only the storing stops.
    if (line.size() < maximum) line.append(piece, 0, maximum - line.size());
  } while (!complete);
  return true;
}

bool SkipToDot(LineConnection& connection) {
  std::string line;
  bool end = false;
  while (ReadNntpLine(connection, line, end))
    if (end) return true;
  return false;
}
