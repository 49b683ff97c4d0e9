// Writing the display lines of an article or mail item to a file the user
// chose: the save command rewrites the file, the append command extends it.
#pragma once

#include <string>
#include <vector>

// One line per display line, each ended by LF. False when the file cannot
// be opened, written or closed.
bool WriteDisplayLines(const std::string& path, const std::vector<std::string>& lines, bool append);

// The save (kCmdSave) and append (kCmdAppend) commands of the news and mail windows for
// the display lines on show: the save-file dialog ("All Files", "*.*")
// starting from "save-filename" and "save-path", both then set from the
// choice; the lines written; a failure box ("Error saving to file" /
// "Error appending to file").
void SaveLinesCommand(const std::vector<std::string>& lines, bool append);
