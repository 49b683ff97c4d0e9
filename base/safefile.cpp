/*
 * Writes files so that a failure part way does not damage what was there before. FileReplacer goes
 * from Begin through Write to Commit: bytes gather in a buffer, reach a temporary file in blocks,
 * and take the target's name only after a successful sync. An error on the way sets a flag that
 * makes Commit discard the temporary. The free functions open descriptors under differing rules
 * about existing files and links, and the caller must close what they return.
 */
#include "base/safefile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t kFlushSize = 64 * 1024;

std::size_t NameStart(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

// A dot in a directory name does not count: "/a.b/news" with ".MFB" gives "/a.b/news.MFB", because
// the dot lies before the start of the name.
std::string ReplaceExtension(const std::string& path, std::string_view extension) {
  std::size_t start = NameStart(path);
  std::size_t dot = path.find_last_of('.');
  std::string base = (dot == std::string::npos || dot < start) ? path : path.substr(0, dot);
  return base + std::string(extension);
}

std::string TemporaryPathFor(const std::string& path) { return ReplaceExtension(path, ".$$$"); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SyncDirectoryOf(const std::string& path) {
  std::size_t start = NameStart(path);
  // A bare file name lies in the current directory.
  std::string dir = start == 0 ? std::string(".") : path.substr(0, start);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

int OpenForAppend(const std::string& path) {
  // The mode applies only when the file is created; an existing file keeps its own.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int CreateExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int CreateFresh(const std::string& path) {
  ::unlink(path.c_str());
  // O_EXCL makes the open fail if something takes the name again after the unlink.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int OpenForRewrite(const std::string& path) {
  // Non-blocking, so that a FIFO in its place does not hold the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // Truncation comes last and O_TRUNC is not used in the open, so a file that is turned down keeps
  // its contents. F_SETFL with 0 takes O_NONBLOCK off again for the writes that follow.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ResolvedPath(const std::string& path) {
  std::string current = path;
  // The limit of the kernel's own walk.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    // A name that does not exist ends the walk as well, so a link to a missing file resolves to
    // the place where that file would be created.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // One byte more than the reported size: a completely filled buffer then shows that the link
    // grew after lstat, and the result might be cut short. Some links report size 0, hence the
    // 4096.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    // A relative link is read from the link's own directory.
    if (target[0] != '/') target = current.substr(0, NameStart(current)) + target;
    current = target;
  }
  return path;
}

FileReplacer::~FileReplacer() { Abort(); }

bool FileReplacer::Begin(const std::string& target, FileMode mode) {
  Abort();
  target_ = ResolvedPath(target);
  temp_ = TemporaryPathFor(target_);
  failed_ = false;
  buffer_.clear();
  // A stale temporary (or anything planted under its name, a link included)
  // is removed first; the new one is created afresh and never followed.
  ::unlink(temp_.c_str());
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // With the name cleared, a later Abort has nothing to remove.
    temp_.clear();
    return false;
  }
  // The file replaced keeps its mode and group: a folder shared with others
  // stays shared. A new file is the owner's alone.
  struct stat old {};
  // For a file of mode 0664 whose group cannot be set, the group bits go and the new file gets
  // 0604. The set-user and set-group bits are not carried over.
  if (mode == FileMode::Keep && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (old.st_gid != ::getegid() && ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not a member of that group: the mode is kept for the others only.
      old.st_mode &= ~static_cast<mode_t>(S_IRWXG);
    }
    ::fchmod(fd_, old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  } else {
    ::fchmod(fd_, 0600);
  }
  return true;
}

bool FileReplacer::Flush() {
  if (fd_ < 0) return false;
  if (!buffer_.empty()) {
    if (!WriteAll(fd_, buffer_)) failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

// Bytes are only buffered until 64 KiB have gathered, so true does not mean they are on disk; only
// Commit settles that.
bool FileReplacer::Write(std::string_view bytes) {
  if (fd_ < 0 || failed_) return false;
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushSize) return Flush();
  return true;
}

bool FileReplacer::WriteLine(std::string_view line) {
  // The result can be ignored, because after a failure the second Write returns false as well.
  Write(line);
  return Write("\r\n");
}

bool FileReplacer::Commit() {
  if (fd_ < 0) return false;
  Flush();
  // The sync must precede the rename, or a crash could leave the new name on incomplete contents.
  if (::fsync(fd_) != 0) failed_ = true;
  if (::close(fd_) != 0) failed_ = true;
  // Cleared even when close failed, so that Abort does not close the number a second time.
  fd_ = -1;
  if (failed_) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  bool ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) ::unlink(temp_.c_str());
  SyncDirectoryOf(target_);
  temp_.clear();
  return ok;
}

// Harmless to repeat, and after a Commit it finds nothing to remove; Begin and the destructor rely
// on this.
void FileReplacer::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  buffer_.clear();
}
