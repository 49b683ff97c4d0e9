// Replacement of files that must not be lost. The new contents go to a
// temporary file beside the target, named with the target's directory and
// base name and the extension ".$$$" (NEWS.PRM is written as NEWS.$$$); it
// is flushed to disk and then renamed over the target in one step, so the
// directory always holds either the complete old or the complete new file.
// A target that is a symbolic link keeps being one: the file it leads to is
// replaced (its temporary stands beside that file). A replaced file keeps
// its mode (and group); a new file is readable and writable by its owner
// only. A file that holds secrets (a password) is always owner-only: an
// existing wider mode is narrowed (FileMode::OwnerOnly).
#pragma once

#include <string>
#include <string_view>

// directory + base name + ".$$$"
std::string TemporaryPathFor(const std::string& path);
// `path` with its extension (the part after the last "." of the file name)
// replaced; "MAIL1234.MFL" with ".MFB" gives "MAIL1234.MFB".
std::string ReplaceExtension(const std::string& path, std::string_view extension);

// `path` with every symbolic link in its last component followed: the file
// a write to `path` reaches (which need not exist yet). A path that is no
// link, or a loop of links, is returned as it is.
std::string ResolvedPath(const std::string& path);

enum class FileMode { Keep, OwnerOnly };

class FileReplacer {
 public:
  FileReplacer() = default;
  ~FileReplacer();  // abandons an uncommitted temporary file
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Creates the temporary file for `target` (for the file it leads to when
  // it is a link). False when it cannot be created.
  // With FileMode::OwnerOnly the new file is mode 0600 whatever the old
  // one's mode was.
  bool Begin(const std::string& target, FileMode mode = FileMode::Keep);
  // Buffered writes; a failure is remembered and makes Commit fail.
  bool Write(std::string_view bytes);
  bool WriteLine(std::string_view line);  // the line and CR LF
  // Flushes, syncs and closes the temporary file and renames it over the
  // target. When any write, the sync or the close failed, the temporary file
  // is removed, the target is untouched and the result is false.
  bool Commit();
  // Closes and removes the temporary file.
  void Abort();

  bool Failed() const { return failed_; }
  const std::string& TemporaryPath() const { return temp_; }

 private:
  bool Flush();

  int fd_ = -1;
  std::string target_;
  std::string temp_;
  std::string buffer_;
  bool failed_ = false;
};

// Opens `path` for appending (creating it owner-only when missing). Returns
// the descriptor or -1.
int OpenForAppend(const std::string& path);
// Creates a new file owner-only; fails when it exists.
int CreateExclusive(const std::string& path);
// A scratch file of the mail directory ("pop.tmp", "mail.log") made afresh:
// whatever has its name (a symbolic or hard link planted there included)
// is removed, and a new owner-only file is created, never through a link.
// Returns the descriptor or -1.
int CreateFresh(const std::string& path);
// Opens `path` to be written from its start (created owner-only when
// missing), for a file the user names (the trace file): never through a
// symbolic link, and only a regular file of this user, which is then
// truncated. Returns the descriptor or -1.
int OpenForRewrite(const std::string& path);
// Syncs the directory holding `path`, so a rename in it is on disk.
bool SyncDirectoryOf(const std::string& path);
// Writes all bytes, retrying short writes; false on an error.
bool WriteAll(int fd, std::string_view bytes);
