/*
 * Lists the attachments of a MIME message and writes a chosen one to disk. Listing and saving walk
 * the parts with the same function and name them the same way, so a position in the list picks the
 * same part when saving. The walk goes on for as long as the callback returns true. Failures come
 * back as text in the result.
 */
#include "text/attachmentlist.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "text/extractfile.h"
#include "text/mime.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kTypeShown = 100;

// Repairs the UTF-8 first, so that the cut falls between characters, then turns control characters
// into "?".
std::string TypeLine(std::string_view type) {
  const std::string valid = ValidUtf8(type);
  std::string line;
  for (char c : Utf8Prefix(valid, kTypeShown)) {
    auto u = static_cast<unsigned char>(c);
    line += u < 0x20 || u == 0x7f ? '?' : c;
  }
  return line.empty() ? "application/octet-stream" : line;
}

// The safe name of an attachment; `unnamed` counts those without one, as
// the Extract command numbers them.
CleanedName SafeName(const std::string& sent, int& unnamed) {
  CleanedName name = CleanOutputName(sent);
  // Only nameless parts raise the count, so the first is "attachment1" wherever it stands.
  if (name.name.empty()) name.name = "attachment" + std::to_string(++unnamed);
  return name;
}

std::string Note(const CleanedName& name) {
  // Only one reason is given; removed characters come before a replaced dot.
  if (name.invisibleRemoved) return "invisible characters removed";
  if (name.dotReplaced) return "sent as \"" + name.name.substr(1) + "\"";
  return {};
}

}  // namespace

std::vector<AttachmentEntry> ListMimeAttachments(std::string_view message) {
  std::vector<AttachmentEntry> entries;
  int unnamed = 0;
  ForEachMimeAttachment(message, [&](const MimeFile& file) {
    CleanedName name = SafeName(file.name, unnamed);
    entries.push_back({name.name, TypeLine(file.type), file.data.size(), Note(name)});
    return true;
  });
  return entries;
}

std::string AttachmentSizeText(std::size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at TB however large the value. 13107200 bytes become 12800 KB, then 12.5 MB.
  for (; value >= 1024 && unit < 3; ++unit) value /= 1024;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

SavedAttachment SaveMimeAttachment(std::string_view message, std::size_t index, const std::string& directory) {
  SavedAttachment saved;
  struct stat st {};
  if (directory.empty() || ::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    saved.error = "Directory does not exist";
    return saved;
  }
  const std::string dir = directory.back() == '/' ? directory : directory + "/";
  std::size_t at = 0;
  int unnamed = 0;
  bool found = false;
  ForEachMimeAttachment(message, [&](const MimeFile& file) {
    // Done before the index is compared, so nameless parts that are passed over still count and
    // the name matches the list.
    CleanedName name = SafeName(file.name, unnamed);
    if (at++ != index) return true;
    found = true;
    NewExtractFile out = CreateExtractFile(dir, name);
    if (out.fd < 0) {
      saved.error = "I/O error on create";
      return false;
    }
    const bool written = WriteAllAt(out.fd, file.data.data(), file.data.size(), 0);
    // Closing can report a write error that came late, so it counts as a failure too.
    const bool closed = ::close(out.fd) == 0;
    saved.path = out.path;
    saved.note = out.note;
    if (!written || !closed) {
      ::unlink(out.path.c_str());  // no half file left under the name
      saved.path.clear();
      saved.error = !written ? "I/O error on write" : "I/O error on close";
    }
    return false;
  });
  // An index past the last part ends here; a failed create has set `found` and keeps its own
  // error.
  if (!found) saved.error = "No such attachment";
  return saved;
}

std::string OpenedAttachmentDirectory() {
  // Made on the first call and kept for the run; a failure is kept too and not tried again. TMPDIR
  // counts only as an absolute path.
  static const std::string directory = [] {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kestrel-open-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::string();
    return pattern;
  }();
  return directory;
}
