/*
 * Reads files through one buffer that is refilled on demand. ReadPiece looks at bytes with
 * PeekByte, which calls Fill when the buffer holds too few; ReadLine joins the pieces of one line,
 * and ReadAllLines drives ReadLine to the end. End of file and a read error both stop reading, so
 * a caller tells them apart with Failed afterwards.
 */
#include "base/textfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// PeekByte looks one byte ahead, and Fill reports success on a full buffer without reading. A
// buffer of one byte would therefore make PeekByte(1) loop forever; the minimum rules that out.
TextReader::TextReader(std::size_t bufferSize) : buffer_(bufferSize < 16 ? 16 : bufferSize) {}

TextReader::~TextReader() { Close(); }

bool TextReader::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pos_ = fill_ = 0;
  fileOffset_ = 0;
  failed_ = eof_ = false;
  if (fd_ < 0) return false;
  struct stat st;
  // Opening a directory read-only succeeds on POSIX systems, so it is refused here rather than at
  // the first read.
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    Close();
    return false;
  }
  return true;
}

void TextReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = fill_ = 0;
}

bool TextReader::Fill() {
  if (fd_ < 0 || eof_ || failed_) return false;
  if (pos_ > 0) {
    // Moving the unread bytes to the front makes room behind them, so a CR that ended the buffer
    // stays next to the LF read after it. The ranges can overlap, hence memmove.
    std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
    fill_ -= pos_;
    pos_ = 0;
  }
  if (fill_ >= buffer_.size()) return true;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data() + fill_, buffer_.size() - fill_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    fill_ += static_cast<std::size_t>(n);
    fileOffset_ += n;
    return true;
  }
}

int TextReader::PeekByte(std::size_t ahead) {
  while (pos_ + ahead >= fill_) {
    if (!Fill()) return -1;
  }
  // Without the cast a byte of 0xFF could turn into -1 and pass for the end of the file.
  return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

bool TextReader::AtEnd() { return PeekByte(0) < 0; }

bool TextReader::ReadPiece(std::string& piece, std::size_t maximum, bool& complete) {
  piece.clear();
  complete = false;
  if (PeekByte(0) < 0) return false;
  while (piece.size() < maximum) {
    int c = PeekByte(0);
    if (c < 0) {
      complete = true;  // last line without a line end
      return !failed_ || !piece.empty();
    }
    if (c == '\n') {
      ++pos_;
      complete = true;
      return true;
    }
    if (c == '\r' && PeekByte(1) == '\n') {
      pos_ += 2;
      complete = true;
      return true;
    }
    // Take a run of ordinary bytes straight from the buffer.
    std::size_t room = maximum - piece.size();
    std::size_t end = pos_;
    while (end < fill_ && end - pos_ < room && buffer_[end] != '\n' && buffer_[end] != '\r') ++end;
    if (end == pos_) {  // a CR not followed by LF is an ordinary byte
      piece += static_cast<char>(c);
      ++pos_;
    } else {
      piece.append(buffer_.data() + pos_, end - pos_);
      pos_ = end;
    }
  }
  // The piece is full: it still ends its line when the line end follows.
  int c = PeekByte(0);
  // With a maximum of 3, "abc" plus a line end is one complete piece; "abcd" gives "abc", not
  // complete, then "d".
  if (c < 0) {
    complete = true;
  } else if (c == '\n') {
    ++pos_;
    complete = true;
  } else if (c == '\r' && PeekByte(1) == '\n') {
    pos_ += 2;
    complete = true;
  }
  return true;
}

bool TextReader::ReadLine(std::string& line, std::size_t maximum) {
  bool complete = false;
  if (!ReadPiece(line, maximum, complete)) return false;
  // The rest of a long line is read in bounded pieces and dropped, so its length does not decide
  // the memory used.
  std::string rest;
  while (!complete) {
    if (!ReadPiece(rest, 4096, complete)) break;
  }
  return true;
}

bool TextReader::Seek(std::int64_t offset) {
  if (fd_ < 0) return false;
  if (::lseek(fd_, offset, SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  // The buffered bytes belong to the old position. Clearing eof_ lets reading resume after the end
  // was reached; failed_ stays set until the next Open.
  pos_ = fill_ = 0;
  fileOffset_ = offset;
  eof_ = false;
  return true;
}

bool ReadAllLines(const std::string& path, std::vector<std::string>& lines, std::size_t maximum) {
  TextReader reader;
  lines.clear();
  if (!reader.Open(path)) return false;
  std::string line;
  while (reader.ReadLine(line, maximum)) lines.push_back(line);
  // After a read error the lines read so far remain in `lines`, although the result is false.
  return !reader.Failed();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
