/*
 * Moves read marks between the session's groups and .newsrc text, in both directions. An import
 * reads the whole file into memory, parses it, then walks the entries: it finds or adds the group,
 * replaces its marks and sets its subscription, and the report collects what was taken and what
 * was passed over. An export turns the groups with something to say into lines and writes them
 * through a file replacer. A file that cannot be read leaves the session untouched, because
 * parsing starts after the last byte is in.
 */
#include "news/newsrcexchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/safefile.h"
#include "base/shortstring.h"
#include "news/newsrc.h"
#include "news/session.h"
#include "news/store.h"

namespace {

// A name the group files can hold: printable ASCII without blanks, at
// most kShortMax bytes.
bool UsableGroupName(std::string_view name) {
  // An empty name is refused too, since the loop below would let it through.
  if (name.empty() || name.size() > kShortMax) return false;
  // Bytes from 0x80 up fail either way: they are negative where char is signed, and above '~'
  // where it is not.
  for (char c : name)
    if (c <= ' ' || c > '~' || c == ':' || c == '!' || c == ',') return false;
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& bytes, std::string& failure) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, so that the fstat below
  // gets to refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    failure = "not a file";
    ok = false;
  } else if (ok && static_cast<std::uint64_t>(st.st_size) > kNewsrcReadLimit) {
    // The limit of 64 << 20 bytes shifted back by 20 gives the 64 of "larger than 64 MB".
    failure = "larger than " + std::to_string(kNewsrcReadLimit >> 20) + " MB";
    ok = false;
  }
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      // End of file, the one way out of the loop with ok still true.
      break;
    } else if (bytes.size() + static_cast<std::size_t>(got) > kNewsrcReadLimit) {
      // Checked again while reading, because the file can grow after fstat gave its size.
      failure = "larger than " + std::to_string(kNewsrcReadLimit >> 20) + " MB";
      ok = false;
    } else {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

NewsrcImportReport ImportNewsrcText(NntpSession& session, std::string_view text) {
  NewsrcImportReport report;
  NewsrcFile file = ParseNewsrc(text);
  report.badLines = std::move(file.badLines);
  // Pointers serve as keys: a second line for a group finds the same object and leaves the count
  // alone.
  std::set<const NewsGroup*> taken;  // a group named twice counts once (its last line wins)
  for (const NewsrcEntry& entry : file.groups) {
    NewsGroup* group = UsableGroupName(entry.name) ? session.allGroups.Find(entry.name) : nullptr;
    if (!group && UsableGroupName(entry.name) && entry.subscribed) {
      auto added = std::make_unique<NewsGroup>(entry.name);
      if (session.allGroups.Insert(added.get())) {
        // The list holds the pointer now, so the unique_ptr must let go or it would delete the
        // group at the end of this block.
        group = added.release();
      } else {
        session.allGroups.TakeOverflow();
      }
    }
    if (!group) {
      report.skipped.push_back(entry.name);
      continue;
    }
    // The marks go in before SetSubscribed, whose journal line is to carry them.
    ApplyReadRanges(entry.read, group->State());
    // Journals the group's new line, whether its subscription changed or not.
    session.SetSubscribed(group->name, entry.subscribed);
    taken.insert(group);
  }
  report.groups = taken.size();
  return report;
}

NewsrcImportReport ImportNewsrcFile(NntpSession& session, const std::string& path) {
  std::string bytes;
  std::string failure;
  if (!ReadSmallFile(path, bytes, failure)) {
    NewsrcImportReport report;
    report.failure = failure;
    return report;
  }
  return ImportNewsrcText(session, bytes);
}

std::string NewsrcImportText(const NewsrcImportReport& report, const std::string& path) {
  if (!report.failure.empty()) return "Unable to read " + path + ": " + report.failure;
  std::string text = "Read state of " + std::to_string(report.groups) + (report.groups == 1 ? " group" : " groups") +
                     " taken from " + path + ".";
  if (!report.badLines.empty()) {
    text += "\nLines passed over (no group line):";
    // With 25 bad lines, 20 numbers are written and then "and 5 more".
    const std::size_t shown = std::min<std::size_t>(report.badLines.size(), 20);
    for (std::size_t i = 0; i < shown; ++i) text += " " + std::to_string(report.badLines[i]);
    if (shown < report.badLines.size()) text += " and " + std::to_string(report.badLines.size() - shown) + " more";
  }
  if (!report.skipped.empty()) {
    text += "\nGroups passed over (not known here and not subscribed): " + std::to_string(report.skipped.size());
  }
  return text;
}

std::string NewsrcExportText(const NntpSession& session) {
  std::string text;
  for (std::size_t i = 0; i < session.allGroups.Count(); ++i) {
    const NewsGroup* g = session.allGroups.At(i);
    // An unsubscribed group without read state has nothing to export; a subscribed one still gets
    // its line, with empty ranges.
    if (!g->subscribed && !g->readState) continue;
    NewsrcEntry entry{g->name, g->subscribed, {}};
    if (g->readState) entry.read = ReadRanges(*g->readState);
    text += NewsrcLine(entry);
  }
  return text;
}

bool ExportNewsrcFile(const NntpSession& session, const std::string& path) {
  FileReplacer out;
  if (!out.Begin(path, FileMode::OwnerOnly)) return false;
  // The outcome is taken from Commit, which is what the caller gets back.
  out.Write(NewsrcExportText(session));
  return out.Commit();
}
