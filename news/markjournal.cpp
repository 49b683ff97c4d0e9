#include "news/markjournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "base/safefile.h"

namespace {

// The CRC-32 of the line followed by its length (8 bytes, least significant
// first). The length is in it because a CRC alone does not see every cut: a
// line of four 0xff bytes and zeros has the same CRC-32 however many zeros
// follow.
std::uint32_t Crc(std::string_view line) {
  uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
  unsigned char length[8];
  std::uint64_t n = line.size();
  for (unsigned char& b : length) {
    b = static_cast<unsigned char>(n & 0xff);
    n >>= 8;
  }
  return static_cast<std::uint32_t>(::crc32(crc, length, sizeof length));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string JournalRecord(std::string_view line) {
  static const char kHex[] = "0123456789abcdef";
  std::uint32_t crc = Crc(line);
  std::string record(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) record[static_cast<std::size_t>(i)] = kHex[crc & 15];
  record += ' ';
  record += line;
  record += '\n';
  return record;
}

bool ParseJournalRecord(std::string_view record, std::string& line) {
  if (record.size() < 9 || record[8] != ' ') return false;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    int d = HexDigit(record[i]);
    if (d < 0) return false;
    crc = (crc << 4) | static_cast<std::uint32_t>(d);
  }
  std::string_view text = record.substr(9);
  if (text.find('\n') != std::string_view::npos || Crc(text) != crc) return false;
  line.assign(text);
  return true;
}

std::vector<std::string> ParseJournal(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) break;  // cut short
    if (!ParseJournalRecord(bytes.substr(0, end), line)) break;
    lines.push_back(line);
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// ------------------------------------------------------------ the file

ReadMarkJournal::~ReadMarkJournal() { Close(); }

void ReadMarkJournal::SetPath(const std::string& path) {
  Close();
  path_ = path;
  failed_ = false;
  size_ = 0;
}

std::vector<std::string> ReadMarkJournal::ReadBack() const {
  if (path_.empty()) return {};
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < kReadLimit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kReadLimit) bytes.resize(kReadLimit);
  return ParseJournal(bytes);
}

bool ReadMarkJournal::Open() {
  if (fd_ >= 0) return true;
  if (path_.empty() || failed_) return false;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    failed_ = true;
    Close();
    return false;
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd_, 0600);
  size_ = st.st_size;
  return true;
}

void ReadMarkJournal::Close() {
  if (fd_ >= 0) {
    if (unsyncedSince_) ::fdatasync(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  unsyncedSince_.reset();
}

bool ReadMarkJournal::Append(std::string_view line, Clock::time_point now) {
  if (!Open()) return false;
  const std::string record = JournalRecord(line);
  if (!WriteAll(fd_, record)) {
    // A part of the record may be there; it ends the reading of the file,
    // and nothing more is written after it.
    failed_ = true;
    Close();
    return false;
  }
  size_ += static_cast<std::int64_t>(record.size());
  if (!unsyncedSince_) unsyncedSince_ = now;
  if (now - lastSync_ >= kSyncDelay) Sync(now);
  return true;
}

void ReadMarkJournal::Sync(Clock::time_point now) {
  if (fd_ >= 0) ::fdatasync(fd_);
  lastSync_ = now;
  unsyncedSince_.reset();
}

bool ReadMarkJournal::SyncWhenDue(Clock::time_point now) {
  if (!unsyncedSince_) return false;
  // Records wait only while the last sync is recent (else Append synced).
  if (now - lastSync_ < kSyncDelay) return true;
  Sync(now);
  return false;
}

void ReadMarkJournal::Remove() {
  unsyncedSince_.reset();  // no sync for a file about to go
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  failed_ = false;
  size_ = 0;
}
