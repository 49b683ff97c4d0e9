// Buffered reading of text files in line pieces, the one reader behind every
// text file the program reads (settings, group files, folders, bodies,
// queue files). A line ends at LF; a CR right before the LF belongs to the
// line end. A line longer than the caller's maximum arrives as several
// pieces, each telling whether it ended its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/shortstring.h"

class TextReader {
 public:
  explicit TextReader(std::size_t bufferSize = 4096);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // The next piece of at most `maximum` bytes of the current line.
  // `complete` is true when the piece ends its line (the terminator is
  // consumed; a piece of exactly `maximum` bytes followed by the line end
  // is complete). False at the end of the file or on a read error.
  bool ReadPiece(std::string& piece, std::size_t maximum, bool& complete);

  // A whole line of which the first `maximum` bytes are kept; the rest of a
  // longer line is skipped. False at the end of the file or on an error.
  bool ReadLine(std::string& line, std::size_t maximum = kShortMax);

  bool AtEnd();              // no byte left to read
  bool Failed() const { return failed_; }
  std::int64_t Offset() const { return fileOffset_ - static_cast<std::int64_t>(fill_ - pos_); }
  bool Seek(std::int64_t offset);

 private:
  bool Fill();               // reads more bytes; false at end or error
  int PeekByte(std::size_t ahead);  // -1 when none

  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::int64_t fileOffset_ = 0;  // file position just after the buffered bytes
  bool failed_ = false;
  bool eof_ = false;
};

// Every line of a file (each cut to `maximum`); false when it cannot be read.
bool ReadAllLines(const std::string& path, std::vector<std::string>& lines,
                  std::size_t maximum = kShortMax);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
