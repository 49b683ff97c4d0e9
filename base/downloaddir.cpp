/*
 * Settles on a directory for saved files by trying several sources and falling back when one is
 * unusable. DownloadDirectory reads the environment afresh on each call, joins the lines of
 * user-dirs.dirs into one text and has UserDirsDownload pick the value out of it.
 * ExtractStartDirectory tries the caller's stored directory first, then takes the same path
 * without creating anything.
 */
#include "base/downloaddir.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "base/shortstring.h"
#include "base/textfile.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The size test keeps the root: "/home/u//" becomes "/home/u", while "/" stays "/".
std::string WithoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Same directory by device and inode (links and "/./" spellings too).
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// The scan runs to the end of the text, so the last well-formed line decides, and a relative path
// there also cancels an earlier good value. With home "/home/u", the value "$HOME/dl" in quotes
// gives "/home/u/dl".
std::string UserDirsDownload(std::string_view text, const std::string& home) {
  std::string value;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = TrimLeadingBlanks(line);
    if (!StartsWith(line, "XDG_DOWNLOAD_DIR=")) continue;
    // 17 is the length of "XDG_DOWNLOAD_DIR=".
    std::string_view v = line.substr(17);
    while (!v.empty() && (v.back() == '\r' || IsBlank(v.back()))) v.remove_suffix(1);
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    if (StartsWith(v, "$HOME"))
      value = home + std::string(v.substr(5));
    else if (StartsWith(v, "/"))
      value = std::string(v);
    else
      value.clear();  // relative paths are not allowed
  }
  return value.empty() ? value : WithoutTrailingSlashes(value);
}

std::string DownloadDirectory(bool create) {
  const std::string home = WithoutTrailingSlashes(Env("HOME"));
  // The fallback paths below are built on home, so a relative HOME counts as none.
  if (home.empty() || home[0] != '/') return {};
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = home + "/.config";
  std::vector<std::string> lines;
  std::string dir;
  if (ReadAllLines(config + "/user-dirs.dirs", lines, 4096)) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    dir = UserDirsDownload(text, home);
  }
  // A download directory set to the home directory itself is not used.
  if (dir.empty() || WithoutTrailingSlashes(dir) == home || (IsDirectory(dir) && SameDirectory(dir, home)))
    dir = home + "/Downloads";
  // mkdir makes the last component only; a missing parent is not created.
  if (create && !IsDirectory(dir)) ::mkdir(dir.c_str(), 0700);
  return dir;
}

std::string ExtractStartDirectory(const std::string& stored) {
  const std::string home = WithoutTrailingSlashes(Env("HOME"));
  // When home cannot be examined, the comparison is skipped and an existing stored directory is
  // accepted.
  if (IsDirectory(stored) && !(IsDirectory(home) && SameDirectory(stored, home))) return stored;
  return DownloadDirectory(false);
}
