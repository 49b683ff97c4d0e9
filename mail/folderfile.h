// The folder file format: one text file per folder (".MFL"), its messages
// one after another, each opened by a "From " separator line and carrying
// an "X-status:" line in its header. Here are the appends (with their
// journal and lock), the scanner that lists a file's messages, the status
// letters written in place, the compression's backup and the reading of
// one item for the message loader. The folder list and the items on show
// are the store's (mail/mailstore.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/safefile.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "text/messageloader.h"

// Folder lines are read in pieces of this many bytes.
inline constexpr std::size_t kFolderPiece = 255;

struct FolderItem {
  ShortString from;
  ShortString subject;
  ShortString date;
  std::int64_t start = 0;          // offset of the separator line
  std::int64_t statusOffset = -1;  // offset of the status line, -1 when none
  char status = ' ';
  long long dateKey = 0;           // the date as seconds, for ByDate
};

// A sink for the lines of one message (CopyItem into something that is not
// a folder file, e.g. a saved text file).
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Bytes of a line; `lineEnd` adds the CR LF. False on a write error.
  virtual bool Put(std::string_view bytes, bool lineEnd) = 0;
};

// Appends a message read from `source` (header and body lines) to the
// folder file at `folderPath`: separator "From " + first word of `sender` +
// " " + `date`, "X-status: N" inserted when missing, ">From " quoting. A
// failure part-way cuts the file back to its old length. With `sync` the
// file is on disk before the result is returned (a caller appending many
// messages may pass false and call SyncFile once). True when the whole
// message is stored.
bool AppendMessageToFile(const std::string& folderPath, std::string_view sender,
                         std::string_view date, TextReader& source, bool sync = true);
// Flushes a file to disk; false when that fails.
bool SyncFile(const std::string& path);
// Flushes a folder file and its directory (so the removal of the journals
// of appends made without `sync` is on disk too); false when that fails.
bool SyncFolder(const std::string& path);
// The journal kept beside a folder file while a message is appended to it
// ("MAIL1234.MFJ" for "MAIL1234.MFL"): the folder's length before the append.
std::string AppendJournalPath(const std::string& folderPath);
// When an append was cut short (its journal is still there and its writer,
// which held a lock on the folder file, is gone), cuts the folder back to
// its length before that append and removes the journal. A journal whose
// writer is still at work (in this or another process) is left alone. True
// when a journal was recovered. Every reader of a folder calls it first.
bool RecoverInterruptedAppend(const std::string& folderPath);

// The folder file name of a new folder: "MAIL" + four upper-case
// hexadecimal digits + ".MFL".
std::string FolderFileName(unsigned number);

// Opens a folder file for appending (creating it owner-only) and locks it
// (flock, exclusive), waiting for another holder. A file replaced while the
// lock was awaited (a compression renames its new file over the old one) is
// opened again. -1 on failure.
int OpenLockedFolder(const std::string& path, bool create);
// The recovery of RecoverInterruptedAppend for a caller that holds the
// folder's lock: every journal found now is one whose writer is gone.
bool RecoverLocked(const std::string& folderPath, int folderFd);

// The folder's lock for the whole of a compression: appends from elsewhere
// wait, and find the new file when they get the lock.
struct FolderLock {
  explicit FolderLock(const std::string& path) : fd(OpenLockedFolder(path, false)) {}
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  int fd;
};

// Output of a message into a file opened for appending. A failure at any
// point cuts the file back to the length it had, so a folder never holds a
// torn message; the result is synced before it counts as stored.
class AppendWriter : public LineSink {
 public:
  AppendWriter() = default;
  AppendWriter(const AppendWriter&) = delete;
  AppendWriter& operator=(const AppendWriter&) = delete;
  ~AppendWriter() override;
  // Locks the file, recovers an interrupted append and writes the journal.
  bool Open(const std::string& path, bool sync = true);
  // The file offset the next byte goes to.
  std::int64_t Position() const;
  bool Put(std::string_view bytes, bool lineEnd) override;
  // Flushes and syncs; on any failure truncates back. Closes in every case.
  // The journal goes before the lock: a reader taking the lock must not
  // find the journal of a finished append.
  bool Finish(bool sync = true);
  // Truncates back and closes.
  void Abandon();

 private:
  void Flush();
  void Rollback();

  int fd_ = -1;
  std::string path_;
  std::int64_t oldLength_ = 0;
  std::int64_t written_ = 0;
  std::string buffer_;
  bool failed_ = false;
};

// Lines of a message into the new file of a compression.
class ReplacerSink : public LineSink {
 public:
  explicit ReplacerSink(FileReplacer& out) : out_(out) {}
  bool Put(std::string_view bytes, bool lineEnd) override {
    bool ok = out_.Write(bytes);
    if (lineEnd) ok = out_.Write("\r\n") && ok;
    return ok && !out_.Failed();
  }

 private:
  FileReplacer& out_;
};

// A status line padded with blanks to the 11 bytes that hold its letter.
std::string PaddedStatus(std::string_view piece);

class FolderScanner;

// The scan of a folder file: its messages in file order, each with the
// From, Subject and Date values and the status letter of its header (the
// separator's sender and date where the header has none). The file goes
// through an 8192-byte buffer, body lines passed over by their first bytes.
class FolderScan {
 public:
  FolderScan();
  ~FolderScan();
  bool Open(const std::string& path);
  // The next message; `deleted` when it is marked deleted ("From ***" or
  // status D). False at the end of the file.
  bool Next(FolderItem& item, bool& deleted);

 private:
  std::unique_ptr<FolderScanner> reader_;
  std::string line_, separatorFrom_, separatorDate_;
};

// The bytes of a message from its separator at `start` to its status line
// at `statusOffset` (at most kStatusMarkHead); empty when they cannot be read.
inline constexpr std::size_t kStatusMarkHead = 64 * 1024;
std::string MessageHead(int fd, std::int64_t start, std::int64_t statusOffset);
// Writes the status letter of the message whose status line is at
// `statusOffset`; with an `expected` head only when the message still
// begins with those bytes at `start`. The letter is written only where the
// file still holds a status line long enough for it: never over a line
// end, never into another line.
bool WriteStatusLetter(const std::string& path, std::int64_t start, std::int64_t statusOffset, char letter,
                       const std::string& expected = {});

// The old folder file (`source`, the file itself when the folder's name is
// a link) becomes the one-generation backup without ever being moved away:
// a hard link (a copy where links are not possible).
bool KeepBackup(const std::string& source, const std::string& backup);

// The lines of a folder item for the message loader: the folder file read
// in 255-byte pieces from the line after the item's separator, ended by the
// next separator or the end of the file.
class FolderItemSource : public MessageSource {
 public:
  explicit FolderItemSource(TextReader& reader) : reader_(reader) {}
  Read HeaderLine(std::string& shown, std::string& whole) override;
  Read BodyPiece(std::string& piece, bool& complete) override;

 private:
  TextReader& reader_;
  bool lineStart_ = true;
};
