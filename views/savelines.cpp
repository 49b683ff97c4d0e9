#include "views/savelines.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/safefile.h"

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
    if (text.size() >= 65536) {
      ok = ok && WriteAll(fd, text);
      text.clear();
    }
  }
  ok = ok && WriteAll(fd, text);
  if (::close(fd) != 0) ok = false;
  return ok;
}
