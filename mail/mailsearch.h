// The search of mail (File, "Search mail..."): the text of every live
// message of every folder, its header and body as the viewer shows them,
// searched for the words of a search line (letter case ignored,
// text/textsearch). The folder files are read message by message into one
// buffer that is reused; a message is looked at as stored first, and only
// one whose text is encoded (base64 or quoted-printable, encoded words, a
// body that is not UTF-8) and did not match as stored is decoded as the
// viewer decodes it (text/mime MimeBodyLines) and looked at again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/folderfile.h"
#include "text/textsearch.h"

class MailStore;

// One message found.
struct MailHit {
  std::string folder;      // the folder's title
  std::int64_t start = 0;  // where its separator line is in the folder file
  std::string from, subject, date;  // as the item list shows them
};

class MailSearch {
 public:
  // The most bytes of one message looked at (the rest of a longer one is
  // not searched).
  static constexpr std::size_t kMessageMax = 64 * 1024 * 1024;

  explicit MailSearch(std::string_view line);
  bool Empty() const { return finder_.Empty(); }
  // Scans the folder file at `path` (an interrupted append cut off first)
  // and calls `hit` with each live message that holds every word, in file
  // order; `hit` returns false to stop. False when the file cannot be read.
  bool SearchFolder(const std::string& path, const std::function<bool(const FolderItem&)>& hit);
  // Whether the message (its bytes after the separator line) holds every
  // word.
  bool Matches(std::string_view message) { return Matches(message, own_); }

 private:
  // The storage one reader reuses from message to message.
  struct Buffers {
    std::string raw, folded, decoded;
  };
  bool Matches(std::string_view message, Buffers& b) const;
  // Messages `from` to `to` of `spans` (start, end) read from `fd`; the
  // flags of those that match are set in `found`.
  void MatchRange(int fd, const std::vector<std::pair<std::int64_t, std::int64_t>>& spans, std::size_t from,
                  std::size_t to, std::vector<char>& found, Buffers& b) const;

  WordsFinder finder_;
  Buffers own_;
};

struct MailSearchResult {
  std::vector<MailHit> hits;
  std::string status;  // for the line under the results
};

// Every folder of `store`, in the folder list's order; at most `limit` hits.
inline constexpr std::size_t kMailSearchLimit = 2000;
MailSearchResult SearchMailFolders(const MailStore& store, std::string_view line,
                                   std::size_t limit = kMailSearchLimit);

// The index of the item of the folder on show whose message starts at
// `start`, or -1 when it is not listed.
int ListedItemAt(const MailStore& store, std::int64_t start);
