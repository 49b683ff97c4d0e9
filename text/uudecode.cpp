#include "text/uudecode.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/safefile.h"
#include "app/shortstring.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
#include "text/extractfile.h"
#include "text/mime.h"
#include "text/ydecode.h"

namespace {

constexpr unsigned char kGrave = 96;

bool HasCharAboveGrave(std::string_view line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) > kGrave) return true;
  return false;
}

unsigned Value6(char c) { return (static_cast<unsigned char>(c) - 32u) & 0x3fu; }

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

std::string SafeOutputName(std::string_view nameText) {
  std::string_view t = nameText;
  while (!t.empty() && (t.back() == '\r' || IsBlank(t.back()))) t.remove_suffix(1);
  std::size_t last = t.find_last_of("/\\:");
  if (last != std::string_view::npos) t = t.substr(last + 1);
  t = TrimLeadingBlanks(t);
  if (t.empty() || t == "." || t == "..") return "";
  for (char c : t)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return "";
  std::string name = Cut(t, NAME_MAX);
  // Do not leave half a UTF-8 character at the cut.
  if (t.size() > name.size())
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
  while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0xC0) name.pop_back();
  return name;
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
  error_.clear();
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
  name_ = SafeOutputName(rest);
  state_ = UuState::InData;
  if (name_.empty()) {
    error_ = "I/O error on create";
    return;
  }
  path_ = directory_ + name_;
  // Only inside the chosen directory; a planted symbolic link or a device
  // or pipe of that name is refused, and the file is never executable.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0644) != 0) {
    if (fd >= 0) ::close(fd);
    error_ = "I/O error on create";
    return;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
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
  if (line.empty() || line == "--" || HasCharAboveGrave(line)) {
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

void UuDecoder::FeedLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  switch (state_) {
    case UuState::NextItem:
      if (line.empty() || HasCharAboveGrave(line)) return;
      state_ = UuState::InData;
      DataLine(line);
      return;
    case UuState::SeekingBegin:
      if (StartsWith(line, "BEGIN")) mark_ = true;
      if (StartsWith(line, "begin")) Begin(line);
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
    case UuState::Finished:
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
    if (error_.empty()) error_ = "unable to decode";
    return;
  }
  Close();
  if (state_ != UuState::Finished && error_.empty()) error_ = "Unexpected end of file";
}

bool IsExecutableOrLauncher(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (st.st_mode & 0111) return true;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return true;
  if (got >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  std::size_t slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return true;  // nothing to go by
  std::string ext = ToLowerAscii(name.substr(dot + 1));
  static const char* const kRefused[] = {
      "desktop", "sh",   "bash",  "zsh",  "csh",     "ksh",      "fish",   "exe",     "bat",  "cmd", "com",
      "jar",     "py",   "pyc",   "pyw",  "pyz",     "pl",       "pm",     "rb",      "php",  "lua", "tcl",
      "js",      "mjs",  "jse",   "vbs",  "vbe",     "wsf",      "wsh",    "ps1",     "psm1", "msi", "msp",
      "scr",     "pif",  "lnk",   "hta",  "cpl",     "reg",      "inf",    "appimage", "run", "bin", "out",
      "elf",     "so",   "dll",   "ko",   "deb",     "rpm",      "apk",    "snap",    "flatpak", "flatpakref",
      "flatpakrepo", "command", "tool", "app", "action", "workflow", "url", "webloc", "x86_64", "csh", "awk",
      "sed",     "class", "dex",  "xpi",  "crx",     "application", "gadget", "ins",  "isp", "jnlp", "mst"};
  for (const char* refused : kRefused)
    if (ext == refused) return true;
  return false;
}

bool ExtractItemSource::Cancelled() { return CancelRequested(); }

namespace {

// Feeds the decoder every line of `text` (LF ends) until it fails.
void ForEachRawLine(const std::string& text, YDecoder& decoder) {
  std::size_t start = 0;
  while (start < text.size() && !decoder.Failed()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    decoder.FeedLine(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

// The MIME attachments of one item, saved under their own names (made safe
// as a begin line's name is; "attachmentN" when none is usable). False with
// `error` set when one cannot be written.
bool SaveMimeAttachments(const ArticleText& item, const std::string& directory, std::vector<std::string>& paths,
                         int& unnamed, std::string& error) {
  bool ok = true;
  ForEachMimeAttachment(item.raw, [&](const MimeFile& file) {
    std::string name = SafeOutputName(file.name);
    if (name.empty()) name = "attachment" + std::to_string(++unnamed);
    std::string path = directory + name;
    int fd = CreateExtractFile(path);
    if (fd < 0) {
      error = "I/O error on create";
      return ok = false;
    }
    bool written = WriteAllAt(fd, file.data.data(), file.data.size(), 0);
    bool closed = ::close(fd) == 0;
    paths.push_back(path);
    if (!written) error = "I/O error on write";
    else if (!closed) error = "I/O error on close";
    return ok = written && closed;
  });
  return ok;
}

}  // namespace

ExtractResult ExtractItems(const std::string& directory, ExtractItemSource& source, FileOpener* opener) {
  ExtractResult result;
  struct stat st {};
  if (directory.empty() || ::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.message = "Directory does not exist";
    return result;
  }
  // Uuencoded text in the display lines, yEnc in the lines as they came,
  // and the attachments of MIME items: all of them from one pass.
  UuDecoder decoder;
  decoder.Start(directory);
  YDecoder ydecoder;
  ydecoder.Start(decoder.Directory());
  std::vector<std::string> mimePaths;
  std::string mimeError;
  int unnamed = 0;
  auto failed = [&] { return decoder.Failed() || ydecoder.Failed() || !mimeError.empty(); };
  const int n = source.ItemCount();
  bool stopped = false;
  for (int i = 0; i < n && !stopped && !failed(); ++i) {
    source.SetCaption("Extracting article " + std::to_string(i + 1) + " of " + std::to_string(n));
    const ArticleText* item = source.LoadItem(i);
    if (source.Cancelled()) {
      stopped = true;
      break;
    }
    if (!item) continue;
    ProgressBegin("Extracting ");
    for (const std::string& line : item->textLines) {
      if (decoder.Failed()) break;
      decoder.FeedLine(line);
      ProgressStep();
    }
    decoder.EndOfItem();
    if (!item->raw.empty()) {
      ForEachRawLine(item->raw, ydecoder);
      if (ydecoder.Found()) ydecoder.EndOfItem();
      if (item->mime) SaveMimeAttachments(*item, decoder.Directory(), mimePaths, unnamed, mimeError);
    }
    ProgressEnd();
  }
  // Nothing uuencoded is no error when yEnc or MIME attachments were found.
  bool others = ydecoder.Found() || !mimePaths.empty() || !mimeError.empty();
  bool uuFound = decoder.State() != UuState::SeekingBegin || decoder.Failed();
  if (uuFound || !others) decoder.Finish();
  if (ydecoder.Found()) ydecoder.Finish();
  std::vector<std::string> paths;
  if (!decoder.OutputPath().empty()) paths.push_back(decoder.OutputPath());
  for (const std::string& p : ydecoder.OutputPaths()) paths.push_back(p);
  for (const std::string& p : mimePaths) paths.push_back(p);
  result.outputPaths = paths;
  if (!paths.empty()) result.outputPath = paths.front();
  std::string error = decoder.Failed() ? decoder.Error() : ydecoder.Failed() ? ydecoder.Error() : mimeError;
  if (!error.empty()) {
    result.message = "Decoding error - " + error;
    return result;
  }
  result.done = true;
  // The first file is handed to the desktop, never an executable.
  if (opener) {
    if (IsExecutableOrLauncher(result.outputPath))
      result.refusedToOpen = true;
    else
      result.opened = opener->OpenWithDesktop(result.outputPath);
  }
  return result;
}
