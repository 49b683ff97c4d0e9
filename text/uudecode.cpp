#include "text/uudecode.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/safefile.h"
#include "base/shortstring.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "text/extractfile.h"
#include "text/mime.h"
#include "text/opencheck.h"
#include "text/ydecode.h"

namespace {

constexpr unsigned char kGrave = 96;

bool HasCharAboveGrave(std::string_view line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) > kGrave) return true;
  return false;
}

unsigned Value6(char c) { return (static_cast<unsigned char>(c) - 32u) & 0x3fu; }

// A data line of 45 bytes, as every encoder writes all but the last: the
// sign of a part's data.
bool IsFullDataLine(std::string_view line) { return !line.empty() && line[0] == 'M' && IsUuDataLine(line); }

// uuenview's line before the data of each part: "_=_ Part 002 of 003 of
// file name".
bool UuenviewPartLine(std::string_view line, int& part, int& total) {
  if (!StartsWith(line, "_=_")) return false;
  std::string_view rest = line.substr(3);
  if (ToLowerAscii(TakeWord(rest)) != "part") return false;
  long long p = 0, t = 0;
  if (!ParseWholeNumber(TakeWord(rest), p) || ToLowerAscii(TakeWord(rest)) != "of" ||
      !ParseWholeNumber(TakeWord(rest), t))
    return false;
  if (t < 1 || t > 99999 || p < 1 || p > t) return false;
  part = static_cast<int>(p);
  total = static_cast<int>(t);
  return true;
}

std::string PartText(int part, int total) {
  return "part " + std::to_string(part) + " of " + std::to_string(total);
}

// Decoded bytes are collected and written in large blocks.
constexpr std::size_t kOutBuffer = 1 << 16;

bool WriteBuffered(int fd, std::string& buffer, const unsigned char* bytes, std::size_t count) {
  buffer.append(reinterpret_cast<const char*>(bytes), count);
  if (buffer.size() < kOutBuffer) return true;
  bool ok = WriteAll(fd, buffer);
  buffer.clear();
  return ok;
}

bool FlushBuffered(int fd, std::string& buffer) {
  bool ok = buffer.empty() || WriteAll(fd, buffer);
  buffer.clear();
  return ok;
}

}  // namespace

bool IsUuDataLine(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > kGrave) return false;
  }
  std::size_t need = (Value6(line[0]) + 2) / 3 * 4;
  std::size_t have = line.size() - 1;
  // Up to two characters more (a check character some encoders add), and
  // up to three fewer (trailing blanks a transport dropped; they decode as
  // the zero bits the padding gives).
  return have <= need + 2 && have + 3 >= need;
}

std::size_t DecodeDataLine(std::string_view line, unsigned char* out) {
  if (line.empty()) return 0;
  std::size_t n = Value6(line[0]);
  std::size_t groups = (n + 2) / 3;
  const char* p = line.data() + 1;
  std::size_t have = line.size() - 1;
  std::size_t o = 0;
  if (have >= groups * 4) {  // the usual whole line
    for (std::size_t g = 0; g < groups; ++g, p += 4) {
      unsigned bits = (Value6(p[0]) << 18) | (Value6(p[1]) << 12) | (Value6(p[2]) << 6) | Value6(p[3]);
      out[o++] = static_cast<unsigned char>(bits >> 16);
      out[o++] = static_cast<unsigned char>(bits >> 8);
      out[o++] = static_cast<unsigned char>(bits);
    }
    return n;
  }
  for (std::size_t g = 0; g < groups; ++g) {
    char c[4];
    for (std::size_t k = 0; k < 4; ++k) {
      std::size_t at = g * 4 + k;
      c[k] = at < have ? p[at] : '`';
    }
    unsigned bits = (Value6(c[0]) << 18) | (Value6(c[1]) << 12) | (Value6(c[2]) << 6) | Value6(c[3]);
    out[o++] = static_cast<unsigned char>(bits >> 16);
    out[o++] = static_cast<unsigned char>(bits >> 8);
    out[o++] = static_cast<unsigned char>(bits);
  }
  return n;
}

UuDecoder::~UuDecoder() {
  if (fd_ >= 0) {
    FlushBuffered(fd_, out_);
    ::close(fd_);
  }
}

void UuDecoder::Start(std::string_view directory) {
  if (fd_ >= 0) {
    FlushBuffered(fd_, out_);
    ::close(fd_);
  }
  fd_ = -1;
  out_.clear();
  state_ = UuState::SeekingBegin;
  mark_ = false;
  name_.clear();
  path_.clear();
  note_.clear();
  error_.clear();
  dataBeforeBegin_ = dataAfterEnd_ = secondFile_ = false;
  nextPart_ = 1;
  partTotal_ = 0;
  std::string dir(directory);
  char resolved[PATH_MAX];
  if (!dir.empty() && ::realpath(dir.c_str(), resolved)) {
    dir = resolved;
  } else if (dir.empty() || dir[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
  }
  if (dir.empty() || dir.back() != '/') dir += '/';
  directory_ = dir;
}

void UuDecoder::Begin(std::string_view line) {
  std::string_view rest = line;
  TakeWord(rest);  // "begin"
  TakeWord(rest);  // the mode, not used
  const CleanedName name = CleanOutputName(rest);
  name_ = name.name;
  state_ = UuState::InData;
  if (name_.empty()) {
    error_ = "I/O error on create";
    return;
  }
  // A new file only inside the chosen directory: never one that exists
  // (the name is numbered instead), never through a planted symbolic link,
  // never executable.
  NewExtractFile file = CreateExtractFile(directory_, name);
  if (file.fd < 0) {
    error_ = "I/O error on create";
    return;
  }
  path_ = file.path;
  note_ = file.note;
  fd_ = file.fd;
  out_.clear();
}

// A data line of 37 bytes has the length character "E" and may well go on
// with "ND"; it is told from an END mark by its exact length (53) and by
// holding nothing above the grave accent, as no mark text does.
bool IsEndMark(std::string_view line) {
  if (!StartsWith(line, "END")) return false;
  return !(line.size() == 53 && !HasCharAboveGrave(line));
}

void UuDecoder::DataLine(std::string_view line) {
  if (IsEndMark(line)) {
    state_ = UuState::AwaitingBeginMark;
    if (!mark_) error_ = "END not expected";
    return;
  }
  if (line == "end") {
    error_ = "\"end\" out of sequence";
    state_ = UuState::Finished;
    return;
  }
  // Text: a signature ("--", "-- "), an empty line, lower-case letters, or
  // any line not as long as its length character says.
  if (line.empty() || line == "--" || HasCharAboveGrave(line) || !IsUuDataLine(line)) {
    state_ = UuState::SkippingText;
    return;
  }
  unsigned char bytes[66];
  std::size_t n = DecodeDataLine(line, bytes);
  if (n == 0) {
    state_ = UuState::ExpectEnd;
    return;
  }
  if (fd_ < 0) return;
  if (!WriteBuffered(fd_, out_, bytes, n)) error_ = "I/O error on write";
}

void UuDecoder::PartLine(int part, int total) {
  if (partTotal_ == 0) partTotal_ = total;
  if (part == nextPart_) {
    ++nextPart_;
    return;
  }
  if (part > nextPart_)
    Fail(PartText(nextPart_, partTotal_) + " missing");
  else
    Fail(PartText(part, total) + " out of order");
  state_ = UuState::Finished;
}

void UuDecoder::Fail(std::string_view error) {
  if (error_.empty()) error_ = Cut(error);
}

void UuDecoder::FeedLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  int part = 0, total = 0;
  if (UuenviewPartLine(line, part, total)) {
    if (state_ != UuState::Finished)
      PartLine(part, total);
    else if (part == 1)
      secondFile_ = true;  // the first part of another file
    return;
  }
  switch (state_) {
    case UuState::NextItem:
      // The next item's header and text are passed over up to its first
      // line that can be data (or an END mark).
      if (line.empty() || HasCharAboveGrave(line)) return;
      if (!IsUuDataLine(line) && !StartsWith(line, "END")) return;
      state_ = UuState::InData;
      DataLine(line);
      return;
    case UuState::SeekingBegin:
      if (StartsWith(line, "BEGIN")) mark_ = true;
      if (StartsWith(line, "begin"))
        Begin(line);
      else if (IsFullDataLine(line))
        dataBeforeBegin_ = true;  // a later part listed first, or the first missing
      return;
    case UuState::AwaitingBeginMark:
      if (StartsWith(line, "BEGIN")) state_ = UuState::InData;
      return;
    case UuState::InData:
      DataLine(line);
      return;
    case UuState::ExpectEnd:
      if (line == "end")
        state_ = UuState::Finished;
      else
        error_ = "missing \"end\" line";
      return;
    case UuState::SkippingText:
      return;
    case UuState::Finished:
      if (StartsWith(line, "begin"))
        secondFile_ = true;
      else if (!secondFile_ && IsFullDataLine(line))
        dataAfterEnd_ = true;  // a part that belonged before the end
      return;
  }
}

void UuDecoder::EndOfItem() {
  if (state_ == UuState::InData || state_ == UuState::SkippingText) state_ = UuState::NextItem;
}

void UuDecoder::Close() {
  if (fd_ < 0) return;
  bool flushed = FlushBuffered(fd_, out_);
  bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!flushed && error_.empty()) error_ = "I/O error on write";
  if (!closed && error_.empty()) error_ = "I/O error on close";
}

void UuDecoder::Finish() {
  if (state_ == UuState::SeekingBegin) {
    Fail("unable to decode");
    return;
  }
  Close();
  if (partTotal_ > 0 && nextPart_ <= partTotal_) Fail(PartText(nextPart_, partTotal_) + " missing");
  if (state_ != UuState::Finished) Fail("Unexpected end of file");
  if (dataBeforeBegin_) Fail("data before \"begin\" line - a part out of order or missing");
  if (dataAfterEnd_) Fail("data after \"end\" line - a part out of order");
}

namespace {

// Reads "n/m" (blanks allowed around both numbers) up to `close`, from
// `at`; false when the text there is something else.
bool ReadFraction(std::string_view text, std::size_t at, char close, long long& n, long long& m) {
  auto blanks = [&] {
    while (at < text.size() && IsBlank(text[at])) ++at;
  };
  auto number = [&](long long& v) {
    std::size_t first = at;
    v = 0;
    while (at < text.size() && IsDigit(text[at]) && at - first < 6) v = v * 10 + (text[at++] - '0');
    return at > first && (at >= text.size() || !IsDigit(text[at]));
  };
  blanks();
  if (!number(n)) return false;
  blanks();
  if (at >= text.size() || text[at] != '/') return false;
  ++at;
  blanks();
  if (!number(m)) return false;
  blanks();
  return at < text.size() && text[at] == close;
}

// "part n of m" from `at` (just after "part").
bool ReadPartOf(std::string_view text, std::size_t at, long long& n, long long& m) {
  std::string_view rest = text.substr(at);
  if (rest.empty() || !IsBlank(rest[0])) return false;
  std::string_view a = TakeWord(rest);
  std::string_view of = TakeWord(rest);
  std::string_view b = TakeWord(rest);
  auto digits = [](std::string_view w) {
    if (w.empty() || w.size() > 6) return false;
    for (char c : w)
      if (!IsDigit(c)) return false;
    return true;
  };
  // The number of parts may end the subject with a closing bracket or a
  // colon after it.
  while (!b.empty() && !IsDigit(b.back())) b.remove_suffix(1);
  if (!digits(a) || ToLowerAscii(of) != "of" || !digits(b)) return false;
  n = std::stoll(std::string(a));
  m = std::stoll(std::string(b));
  return true;
}

}  // namespace

bool SubjectPartNumber(std::string_view subject, int& part, int& total) {
  bool found = false;
  bool quoted = false;
  for (std::size_t i = 0; i < subject.size(); ++i) {
    char c = subject[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    long long n = 0, m = 0;
    bool here = false;
    if (c == '(' || c == '[')
      here = ReadFraction(subject, i + 1, c == '(' ? ')' : ']', n, m);
    else if ((c == 'p' || c == 'P') && (i == 0 || !std::isalnum(static_cast<unsigned char>(subject[i - 1]))) &&
             i + 4 <= subject.size() && ToLowerAscii(subject.substr(i, 4)) == "part")
      here = ReadPartOf(subject, i + 4, n, m);
    if (here && m >= 1 && n <= m) {
      part = static_cast<int>(n);
      total = static_cast<int>(m);
      found = true;
    }
  }
  return found;
}

std::vector<int> ExtractOrder(const std::vector<std::string>& subjects, int& missing, int& total) {
  missing = 0;
  total = 0;
  std::vector<int> order;
  std::vector<std::pair<int, int>> numbered;  // part number, index
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    int part = 0, of = 0;
    if (SubjectPartNumber(subjects[i], part, of)) {
      numbered.emplace_back(part, static_cast<int>(i));
      if (of > total) total = of;
    } else {
      order.push_back(static_cast<int>(i));
    }
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  int expected = 1;
  for (std::size_t k = 0; k < numbered.size(); ++k) {
    if (k > 0 && numbered[k].first == numbered[k - 1].first) continue;  // the same part twice
    int part = numbered[k].first;
    if (part > expected && missing == 0 && part >= 1) missing = expected;
    if (part >= expected) expected = part + 1;
    order.push_back(numbered[k].second);
  }
  if (missing == 0 && !numbered.empty() && expected <= total) missing = expected;
  return order;
}

bool ExtractItemSource::Cancelled() { return CancelRequested(); }

namespace {

// Feeds the decoder every line of `text` (LF ends) until it fails.
void ForEachRawLine(std::string_view text, YDecoder& decoder) {
  std::size_t start = 0;
  while (start < text.size() && !decoder.Failed()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    decoder.FeedLine(text.substr(start, end - start));
    start = end + 1;
  }
}

// True when the header of `text` (up to its first empty line) has a
// "MIME-Version" line.
bool HasMimeVersion(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;
    if (IsMimeVersionLine(line)) return true;
    start = end + 1;
  }
  return false;
}

// The MIME attachments of one message, saved under their own names (made
// safe as a begin line's name is; "attachmentN" when none is usable), each
// as a new file. False with `error` set when one cannot be written.
bool SaveMimeAttachments(std::string_view message, const std::string& directory, std::vector<std::string>& paths,
                         std::vector<std::string>& notes, int& unnamed, std::string& error) {
  bool ok = true;
  ForEachMimeAttachment(message, [&](const MimeFile& file) {
    CleanedName name = CleanOutputName(file.name);
    if (name.name.empty()) name.name = "attachment" + std::to_string(++unnamed);
    // Two attachments of one name (inline pictures often are) both stay:
    // the later one is numbered, as is one whose name is taken already.
    NewExtractFile out = CreateExtractFile(directory, name);
    if (out.fd < 0) {
      error = "I/O error on create";
      return ok = false;
    }
    bool written = WriteAllAt(out.fd, file.data.data(), file.data.size(), 0);
    bool closed = ::close(out.fd) == 0;
    paths.push_back(out.path);
    notes.push_back(out.note);
    if (!written) error = "I/O error on write";
    else if (!closed) error = "I/O error on close";
    return ok = written && closed;
  });
  return ok;
}

}  // namespace

ExtractItemSource::Read ExtractItemSource::ReadItem(int index,
                                                    const std::function<void(std::string_view)>& line) {
  const ArticleText* item = LoadItem(index);
  if (Cancelled()) return Read::Cancelled;
  if (!item) return Read::Skipped;
  // Display lines cut at the collection's limit are not the whole item.
  if (item->textLines.overflow) return Read::Incomplete;
  loadedRaw = &item->raw;
  loadedMime = item->mime;
  for (const std::string& l : item->textLines) line(l);
  return Read::Done;
}

ExtractResult ExtractItems(const std::string& directory, ExtractItemSource& source, FileOpener* opener) {
  ExtractResult result;
  struct stat st {};
  if (directory.empty() || ::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.message = "Directory does not exist";
    return result;
  }
  const int n = source.ItemCount();
  std::vector<std::string> subjects;
  for (int i = 0; i < n; ++i) subjects.push_back(source.ItemSubject(i));
  int missing = 0, total = 0;
  const std::vector<int> order = ExtractOrder(subjects, missing, total);
  if (missing > 0) {
    result.message = "Decoding error - " + PartText(missing, total) + " missing";
    return result;
  }
  // Uuencoded text in the lines handed over; yEnc and MIME attachments in
  // the item as it came (the lines handed over, when the source does not
  // keep it itself): all from one pass over the items.
  UuDecoder decoder;
  decoder.Start(directory);
  YDecoder ydecoder;
  ydecoder.Start(decoder.Directory());
  std::vector<std::string> mimePaths, mimeNotes;
  std::string mimeError;
  int unnamed = 0;
  auto failed = [&] { return decoder.Failed() || ydecoder.Failed() || !mimeError.empty(); };
  const int count = static_cast<int>(order.size());
  bool progress = false;
  std::string received;  // the lines handed over, LF-ended
  auto feed = [&](std::string_view line) {
    AppendRawLine(received, line);
    if (decoder.Failed()) return;
    if (!progress) {
      ProgressBegin("Extracting ");
      progress = true;
    }
    decoder.FeedLine(line);
    ProgressStep();
  };
  for (int k = 0; k < count && !failed(); ++k) {
    const int i = order[static_cast<std::size_t>(k)];
    source.SetCaption("Extracting article " + std::to_string(k + 1) + " of " + std::to_string(count));
    progress = false;
    received.clear();
    source.loadedRaw = nullptr;
    source.loadedMime = false;
    const ExtractItemSource::Read read = source.ReadItem(i, feed);
    if (progress) ProgressEnd();
    if (read == ExtractItemSource::Read::Cancelled) break;
    if (read == ExtractItemSource::Read::Done) {
      decoder.EndOfItem();
      std::string_view raw = source.loadedRaw ? std::string_view(*source.loadedRaw) : std::string_view(received);
      bool mime = source.loadedRaw ? source.loadedMime : HasMimeVersion(received);
      if (raw.find("=ybegin ") != std::string_view::npos) {
        ForEachRawLine(raw, ydecoder);
        ydecoder.EndOfItem();
      }
      if (mime) SaveMimeAttachments(raw, decoder.Directory(), mimePaths, mimeNotes, unnamed, mimeError);
      continue;
    }
    // Not read whole. A numbered part, or an item in the middle of the
    // data, leaves the file incomplete; one before the begin line or after
    // the end line does not matter.
    int part = 0, of = 0;
    const UuState state = decoder.State();
    const std::string what = SubjectPartNumber(subjects[static_cast<std::size_t>(i)], part, of)
                                 ? PartText(part, of)
                                 : "article " + std::to_string(k + 1) + " of " + std::to_string(count);
    if (read == ExtractItemSource::Read::Incomplete)
      decoder.Fail(what + " not read whole");
    else if (part > 0 || (state != UuState::SeekingBegin && state != UuState::Finished))
      decoder.Fail(what + " could not be loaded");
    else
      decoder.EndOfItem();
  }
  // Nothing uuencoded is no error when yEnc or MIME attachments were found.
  bool others = ydecoder.Found() || !mimePaths.empty() || !mimeError.empty();
  bool uuFound = decoder.State() != UuState::SeekingBegin || decoder.Failed();
  if (uuFound || !others) decoder.Finish();
  if (ydecoder.Found()) ydecoder.Finish();
  std::vector<std::string> paths, notes;
  if (!decoder.OutputPath().empty()) {
    paths.push_back(decoder.OutputPath());
    notes.push_back(decoder.OutputNote());
  }
  paths.insert(paths.end(), ydecoder.OutputPaths().begin(), ydecoder.OutputPaths().end());
  notes.insert(notes.end(), ydecoder.OutputNotes().begin(), ydecoder.OutputNotes().end());
  paths.insert(paths.end(), mimePaths.begin(), mimePaths.end());
  notes.insert(notes.end(), mimeNotes.begin(), mimeNotes.end());
  result.outputPaths = paths;
  result.outputNotes = notes;
  if (!paths.empty()) result.outputPath = paths.front();
  std::string error = decoder.Failed() ? decoder.Error() : ydecoder.Failed() ? ydecoder.Error() : mimeError;
  if (!error.empty()) {
    result.message = "Decoding error - " + error;
    return result;
  }
  result.done = true;
  // The first file is handed to the desktop when it is a document.
  if (opener) {
    if (!MayOpenWithDesktop(result.outputPath))
      result.refusedToOpen = true;
    else
      result.opened = opener->OpenWithDesktop(result.outputPath);
  }
  return result;
}

std::string ExtractStatusText(const ExtractResult& result) {
  if (result.outputPaths.empty()) return {};
  auto named = [&](std::size_t i, const std::string& shown) {
    const std::string& note = i < result.outputNotes.size() ? result.outputNotes[i] : std::string();
    return note.empty() ? shown : shown + " (" + note + ")";
  };
  std::string text;
  if (result.outputPaths.size() == 1) {
    text = "Extracted " + named(0, result.outputPaths[0]);
  } else {
    // Several files: the directory once, then each name.
    const std::string& first = result.outputPaths[0];
    const std::string dir = first.substr(0, first.find_last_of('/') + 1);
    text = "Extracted " + std::to_string(result.outputPaths.size()) + " files to " + dir + ": ";
    // The first names; the others counted (a message may hold hundreds).
    constexpr std::size_t kNamesShown = 10;
    const std::size_t shown = std::min(result.outputPaths.size(), kNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const std::string& p = result.outputPaths[i];
      if (i > 0) text += ", ";
      text += named(i, p.substr(p.find_last_of('/') + 1));
    }
    if (result.outputPaths.size() > shown)
      text += " and " + std::to_string(result.outputPaths.size() - shown) + " more";
  }
  if (result.refusedToOpen) text += " - not opened: not a document";
  return text;
}
