/*
 * Writes display lines to a file the user picks; SaveLinesCommand asks for the name, remembers it
 * in Settings and shows a box when WriteDisplayLines returns false.
 */
#include "views/savelines.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/choosefile.h"
#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/shortstring.h"

bool WriteDisplayLines(const std::string& path, const std::vector<std::string>& lines, bool append) {
  if (path.empty()) return false;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  std::string text;
  bool ok = true;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
    // Lines are gathered into chunks of at least 64 KiB to keep the number of writes low. After a
    // failed write ok stays false, and later chunks are dropped unwritten.
    if (text.size() >= 65536) {
      ok = ok && WriteAll(fd, text);
      text.clear();
    }
  }
  ok = ok && WriteAll(fd, text);
  // Some file systems report a write error only at close, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  return ok;
}

void SaveLinesCommand(const std::vector<std::string>& lines, bool append) {
  std::string file = Settings.saveFilename;
  std::string pattern = Settings.savePath;
  // Appending extends the file chosen: no question whether to replace it.
  if (!ChooseFile(file, pattern, FileFilter{"All Files", "*.*"}, false, !append)) return;
  Settings.saveFilename = Cut(file);
  Settings.savePath = Cut(pattern);
  if (WriteDisplayLines(file, lines, append)) return;
  if (append)
    Notice("Append article", "Error appending to file", Icon::None);
  else
    Notice("Save article", "Error saving to file", Icon::None);
}
