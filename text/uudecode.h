// Uudecoding of text spread over one or more articles or mail items into one
// file, and the engine side of the Extract command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "news/articletext.h"

enum class UuState { SeekingBegin, InData, ExpectEnd, AwaitingBeginMark, SkippingText, NextItem, Finished };

class UuDecoder {
 public:
  UuDecoder() = default;
  ~UuDecoder();
  UuDecoder(const UuDecoder&) = delete;
  UuDecoder& operator=(const UuDecoder&) = delete;

  // Clears state, mark flag, name and error and takes the output directory
  // (made absolute, "/" added).
  void Start(std::string_view directory);
  // One display line. The caller stops feeding once Failed().
  void FeedLine(std::string_view line);
  // After the last line of each item.
  void EndOfItem();
  // After the last item: "unable to decode" when no begin line came; closes
  // the file ("I/O error on close"); "Unexpected end of file" when the end
  // line did not come.
  void Finish();

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  UuState State() const { return state_; }
  bool MarkSeen() const { return mark_; }
  // The name from the begin line and the full path of the file written
  // (both empty until a begin line created one).
  const std::string& OutputName() const { return name_; }
  const std::string& OutputPath() const { return path_; }
  const std::string& Directory() const { return directory_; }

 private:
  void Begin(std::string_view line);
  void DataLine(std::string_view line);
  void Close();

  UuState state_ = UuState::SeekingBegin;
  bool mark_ = false;
  std::string directory_;
  std::string name_;
  std::string path_;
  std::string error_;
  std::string out_;  // decoded bytes not yet written
  int fd_ = -1;
};

// The bytes of one data line (0 to 63) into `out`; returns the count. Short
// lines are padded with zero bits, characters after the last group ignored.
std::size_t DecodeDataLine(std::string_view line, unsigned char* out);

// The output name from the rest of a begin line (after "begin" and the
// mode): the last component after "/", "\" or ":", blanks trimmed, cut to
// 255 bytes. Empty when unusable ("", ".", ".." or a control character).
std::string SafeOutputName(std::string_view nameText);

// True when the file must not be handed to the desktop: executable mode
// bits, "#!" or an ELF / PE ("MZ") start, or an extension of a program,
// script or launcher. Errs on refusing.
bool IsExecutableOrLauncher(const std::string& path);

// What the windows supply to the Extract command.
class ExtractItemSource {
 public:
  virtual ~ExtractItemSource() = default;
  virtual int ItemCount() = 0;
  // Loads item `index` (0-based) for extraction (news: word wrap off, full
  // headers on, rot 13 as switched; mail: word wrap off, full headers off)
  // and returns its text, or nullptr when it cannot be loaded (skipped).
  virtual const ArticleText* LoadItem(int index) = 0;
  // "Extracting article i of n" for the busy indicator.
  virtual void SetCaption(std::string_view caption) {}
  // Checked once per item before feeding it; the default asks the hook.
  virtual bool Cancelled();
};

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  virtual bool OpenWithDesktop(const std::string& path) = 0;
};

struct ExtractResult {
  bool done = false;          // a file was decoded without error
  std::string message;        // "Directory does not exist", "Decoding error - ..." or empty
  std::string outputPath;     // the first file written (also when partly written)
  std::vector<std::string> outputPaths;  // every file written: uudecoded, yEnc, MIME attachments
  bool opened = false;        // handed to the opener
  bool refusedToOpen = false; // not opened: an executable, script or launcher
};

constexpr const char* kExtractCaption = "Extract article(s)";

// The Extract command after the directory was asked (and stored as
// "extract-dir" by the caller): checks the directory, feeds every item in
// order ("Extracting " progress per line), finishes, and opens the first
// file through `opener` (may be null) unless it is an executable, script or
// launcher. Besides uuencoded text it saves yEnc files (parts in any order
// across the items) and the attachments of MIME items; finding any of them
// is no "unable to decode". The caller shows `message`, when set, with kExtractCaption.
ExtractResult ExtractItems(const std::string& directory, ExtractItemSource& source, FileOpener* opener);
