// Uudecoding of text spread over one or more articles or mail items into one
// file, and the engine side of the Extract command.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/articletext.h"
#include "text/extractfile.h"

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
  // One line of an item. The caller stops feeding once Failed().
  void FeedLine(std::string_view line);
  // After the last line of each item.
  void EndOfItem();
  // After the last item: "unable to decode" when no begin line came; closes
  // the file ("I/O error on close"); "Unexpected end of file" when the end
  // line did not come. A file is only known to be whole when none of the
  // signs of a missing or misplaced part was seen either: uuenview's part
  // lines ("_=_ Part 002 of 003 of file x") out of sequence or not all
  // there ("part 2 of 3 missing", "part 2 of 3 out of order"), full data
  // lines before the begin line ("data before \"begin\" line - ...") or
  // after the end line ("data after \"end\" line - ...").
  void Finish();
  // Ends the decoding with this error (unless one is set already).
  void Fail(std::string_view error);

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  UuState State() const { return state_; }
  bool MarkSeen() const { return mark_; }
  // The name from the begin line and the full path of the file written
  // (both empty until a begin line created one).
  const std::string& OutputName() const { return name_; }
  const std::string& OutputPath() const { return path_; }
  // Why the file's name differs from the one sent (CreateExtractFile), or
  // empty.
  const std::string& OutputNote() const { return note_; }
  const std::string& Directory() const { return directory_; }

 private:
  void Begin(std::string_view line);
  void DataLine(std::string_view line);
  void PartLine(int part, int total);
  void Close();

  UuState state_ = UuState::SeekingBegin;
  bool mark_ = false;
  std::string directory_;
  std::string name_;
  std::string path_;
  std::string note_;
  std::string error_;
  std::string out_;  // decoded bytes not yet written
  int fd_ = -1;
  bool dataBeforeBegin_ = false;  // full data lines came before the begin line
  bool dataAfterEnd_ = false;     // ... or after the end line (and no new begin)
  bool secondFile_ = false;       // a begin line after the end line
  int nextPart_ = 1;              // uuenview's part lines: the one expected next
  int partTotal_ = 0;             // and their number of parts (0: none seen)
};

// True when the line can be uuencoded data by the length rule: characters
// from blank to grave accent only, and as long as its length character
// says ((n + 2) div 3 groups of four after it; up to two characters more,
// which some encoders add). A "-- " signature line, a title or a line of
// uuenview's is text.
bool IsUuDataLine(std::string_view line);

// The part number and the number of parts a subject names: the last
// "(n/m)", "[n/m]" or "part n of m" (any case; blanks allowed inside)
// outside double quotes, with 0 <= n <= m. False when there is none.
bool SubjectPartNumber(std::string_view subject, int& part, int& total);

// The order in which items with these subjects are decoded (indexes into
// `subjects`): those without a part number first, in list order, then the
// numbered ones by number (of two with the same number the first listed;
// the other is left out). `total` receives the highest number of parts
// named, `missing` the first number from 1 to `total` no item has (0 when
// none is missing).
std::vector<int> ExtractOrder(const std::vector<std::string>& subjects, int& missing, int& total);

// The bytes of one data line (0 to 63) into `out`; returns the count. Short
// lines are padded with zero bits, characters after the last group ignored.
std::size_t DecodeDataLine(std::string_view line, unsigned char* out);

// What the windows supply to the Extract command.
class ExtractItemSource {
 public:
  virtual ~ExtractItemSource() = default;
  virtual int ItemCount() = 0;
  // The subject of item `index` (0-based) as the list shows it, without
  // loading it. Its part number ("(01/03)", "[1/3]", "part 1 of 3") puts
  // the items in order before anything is decoded. Empty when unknown.
  virtual std::string ItemSubject(int index) { return {}; }

  enum class Read { Done, Skipped, Incomplete, Cancelled };
  // Hands every line of item `index` to `line`, in order. Skipped when the
  // item cannot be loaded (nothing handed over), Incomplete when it was not
  // read whole (a load broken off, display lines cut at their limit),
  // Cancelled when the user pressed Cancel before any of it was handed over. The default loads it with LoadItem, checks
  // Cancelled() and hands over its display lines; a source that can read
  // an item as a stream (news: NewsExtractItems) overrides this, so an
  // item longer than the display lines hold still extracts whole.
  virtual Read ReadItem(int index, const std::function<void(std::string_view)>& line);
  // Loads item `index` for the default ReadItem (news: word wrap off, full
  // headers on, rot 13 as switched; mail: word wrap off, full headers off)
  // and returns its text, or nullptr when it cannot be loaded.
  virtual const ArticleText* LoadItem(int index) { return nullptr; }
  // Set by the default ReadItem to the item's text as it came when the
  // loader kept it (a MIME message whole, or the lines from "=ybegin" on):
  // yEnc and MIME attachments are read from it, not from display lines.
  // Left null by a source that hands over the lines as received.
  const std::string* loadedRaw = nullptr;
  bool loadedMime = false;
  // "Extracting article i of n" for the busy indicator.
  virtual void SetCaption(std::string_view caption) {}
  // The default asks the hook.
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
  std::vector<std::string> outputNotes;  // for each, why its name differs from the one sent, or ""
  bool opened = false;        // handed to the opener
  bool refusedToOpen = false; // not opened: not a document (MayOpenWithDesktop)
};

constexpr const char* kExtractCaption = "Extract article(s)";

// The Extract command after the directory was asked (and stored as
// "extract-dir" by the caller): checks the directory, puts the items in the
// order of the part numbers in their subjects (ExtractOrder; a missing part
// is reported by number before anything is loaded), feeds every item
// ("Extracting " progress per line), finishes, and opens the result
// through `opener` (may be null) when it is a document (MayOpenWithDesktop:
// by its content, never an executable, script or launcher). Every file is
// new: a name that is taken, in the directory or by an earlier file of the
// same extraction, is numbered (CreateExtractFile). Only a file known to be whole counts as done or is opened; a
// numbered item that cannot be loaded is an error ("part 2 of 3 could not
// be loaded"), an unnumbered one in the middle of the data too ("article 2
// of 3 could not be loaded"), and so is an item not read whole ("... not
// read whole"). The caller shows `message`, when set, with kExtractCaption
// ("Decoding error - part 2 of 3 missing" and the like).
//
// Besides uuencoded text it saves yEnc files (parts in any order across
// the items, each part's CRC32 and size checked) and the attachments of
// MIME items; finding any of them is no "unable to decode". With several
// files the first is opened.
//
// The steps are kept apart for other encodings: the order of the items
// does not depend on the encoding, and the decoders are the one place that
// reads the lines.
ExtractResult ExtractItems(const std::string& directory, ExtractItemSource& source, FileOpener* opener);

// The status line after a successful extraction: what was written, and for
// each file whose name was changed why ("Extracted /d/_.bashrc (sent as
// ".bashrc")"; several files as "Extracted 3 files to /d/: a.jpg, ..."),
// and when the first was not opened because it is no document.
std::string ExtractStatusText(const ExtractResult& result);
