/*
 * Allows a file to be opened only when two separate answers agree: the type libmagic reads from
 * the bytes and the extension in the name. MayOpenWithDesktop checks the file mode, gets the type,
 * finds its row in kKinds and looks for the extension in that row's list. A failure on the way
 * yields an empty type, no row or false, and so a refusal.
 */
#include "text/opencheck.h"

#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/shortstring.h"

namespace {

struct Kind {
  const char* typePrefix;  // "image/" or a whole type
  const char* const* extensions;
};

const char* const kPdf[] = {"pdf", nullptr};
const char* const kImage[] = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "webp", "tif", "tiff", "avif", "heic", nullptr};
const char* const kAudio[] = {"mp3", "ogg", "oga", "opus", "flac", "wav", "m4a", "aac", "mka", "wma", "mid", "midi",
                              nullptr};
const char* const kVideo[] = {"mp4", "m4v", "mkv", "webm", "avi", "mov", "mpg", "mpeg", "ogv", "wmv", "flv", "3gp",
                              nullptr};
const char* const kText[] = {"txt", "text", "log", "nfo", "diz", "asc", nullptr};

const Kind kKinds[] = {
    {"application/pdf", kPdf}, {"image/", kImage}, {"audio/", kAudio}, {"video/", kVideo}, {"text/plain", kText},
    // Ogg as libmagic names it for some streams.
    {"application/ogg", kAudio},
};

const Kind* KindOf(std::string_view type) {
  // Must come before the loop, where the "image/" prefix would accept it.
  if (type == "image/svg+xml") return nullptr;
  for (const Kind& kind : kKinds) {
    std::string_view prefix = kind.typePrefix;
    // A prefix ending in '/' takes a whole family, others must match exactly: "text/html" is not
    // "text/plain".
    if (prefix.back() == '/' ? StartsWith(type, prefix) : type == prefix) return &kind;
  }
  return nullptr;
}

}  // namespace

std::string DetectedContentType(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  magic_t cookie = ::magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_TAR | MAGIC_ERROR);
  std::string type;
  if (cookie && ::magic_load(cookie, nullptr) == 0) {
    const char* t = ::magic_descriptor(cookie, fd);
    // The text belongs to the cookie, so it is copied before magic_close.
    if (t) type = t;
  }
  if (cookie) ::magic_close(cookie);
  ::close(fd);
  return type;
}

bool IsDocumentType(std::string_view type) { return KindOf(type) != nullptr; }

bool MayOpenWithDesktop(const std::string& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself, which is then not a regular file; one execute bit of
  // the three is enough to refuse.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111)) return false;
  const Kind* kind = KindOf(DetectedContentType(path));
  if (!kind) return false;
  std::size_t slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::size_t dot = name.find_last_of('.');
  // A name such as ".pdf" is a hidden file without an extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = ToLowerAscii(name.substr(dot + 1));
  for (const char* const* e = kind->extensions; *e; ++e)
    if (ext == *e) return true;
  return false;
}
