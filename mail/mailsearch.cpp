/*
 * Finds the messages that hold every word of a search line. SearchMailFolders builds one
 * MailSearch and runs SearchFolder on the folder files in turn; that scans for the live messages
 * and their extents, lets MatchRange read and test them, and then reports the matches to the
 * callback. Matches tries the stored bytes and decodes only when these fail and look encoded. The
 * buffers are overwritten from message to message, so one set serves one reader at a time.
 */
#include "mail/mailsearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/shortstring.h"
#include "mail/mailstore.h"
#include "text/mime.h"
#include "text/utf8.h"

namespace {

bool Has(std::string_view text, std::string_view what) {
  return ::memmem(text.data(), text.size(), what.data(), what.size()) != nullptr;
}

// The header of a message: up to its empty line (CR LF or LF ended).
std::string_view HeaderOf(std::string_view message) {
  // A message without an empty line counts as header throughout. The result is a view into the
  // message, not a copy.
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t lf = message.find('\n', at);
    if (lf == std::string_view::npos) return message;
    std::string_view line = message.substr(at, lf - at);
    if (line.empty() || line == "\r") return message.substr(0, at);
    at = lf + 1;
  }
  return message;
}

bool IsMime(std::string_view header) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t lf = header.find('\n', at);
    if (lf == std::string_view::npos) lf = header.size();
    if (IsMimeVersionLine(header.substr(at, lf - at))) return true;
    at = lf + 1;
  }
  return false;
}

// Reads `length` bytes at `offset` into `out` (its storage reused).
bool ReadAt(int fd, std::int64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    // An interrupted read is tried again; end of file or an error ends the loop, and the string is
    // then shortened to the bytes that arrived.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return done == length;
}

}  // namespace

MailSearch::MailSearch(std::string_view line) : finder_(SearchWords(line)) {}

bool MailSearch::Matches(std::string_view message, Buffers& b) const {
  if (finder_.Empty()) return false;
  std::string& folded_ = b.folded;
  std::string& decoded_ = b.decoded;
  CaseFoldInto(message, folded_);
  if (finder_.AllIn(folded_)) return true;
  // As stored it does not match: a MIME message whose text the viewer
  // decodes may match once decoded.
  const std::string_view header = HeaderOf(message);
  if (!IsMime(header)) return false;
  // Looked for in the folded text, so "Base64" is found too, and before that buffer is overwritten
  // below. These words in plain text merely cost a needless decoding.
  const bool encoded = Has(folded_, "base64") || Has(folded_, "quoted-printable") || Has(folded_, "=?") ||
                       !IsUtf8(message);
  if (!encoded) return false;
  decoded_.clear();
  for (const std::string& line : MimeBodyLines(message)) {
    decoded_ += line;
    decoded_ += '\n';
  }
  // The header values decoded, as the brief header shows them.
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t lf = header.find('\n', at);
    if (lf == std::string_view::npos) lf = header.size();
    std::string_view line = header.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Has(line, "=?")) {
      decoded_ += DecodeHeaderText(line);
      decoded_ += '\n';
    }
    at = lf + 1;
  }
  CaseFoldInto(decoded_, folded_);
  return finder_.AllIn(folded_);
}

void MailSearch::MatchRange(int fd, const std::vector<std::pair<std::int64_t, std::int64_t>>& spans,
                            std::size_t from, std::size_t to, std::vector<char>& found, Buffers& b) const {
  for (std::size_t i = from; i < to; ++i) {
    const auto [start, end] = spans[i];
    // Limits the buffer: of a 100 MB message the first 64 MB are read, separator line included.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(end - start), kMessageMax);
    ReadAt(fd, start, length, b.raw);
    std::string_view message = b.raw;
    // Past the separator line.
    const std::size_t lf = message.find('\n');
    // Without a line feed there is nothing past the separator line, which leaves an empty message
    // to test.
    message.remove_prefix(lf == std::string_view::npos ? message.size() : lf + 1);
    found[i] = Matches(message, b) ? 1 : 0;
  }
}

bool MailSearch::SearchFolder(const std::string& path, const std::function<bool(const FolderItem&)>& hit) {
  // A line without words is no failure, so the file is left unread and the result is true.
  if (finder_.Empty()) return true;
  RecoverInterruptedAppend(path);
  FolderScan scan;
  if (!scan.Open(path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Taken once: messages starting at or past this size are left out, and the last span ends here
  // at the latest. If fstat fails it is 0 and no message is searched.
  const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  // The live messages and where each ends (where the next one, live or
  // not, begins).
  std::vector<FolderItem> items;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  {
    FolderItem item;
    bool deleted = false, live = false;
    while (scan.Next(item, deleted)) {
      // A deleted message also closes the span before it. With live messages at 0 and 900, a
      // deleted one at 400 and 1500 bytes in all, the spans are 0 to 400 and 900 to 1500.
      if (live) spans.back().second = std::min(item.start, size);
      live = !deleted && item.start < size;
      if (live) {
        spans.emplace_back(item.start, size);
        items.push_back(std::move(item));
      }
    }
  }
  std::vector<char> found(spans.size(), 0);
  MatchRange(fd, spans, 0, spans.size(), found, own_);
  ::close(fd);
  // The whole folder has been tested by now, so a callback returning false saves further calls but
  // no reading of this folder.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (found[i] && !hit(items[i])) break;
  return true;
}

MailSearchResult SearchMailFolders(const MailStore& store, std::string_view line, std::size_t limit) {
  MailSearchResult result;
  MailSearch search(line);
  if (search.Empty()) {
    result.status = "Type the words to search for";
    return result;
  }
  bool more = false;
  std::size_t unread = 0;
  for (std::size_t i = 0; i < store.folders.Count() && !more; ++i) {
    const MailFolder& folder = store.folders[i];
    const bool read = search.SearchFolder(folder.path, [&](const FolderItem& item) {
      // The list counts as cut only when one more message matches: with a limit of 2000, exactly
      // 2000 matches give a plain count, while the 2001st sets more and ends the loop over the
      // folders.
      if (result.hits.size() >= limit) {
        more = true;
        return false;
      }
      result.hits.push_back({std::string(folder.title), item.start, std::string(item.from),
                             std::string(item.subject), std::string(item.date)});
      return true;
    });
    // A folder whose file does not exist is passed over without being counted.
    if (!read && ::access(std::string(folder.path).c_str(), F_OK) == 0) ++unread;
  }
  const std::size_t n = result.hits.size();
  if (more)
    result.status = "More than " + std::to_string(n) + " found: the first " + std::to_string(n) + " are listed";
  else if (n == 0)
    result.status = "Not found in the mail folders";
  else
    result.status = std::to_string(n) + (n == 1 ? " message found" : " messages found");
  if (unread > 0) result.status += " (" + std::to_string(unread) + " folder files could not be read)";
  return result;
}

// Messages of different folder files can start at the same offset, so the hit's folder has to be
// the one on show before this is asked.
int ListedItemAt(const MailStore& store, std::int64_t start) {
  for (std::size_t i = 0; i < store.items.Count(); ++i)
    if (store.items[i].start == start) return static_cast<int>(i);
  return -1;
}
