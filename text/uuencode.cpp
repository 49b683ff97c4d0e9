/*
 * Turns a file into uuencoded lines and sends them through a MessageSink, either inside the
 * current message or split over several. The encoder works as a pull source: OpenAttachment fixes
 * the size, EncodedLineCount derives the layout from it, and NextEncodedLine then steps through
 * begin line, data, grave accent line and end line. SendAttachment decides the layout first and
 * draws the lines afterwards from one encoder, whose position carries over from part to part.
 */
#include "text/uuencode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/settings.h"
#include "base/shortstring.h"
#include "net/lineconnection.h"

const char* const kCutHereBegin = "BEGIN--cut here--cut here----";
const char* const kCutHereEnd = "END--cut here--cut here----";
const char* const kNewsSendingStatus = "Posting being sent - please wait a while";
const char* const kMailSendingStatus = "Mail being sent.";

namespace {
// A multiple of 3, so only the last data line can need zero padding. EncodedLineCount has the 45
// written out and must change along with this.
constexpr std::size_t kLineBytes = 45;

// Masks to the low six bits, so callers may pass a shifted value with higher bits still set. 45
// gives "M" (77); 0 gives a grave accent, so no line holds a blank.
char Encode6(unsigned v) {
  char c = static_cast<char>((v & 0x3f) + 32);
  return c == ' ' ? '`' : c;
}
}  // namespace

// The first character carries the byte count, which tells a reader how much of the last group is
// padding. The three bytes "Cat" become "#0V%T": "#" is 3 + 32, and the 24 bits split into 16, 54,
// 5 and 52.
std::string EncodeDataLine(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return "`";
  count = std::min(count, kLineBytes);
  std::string line;
  line.reserve(1 + (count + 2) / 3 * 4);
  line += Encode6(static_cast<unsigned>(count));
  for (std::size_t i = 0; i < count; i += 3) {
    unsigned b0 = bytes[i];
    unsigned b1 = i + 1 < count ? bytes[i + 1] : 0;
    unsigned b2 = i + 2 < count ? bytes[i + 2] : 0;
    unsigned bits = (b0 << 16) | (b1 << 8) | b2;
    line += Encode6(bits >> 18);
    line += Encode6(bits >> 12);
    line += Encode6(bits >> 6);
    line += Encode6(bits);
  }
  return line;
}

std::string AttachmentShortName(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // A line break left in the name would split the begin line or the part subject.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  // The begin line is read back as one line of at most 255 bytes: a longer
  // one would be split, and the rest of the name taken for text or data.
  constexpr std::size_t kNameMax = kShortMax - (sizeof "begin 640 " - 1);
  if (name.size() > kNameMax) {
    // No half UTF-8 character at the cut.
    std::size_t cut = kNameMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

UuEncoder::~UuEncoder() { CloseAttachment(); }

bool UuEncoder::OpenAttachment(const std::string& path) {
  // Has to come before the resets below, because closing sets the state to 3.
  CloseAttachment();
  shortName_ = AttachmentShortName(path);
  state_ = 0;
  error_.clear();
  size_ = 0;
  done_ = 0;
  // Without blocking, so a named pipe or a device fails here instead of
  // waiting for a writer.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = 3;
    error_ = "I/O error on open";
    return false;
  }
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  // This size stays fixed for the whole encoding: it bounds the reads and determines the line
  // count.
  size_ = st.st_size;
  return true;
}

// 100 bytes give 144 / 45 = 3 data lines and 6 lines in all; an empty file gives 3.
long UuEncoder::EncodedLineCount() const { return static_cast<long>((size_ + 44) / 45 + 3); }

bool UuEncoder::NextEncodedLine(std::string& line) {
  switch (state_) {
    case 0:
      line = "begin 640 " + shortName_;
      state_ = 1;
      return true;
    case 1: {
      unsigned char buffer[kLineBytes] = {};
      std::size_t n = 0;
      // Only the bytes the file had when it was opened, so the lines always
      // match EncodedLineCount even if the file changes meanwhile.
      std::size_t want = static_cast<std::size_t>(std::min<long long>(kLineBytes, size_ - done_));
      // A read may return less than asked, so it repeats until the line is full. Once all bytes
      // are done, `want` is 0 and the loop is skipped.
      while (n < want) {
        ssize_t got = ::read(fd_, buffer + n, want - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          error_ = "I/O error on read";
          // Moves to state 3 but keeps the error text, which is how a caller tells a failed read
          // from the normal end.
          CloseAttachment();
          return false;
        }
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
      }
      done_ += static_cast<long long>(n);
      line = EncodeDataLine(buffer, n);
      // With no bytes the line just built is the lone grave accent, so "end" comes next.
      if (n == 0) state_ = 2;
      return true;
    }
    case 2:
      line = "end";
      CloseAttachment();
      return true;
    default:
      return false;
  }
}

void UuEncoder::CloseAttachment() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = 3;
}

std::string AttachmentBanner(AttachmentStyle style) {
  return style == AttachmentStyle::News ? "UUENCODED by " + VersionText : std::string("UUENCODED by Kestrel");
}

std::string AttachmentPartSubject(AttachmentStyle style, std::string_view shortName, std::string_view subject,
                                  int part, int parts) {
  // Pads to two digits, as in "(01/12)"; longer numbers stay as they are.
  auto two = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  std::string out;
  if (style == AttachmentStyle::News)
    out = std::string(shortName) + " (" + two(part) + "/" + two(parts) + ") \"" + std::string(subject) + "\"";
  else
    out = std::string(subject) + " (part " + std::to_string(part) + " of " + std::to_string(parts) + ")";
  return Cut(out);
}

bool SendAttachment(const std::string& path, int bodyLines, AttachmentStyle style, std::string_view subject,
                    MessageSink& sink, std::string& error) {
  error.clear();
  UuEncoder encoder;
  if (!encoder.OpenAttachment(path)) {
    error = encoder.Error();
    return false;
  }
  return SendAttachment(encoder, bodyLines, style, subject, sink, error);
}

bool SendAttachment(UuEncoder& encoder, int bodyLines, AttachmentStyle style, std::string_view subject,
                    MessageSink& sink, std::string& error, bool bodyMessage) {
  error.clear();
  const long total = encoder.EncodedLineCount();
  const std::string banner = AttachmentBanner(style);
  // Data lines need the dot rule too: one of 14 bytes starts with "." (14 + 32 = 46).
  auto send = [&](std::string_view line) {
    return sink.SendLine(sink.StuffsDots() ? std::string(line) : StuffDataLine(line));
  };
  // Sends up to `count` encoded lines between the marks and ends the
  // message. False when the sink refused or the encoder failed.
  auto sendSection = [&](long count) {
    if (!send(banner) || !send("") || !send(kCutHereBegin)) return false;
    std::string line;
    for (long i = 0; i < count; ++i) {
      // A read error also lands here, so the END mark and EndMessage still close the message
      // before the error is reported.
      if (!encoder.NextEncodedLine(line)) break;
      if (!send(line)) return false;
    }
    if (!send(kCutHereEnd)) return false;
    bool ended = sink.EndMessage();
    if (!encoder.Error().empty()) {
      error = encoder.Error();
      return false;
    }
    return ended;
  };

  if (bodyMessage && AttachmentInline(bodyLines, total)) return sendSection(total);

  if (bodyMessage && !sink.EndMessage()) return false;
  // Rounds up: 2000 encoded lines make 3 parts of 950, 950 and 100.
  const int parts = static_cast<int>((total + kAttachmentPartLines - 1) / kAttachmentPartLines);
  long rest = total;
  for (int part = 1; part <= parts; ++part) {
    long count = std::min<long>(rest, kAttachmentPartLines);
    if (!sink.StartPart(part, parts, AttachmentPartSubject(style, encoder.ShortName(), subject, part, parts),
                        static_cast<int>(count + 4)))
      return false;
    // The encoder continues where the previous part stopped, so the begin line appears in the
    // first part alone.
    if (!sendSection(count)) return false;
    rest -= count;
  }
  return true;
}
