// NZB files: the list of the articles (by Message-ID) that make up one or
// more files posted in parts, and their fetching and decoding.
//
// An NZB is XML:
//   <nzb><file poster="..." subject="...">
//     <groups><group>alt.binaries.x</group></groups>
//     <segments><segment bytes="123" number="1">part1@host</segment>...</segments>
//   </file>...</nzb>
// It comes from outside and is read as hostile: its size, the number of
// files and segments and the length of every text are bounded, a segment's
// Message-ID must be one (and is never sent otherwise), and entity
// declarations and entities the reader does not know are refused (no
// entity expansion, no external DTD or entity is ever read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/uudecode.h"

class NntpSession;

constexpr std::size_t kNzbBytesMax = 32u << 20;     // the file read at most
constexpr std::size_t kNzbFilesMax = 10000;
constexpr std::size_t kNzbSegmentsMax = 10000;      // per file (kBinaryPartsMax)
constexpr std::size_t kNzbTextMax = 1024;           // subject, poster, group

struct NzbSegment {
  int number = 0;           // 1 .. kNzbSegmentsMax
  std::uint64_t bytes = 0;  // as the NZB says (not trusted)
  std::string messageId;    // "<...@...>"
};

struct NzbFile {
  std::string subject;
  std::string poster;
  std::vector<std::string> groups;
  std::vector<NzbSegment> segments;  // by number, each number once
};

struct NzbDocument {
  std::vector<NzbFile> files;
};

// The Message-ID `text` names, with the angle brackets an NZB leaves out
// added: "<" id-left "@" id-right ">", printable ASCII without blanks,
// "<" or ">" inside, at most kMessageIdMax bytes. Empty when it is none.
std::string NzbMessageId(std::string_view text);

// Reads an NZB from its text. False with `error` set ("line 3: ...") when
// it is no NZB, breaks a bound or holds an entity declaration; nothing is
// kept then.
bool ParseNzb(std::string_view text, NzbDocument& out, std::string& error);
// The same from a file (at most kNzbBytesMax bytes).
bool ReadNzbFile(const std::string& path, NzbDocument& out, std::string& error);

// The segments of one NZB file as the items of an extraction: each fetched
// by Message-ID (ARTICLE <id>) in number order; a gap in the numbers is
// reported as the missing part before anything is fetched.
class NzbExtractItems : public ExtractItemSource {
 public:
  NzbExtractItems(NntpSession& session, const NzbFile& file);
  int ItemCount() override;
  std::string ItemSubject(int index) override;
  Read ReadItem(int index, const std::function<void(std::string_view)>& line) override;

 private:
  NntpSession& session_;
  const NzbFile& file_;
  int total_ = 0;
};

// Every file of `nzb` decoded into `directory` (each through ExtractItems,
// so the safe-name rules and the decoders are the Extract command's);
// `caption` is told "File i of n: subject". Stops at Cancel. The result
// lists every file written; `message` is the first failure
// ("Decoding error - ..." with the file's subject before it when there are
// several files).
constexpr const char* kNzbCaption = "Open NZB";

struct NzbResult {
  bool done = false;
  std::string message;
  std::vector<std::string> outputPaths;
  bool cancelled = false;
};
NzbResult FetchNzb(NntpSession& session, const NzbDocument& nzb, const std::string& directory,
                   const std::function<void(std::string_view)>& caption);

// "Saved 2 files to /d/: a.bin, b.bin" (one file: "Saved /d/a.bin").
std::string NzbStatusText(const NzbResult& result, const std::string& directory);
