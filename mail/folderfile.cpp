#include "mail/folderfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hooks.h"
#include "base/safefile.h"
#include "mail/mailtext.h"
#include "text/mime.h"

namespace {

constexpr std::size_t kPiece = kFolderPiece;
constexpr std::size_t kScanBuffer = 8192;
constexpr std::size_t kAppendBlock = 4 << 20;

// While a message is being appended, the folder's length before it is kept
// in a small journal beside the folder file, and the writer holds an
// exclusive lock on the folder file (flock) from before the journal is
// written until after it is removed. A process killed in the middle of the
// append leaves the journal behind and its lock goes with it: the next
// reader that finds the journal and can take the lock cuts the torn message
// off. A journal whose lock is held belongs to a writer still at work and is
// left alone.
bool WriteAppendJournal(const std::string& folderPath, std::int64_t length, bool sync) {
  std::string journal = AppendJournalPath(folderPath);
  int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, std::to_string(length) + "\r\n");
  if (ok && sync && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(journal.c_str());
    return false;
  }
  // The journal is on disk before the first byte of the message is (a file
  // system that cannot sync a directory is taken as it is).
  if (sync) SyncDirectoryOf(journal);
  return true;
}

// Removes the journal of a finished append. With `sync` the removal is on
// disk before the append counts as done: a journal brought back by a power
// cut would cut off the message it was written for.
bool RemoveAppendJournal(const std::string& folderPath, bool sync) {
  std::string journal = AppendJournalPath(folderPath);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return false;
  if (sync) SyncDirectoryOf(journal);
  return true;
}

// How long a writer waits for another one's lock on the same folder before
// it gives up (an append takes milliseconds, a compression seconds).
constexpr int kLockWaitMs = 60000;

// Takes the exclusive lock on an open folder file, waiting for another
// holder (window messages are pumped meanwhile).
bool LockFolderFile(int fd) {
  for (int waited = 0;; waited += 10) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= kLockWaitMs) return false;
    PumpMessages();
    ::usleep(10000);
  }
}

}  // namespace

// Opens a folder file for appending (creating it owner-only) and locks it.
// A file replaced while the lock was awaited (a compression renames its new
// file over the old one) is opened again. -1 on failure.
int OpenLockedFolder(const std::string& path, bool create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int flags = O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return -1;
    if (!LockFolderFile(fd)) {
      ::close(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  return -1;
}

// The recovery itself, for a caller that holds the folder's lock: every
// journal found now is one whose writer is gone.
bool RecoverLocked(const std::string& folderPath, int folderFd) {
  std::string journal = AppendJournalPath(folderPath);
  int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  long long length = -1;
  if (n > 0 && IsDigit(text[0])) length = LeadingNumber(std::string_view(text, std::size_t(n)));
  struct stat st {};
  if (length >= 0 && ::fstat(folderFd, &st) == 0 && st.st_size > length) {
    if (::ftruncate(folderFd, length) == 0) ::fsync(folderFd);
  }
  RemoveAppendJournal(folderPath, true);
  return true;
}

bool AppendWriter::Open(const std::string& path, bool sync) {
  // Read access too, to look at the last byte.
  fd_ = OpenLockedFolder(path, true);
  if (fd_ < 0) return false;
  RecoverLocked(path, fd_);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  oldLength_ = st.st_size;
  if (!WriteAppendJournal(path, oldLength_, sync)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  path_ = path;
  // A file damaged at its end (no final line end) gets one first, so the
  // separator line starts a line.
  if (oldLength_ > 0) {
    char last = 0;
    if (::pread(fd_, &last, 1, oldLength_ - 1) == 1 && last != '\n') buffer_ = "\r\n";
  }
  return true;
}

std::int64_t AppendWriter::Position() const {
  return oldLength_ + written_ + static_cast<std::int64_t>(buffer_.size());
}

bool AppendWriter::Put(std::string_view bytes, bool lineEnd) {
  if (failed_) return false;
  buffer_.append(bytes);
  if (lineEnd) buffer_.append("\r\n");
  // A message of ordinary size reaches the file in one write, so even a
  // process killed while appending leaves no part of it.
  if (buffer_.size() >= kAppendBlock) Flush();
  return !failed_;
}

// Flushes and syncs; on any failure truncates back. Closes in every case.
// The journal goes before the lock: a reader taking the lock must not
// find the journal of a finished append.
bool AppendWriter::Finish(bool sync) {
  if (fd_ < 0) return false;
  Flush();
  if (!failed_ && sync && ::fsync(fd_) != 0) failed_ = true;
  if (failed_) Rollback();
  if (!RemoveAppendJournal(path_, sync) && !failed_) {
    // The message is whole, but the journal left behind would cut it off
    // at the next reading: it does not count as stored.
    failed_ = true;
    Rollback();
  }
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

void AppendWriter::Abandon() {
  if (fd_ < 0) return;
  failed_ = true;
  Rollback();
  RemoveAppendJournal(path_, true);
  ::close(fd_);
  fd_ = -1;
}

AppendWriter::~AppendWriter() { Abandon(); }

void AppendWriter::Flush() {
  if (failed_ || buffer_.empty()) return;
  if (!WriteAll(fd_, buffer_)) failed_ = true;
  else written_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
}

void AppendWriter::Rollback() {
  buffer_.clear();
  if (::ftruncate(fd_, oldLength_) == 0) ::fsync(fd_);
}

std::string PaddedStatus(std::string_view piece) {
  std::string line(piece);
  if (line.size() < 11) line.resize(11, ' ');
  return line;
}

std::string FolderFileName(unsigned number) {
  static const char hex[] = "0123456789ABCDEF";
  std::string name = "MAIL";
  for (int shift = 12; shift >= 0; shift -= 4) name += hex[(number >> shift) & 0xF];
  return name + ".MFL";
}

bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool SyncFolder(const std::string& path) {
  bool ok = SyncFile(path);
  return SyncDirectoryOf(AppendJournalPath(path)) && ok;
}

FolderLock::~FolderLock() {
  if (fd >= 0) ::close(fd);
}

std::string AppendJournalPath(const std::string& folderPath) {
  return ReplaceExtension(folderPath, ".MFJ");
}

bool RecoverInterruptedAppend(const std::string& folderPath) {
  // The common case costs one failed lookup.
  if (::access(AppendJournalPath(folderPath).c_str(), F_OK) != 0) return false;
  int fd = ::open(folderPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool recovered = false;
  // A writer still at work holds the lock: its journal is left alone.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) recovered = RecoverLocked(folderPath, fd);
  ::close(fd);
  return recovered;
}

bool AppendMessageToFile(const std::string& folderPath, std::string_view sender,
                         std::string_view date, TextReader& source, bool sync) {
  AppendWriter out;
  if (!out.Open(folderPath, sync)) return false;
  out.Put(SeparatorLine(sender, date), true);

  bool inHeader = true, sawStatus = false, lineStart = true, complete = false;
  std::string piece;
  while (source.ReadPiece(piece, kPiece, complete)) {
    if (lineStart) {
      if (inHeader && piece.empty() && complete) {
        if (!sawStatus) out.Put("X-status: N", true);
        inHeader = false;
      } else if (inHeader && IsStatusLine(piece)) {
        sawStatus = true;
        piece = PaddedStatus(piece);
        // Text from elsewhere never arrives marked deleted.
        if (piece[10] == ' ' || piece[10] == 'D') piece[10] = 'N';
      }
      if (StartsWith(piece, "From ")) piece.insert(0, ">");
    }
    if (!out.Put(piece, complete)) break;
    lineStart = complete;
  }
  if (source.Failed()) {
    out.Abandon();
    return false;
  }
  if (!lineStart) out.Put("", true);
  // A message that ended inside its header still gets its status line.
  if (inHeader && !sawStatus) out.Put("X-status: N", true);
  return out.Finish(sync);
}

namespace {

// The first k >= i with b[k] == LF and b[k + 1] == 'F' (k + 1 < fill),
// else fill - 1. The scan spends most of its time here, so it runs 32 bytes
// at a time where the processor allows.
std::size_t FindPairPlain(const char* b, std::size_t i, std::size_t fill) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), f = _mm_set1_epi8('F');
  while (i + 17 <= fill) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
    int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(c, f)));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  for (; i + 1 < fill; ++i)
    if (b[i] == '\n' && b[i + 1] == 'F') return i;
  return fill - 1;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t FindPairAvx2(const char* b, std::size_t i, std::size_t fill) {
  const __m256i lf = _mm256_set1_epi8('\n'), f = _mm256_set1_epi8('F');
  while (i + 65 <= fill) {
    const __m256i* p = reinterpret_cast<const __m256i*>(b + i);
    const __m256i* q = reinterpret_cast<const __m256i*>(b + i + 1);
    __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), lf),
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(q), f));
    __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), lf),
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(q + 1), f));
    if (!_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) break;
    i += 64;
  }
  while (i + 33 <= fill) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 1));
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(c, f))));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 32;
  }
  // The rest by one more load that overlaps what was searched.
  if (fill >= 33 && i + 1 < fill) {
    std::size_t from = fill - 33;
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from + 1));
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(c, f))));
    mask &= ~0u << (i - from);  // positions before i were searched already
    if (mask) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    return fill - 1;
  }
  return FindPairPlain(b, i, fill);
}
#endif

std::size_t FindPair(const char* b, std::size_t i, std::size_t fill) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FindPairAvx2(b, i, fill);
#endif
  return FindPairPlain(b, i, fill);
}

// Header names the scan looks for, matched without regard to case and
// without building a lower-case copy.
bool NameIs(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (LowerAscii(word[i]) != lower[i]) return false;
  return true;
}

}  // namespace

// The scan's reader: the folder file through an 8192-byte buffer, line by
// line, with a fast path that passes over body lines looking only at their
// first five bytes. A line is taken in its first 255 bytes, as the line
// pieces elsewhere (a "From " far inside a long line is not a line start).
class FolderScanner {
 public:
  FolderScanner() : buffer_(kScanBuffer) {}
  ~FolderScanner() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  bool AtEnd() { return !Ensure(1); }
  std::int64_t Offset() const { return base_ + static_cast<std::int64_t>(pos_); }

  // True when the line at the current position starts with "From ".
  bool AtSeparator() {
    if (!Ensure(5)) return false;
    return std::memcmp(buffer_.data() + pos_, "From ", 5) == 0;
  }

  // The line at the current position (its first 255 bytes, without the
  // line end); false at the end of the file.
  bool NextLine(std::string& head) {
    head.clear();
    if (!Ensure(1)) return false;
    std::size_t length = 0;  // bytes of the line before its LF
    char last = 0;
    for (;;) {
      const char* from = buffer_.data() + pos_;
      const void* lf = std::memchr(from, '\n', fill_ - pos_);
      std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : fill_ - pos_;
      if (head.size() < kPiece) head.append(from, std::min(n, kPiece - head.size()));
      if (n > 0) last = from[n - 1];
      length += n;
      if (lf) {
        pos_ += n + 1;
        // A CR right before the LF belongs to the line end.
        if (last == '\r' && head.size() > length - 1) head.resize(length - 1);
        return true;
      }
      pos_ = fill_;
      if (!Ensure(1)) return true;  // the last line has no line end
    }
  }

  // Passes over lines up to the next one that starts with "From " (or the
  // end of the file). The current position must be at a line start.
  void SkipToSeparator() {
    if (AtSeparator()) return;
    // Looks for a line feed followed by "F" and only then for the rest.
    std::size_t i = pos_;  // candidates: a line feed at i, "From " at i + 1
    for (;;) {
      std::size_t j = FindLineFeedF(i);
      while (j + 6 <= fill_) {
        if (std::memcmp(buffer_.data() + j + 2, "rom ", 4) == 0) {
          pos_ = j + 1;
          return;
        }
        j = FindLineFeedF(j + 1);
      }
      // Keep the undecided tail, read more.
      pos_ = j;
      if (!Ensure(fill_ - pos_ + 1)) {
        pos_ = fill_;
        return;
      }
      i = pos_;
    }
  }

  // The current line is skipped to its end.
  void SkipLine() {
    for (;;) {
      if (pos_ >= fill_ && !Ensure(1)) return;
      const void* lf = std::memchr(buffer_.data() + pos_, '\n', fill_ - pos_);
      if (lf) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
        return;
      }
      pos_ = fill_;
    }
  }

 private:
  // At least `n` bytes from the current position, unless the file ends.
  bool Ensure(std::size_t n) {
    if (fill_ - pos_ >= n) return true;
    if (fd_ < 0) return false;
    std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
    base_ += static_cast<std::int64_t>(pos_);
    fill_ -= pos_;
    pos_ = 0;
    while (fill_ < n && !eof_) {
      ssize_t got = ::read(fd_, buffer_.data() + fill_, buffer_.size() - fill_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        eof_ = true;
        break;
      }
      fill_ += static_cast<std::size_t>(got);
    }
    return fill_ - pos_ >= n;
  }

  // The first index k >= i with a line feed at k and "F" at k + 1, both
  // inside the buffer; else the first index from which that cannot be
  // decided yet (at most fill_ - 1).
  std::size_t FindLineFeedF(std::size_t i) const {
    if (fill_ < 2) return i;
    return FindPair(buffer_.data(), i, fill_);
  }

  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::int64_t base_ = 0;  // file offset of buffer_[0]
  bool eof_ = false;
};

FolderScan::FolderScan() = default;
FolderScan::~FolderScan() = default;

bool FolderScan::Open(const std::string& path) {
  reader_ = std::make_unique<FolderScanner>();
  return reader_->Open(path);
}

bool FolderScan::Next(FolderItem& item, bool& deleted) {
  FolderScanner& reader = *reader_;
  // Lines before the first separator (a damaged file) are passed over.
  reader.SkipToSeparator();
  if (reader.AtEnd()) return false;
  item = FolderItem{};
  item.start = reader.Offset();
  reader.NextLine(line_);
  std::string_view rest = std::string_view(line_).substr(5);
  bool starred = StartsWith(rest, "***");
  separatorFrom_.assign(TakeWord(rest));
  separatorDate_.assign(rest);
  bool gotFrom = false, gotDate = false;
  item.status = ' ';
  // The header, up to its blank line.
  while (!reader.AtEnd() && !reader.AtSeparator()) {
    std::int64_t at = reader.Offset();
    reader.NextLine(line_);
    if (line_.empty()) break;
    // A continuation line (it begins with a blank) holds no header name.
    if (IsBlank(line_[0])) continue;
    std::string_view value = line_;
    std::string_view name = TakeWord(value);
    if (NameIs(name, "from:")) {
      item.from = DecodeListText(DisplayNameOf(value));
      gotFrom = true;
    } else if (NameIs(name, "subject:")) {
      item.subject.assign(DecodeListText(value));
    } else if (NameIs(name, "date:")) {
      item.date.assign(value);
      gotDate = true;
    }
    else if (NameIs(name, "x-status:")) {
      item.statusOffset = at;
      item.status = line_.size() > 10 ? line_[10] : ' ';
    }
  }
  if (!gotFrom) item.from = separatorFrom_;
  if (!gotDate) item.date = separatorDate_;
  deleted = starred || item.status == 'D';
  return true;
}

// The bytes of a message from its separator at `start` to its status line
// at `statusOffset` (at most kStatusMarkHead); empty when they cannot be read.
std::string MessageHead(int fd, std::int64_t start, std::int64_t statusOffset) {
  if (start < 0 || statusOffset <= start) return {};
  std::string head(static_cast<std::size_t>(std::min<std::int64_t>(statusOffset - start, kStatusMarkHead)), '\0');
  if (::pread(fd, head.data(), head.size(), start) != static_cast<ssize_t>(head.size())) return {};
  return head;
}

// Writes the status letter of the message whose status line is at
// `statusOffset`; with an `expected` head only when the message still
// begins with those bytes at `start`. The letter is written only where the
// file still holds a status line long enough for it: never over a line
// end, never into another line.
bool WriteStatusLetter(const std::string& path, std::int64_t start, std::int64_t statusOffset, char letter,
                       const std::string& expected) {
  if (statusOffset < 0) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = false;
  char head[11];
  const bool placed = expected.empty() || MessageHead(fd, start, statusOffset) == expected;
  if (placed && ::pread(fd, head, sizeof head, statusOffset) == static_cast<ssize_t>(sizeof head) &&
      ToLowerAscii(std::string_view(head, 9)) == "x-status:" &&
      std::memchr(head, '\n', sizeof head) == nullptr && std::memchr(head, '\r', sizeof head) == nullptr)
    written = ::pwrite(fd, &letter, 1, statusOffset + 10) == 1;
  ::close(fd);
  return written;
}

// The old folder file (`source`, the file itself when the folder's name is
// a link) becomes the one-generation backup without ever being moved away:
// a hard link (a copy where links are not possible).
bool KeepBackup(const std::string& source, const std::string& backup) {
  std::string staging = backup + "$";
  ::unlink(staging.c_str());
  if (::link(source.c_str(), staging.c_str()) != 0) {
    TextReader in;
    if (!in.Open(source)) return false;
    FileReplacer copy;
    if (!copy.Begin(staging + ".tmp")) return false;
    std::string piece;
    bool complete = false;
    while (in.ReadPiece(piece, 65536, complete)) {
      copy.Write(piece);
      if (complete) copy.Write("\r\n");
    }
    if (in.Failed()) {
      copy.Abort();
      return false;
    }
    if (!copy.Commit()) return false;
    if (::rename((staging + ".tmp").c_str(), staging.c_str()) != 0) return false;
  }
  if (::rename(staging.c_str(), backup.c_str()) != 0) return false;
  // A compression cut short after this step leaves the backup as a second
  // link to the folder file itself; rename() between two links of one file
  // then does nothing and leaves both names. The backup already is that
  // file, so the staging name goes (after a real rename it is gone anyway).
  ::unlink(staging.c_str());
  return true;
}

FolderItemSource::Read FolderItemSource::HeaderLine(std::string& shown, std::string& whole) {
  if (!reader_.ReadLine(shown, kPiece)) return Read::End;
  if (StartsWith(shown, "From ")) return Read::End;  // the next message: this one has no body
  whole = shown;
  return Read::Line;
}

FolderItemSource::Read FolderItemSource::BodyPiece(std::string& piece, bool& complete) {
  if (!reader_.ReadPiece(piece, kPiece, complete)) return Read::End;
  if (lineStart_ && StartsWith(piece, "From ")) return Read::End;
  lineStart_ = complete;
  return Read::Line;
}
