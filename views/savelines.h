// Writing the display lines of an article or mail item to a file the user
// chose: the save command rewrites the file, the append command extends it.
#pragma once

#include <string>
#include <vector>

// One line per display line, each ended by LF. False when the file cannot
// be opened, written or closed.
bool WriteDisplayLines(const std::string& path, const std::vector<std::string>& lines, bool append);
