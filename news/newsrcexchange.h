// Read state exchanged with other news readers through their ".newsrc"
// (File > Import .newsrc..., Export .newsrc...; the format is in
// news/newsrc.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class NntpSession;

struct NewsrcImportReport {
  std::size_t groups = 0;            // groups whose subscription and marks were taken (a group
                                     // named on several lines: its last line counts)
  std::vector<int> badLines;         // lines that are no group line (from 1)
  std::vector<std::string> skipped;  // names passed over: no group name, or unknown and not subscribed
  std::string failure;               // the file could not be read ("" when it was)
};

// The file's groups go into the session: a known group (in the session's
// group list) is subscribed or unsubscribed as the file says and its read
// marks become the file's ranges; an unknown group is added when the file
// subscribes it (the server is asked about it at its first scan) and
// passed over otherwise. Every change is journalled like a change made by
// hand.
NewsrcImportReport ImportNewsrcText(NntpSession& session, std::string_view text);
// The same from a file of at most kNewsrcReadLimit bytes.
constexpr std::size_t kNewsrcReadLimit = 64u << 20;
NewsrcImportReport ImportNewsrcFile(NntpSession& session, const std::string& path);
// The text of the box that tells what an import did.
std::string NewsrcImportText(const NewsrcImportReport& report, const std::string& path);

// The subscribed groups and the unsubscribed ones with read marks (those
// "NEWS.INI" keeps), in name order, as .newsrc text.
std::string NewsrcExportText(const NntpSession& session);
// Writes it to `path` through a ".$$$" file, owner-only. False when it could
// not be written (the file is then as it was).
bool ExportNewsrcFile(const NntpSession& session, const std::string& path);
