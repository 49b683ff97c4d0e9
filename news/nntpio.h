// Reading the data lines of NNTP multi-line replies for the news client.
#pragma once

#include <string>

class LineConnection;

// One data line: the first `maximum` bytes of it (the rest of a longer line
// is read and dropped, never taken for a new line), dot-unstuffed. `end` is
// set for the terminating ".". False when the read failed.
bool ReadNntpLine(LineConnection& connection, std::string& line, bool& end,
                  std::size_t maximum = 255);
// Reads and drops data lines through the terminating ".". False when a read
// failed first, or when more than ServerLimits.skippedLines came (the
// connection is then abandoned).
bool SkipToDot(LineConnection& connection);
