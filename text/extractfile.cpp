#include "text/extractfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/shortstring.h"
#include "text/utf8.h"

namespace {

// Characters that change how a name reads without being seen: the
// bidirectional embeddings, overrides and isolates, zero-width spaces,
// joiners and marks, the word joiner, the byte order mark, the Mongolian
// vowel separator, the Arabic letter mark and the soft hyphen.
bool IsInvisible(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF || cp == 0x180E || cp == 0x061C || cp == 0x00AD;
}

// The longest prefix of `text` of at most `limit` bytes that ends between
// UTF-8 characters.
std::string CutBetweenCharacters(const std::string& text, std::size_t limit) {
  return std::string(Utf8Prefix(text, limit));
}

}  // namespace

CleanedName CleanOutputName(std::string_view nameText) {
  CleanedName result;
  // Invisible characters first, so no check below is fooled by them. Taking
  // one out can join the bytes around it into another ("\xE2" before and
  // "\x81\xA8" after one): the pass is made again until none is left.
  std::string visible(nameText);
  for (bool removed = true; removed;) {
    removed = false;
    std::string kept;
    kept.reserve(visible.size());
    for (std::size_t i = 0; i < visible.size();) {
      char32_t cp = 0;
      std::size_t len = Utf8CharAt(visible, i, cp);
      if (len > 1 && IsInvisible(cp))
        removed = true;
      else
        kept.append(visible, i, len);
      i += len;
    }
    if (removed) result.invisibleRemoved = true;
    visible = std::move(kept);
  }
  std::string_view t = visible;
  while (!t.empty() && (t.back() == '\r' || IsBlank(t.back()))) t.remove_suffix(1);
  std::size_t last = t.find_last_of("/\\:");
  if (last != std::string_view::npos) t = t.substr(last + 1);
  t = TrimLeadingBlanks(t);
  if (t.empty() || t == "." || t == "..") return CleanedName{};
  for (char c : t)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return CleanedName{};
  std::string name(t);
  if (name[0] == '.') {
    name.insert(0, "_");
    result.dotReplaced = true;
  }
  result.name = CutBetweenCharacters(name, NAME_MAX);
  return result;
}

std::string SafeOutputName(std::string_view nameText) { return CleanOutputName(nameText).name; }

std::string NumberedName(const std::string& name, int n) {
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  std::string ext = name.substr(dot);
  if (ext.size() > 32) {  // no extension worth keeping: number the end
    dot = name.size();
    ext.clear();
  }
  const std::string suffix = "-" + std::to_string(n) + ext;
  return CutBetweenCharacters(name.substr(0, dot), NAME_MAX - suffix.size()) + suffix;
}

NewExtractFile CreateExtractFile(const std::string& directory, const CleanedName& name) {
  NewExtractFile file;
  if (name.name.empty()) return file;
  // Numbers up to this many; a directory holding them all is no place to
  // extract into.
  constexpr int kMaxNumber = 9999;
  std::string chosen = name.name;
  for (int n = 2;; ++n) {
    const std::string path = directory + chosen;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0644) != 0) {
        ::close(fd);
        return file;
      }
      file.fd = fd;
      file.path = path;
      break;
    }
    if (errno != EEXIST && errno != ELOOP && errno != EISDIR) return file;
    if (n > kMaxNumber) return file;
    chosen = NumberedName(name.name, n);
  }
  std::string why;
  auto add = [&why](const std::string& text) { why += (why.empty() ? "" : ", ") + text; };
  if (name.invisibleRemoved) add("invisible characters removed");
  if (name.dotReplaced) add("sent as \"" + name.name.substr(1) + "\"");
  if (chosen != name.name) add("\"" + name.name + "\" exists");
  file.note = why;
  return file;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, long long offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}
