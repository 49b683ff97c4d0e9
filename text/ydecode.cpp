#include "text/ydecode.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/shortstring.h"
#include "text/extractfile.h"
#include "text/uudecode.h"

namespace {

// A file larger than this is refused: no real posting comes near it, and a
// forged size must not make a sparse file of any length.
constexpr std::uint64_t kMaxFileSize = 1ull << 40;
// Decoded bytes held before they are written.
constexpr std::size_t kBufferMax = 1 << 16;

// The value of "key=" among the blank-separated words before "name=".
bool Keyword(std::string_view line, std::string_view key, std::string_view& value) {
  // The name runs to the end of the line and may itself contain text such as " size=5", so nothing
  // from there on is searched.
  std::size_t name = line.find(" name=");
  std::string_view words = line.substr(0, name);
  std::size_t at = 0;
  while ((at = words.find(key, at)) != std::string_view::npos) {
    // The blank before and the "=" after make it a whole word: "crc32" is not found inside
    // "pcrc32=".
    bool wordStart = at > 0 && words[at - 1] == ' ';
    std::size_t eq = at + key.size();
    if (wordStart && eq < words.size() && words[eq] == '=') {
      std::size_t end = words.find(' ', eq + 1);
      value = words.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1);
      return true;
    }
    at = eq;
  }
  return false;
}

// At most 19 digits are taken, and the largest such number still fits in 64 bits, so the sum
// cannot overflow. On failure `out` is left alone, and callers rely on the value they set before.
bool Number(std::string_view line, std::string_view key, std::uint64_t& out) {
  std::string_view v;
  if (!Keyword(line, key, v) || v.empty() || v.size() > 19) return false;
  std::uint64_t n = 0;
  for (char c : v) {
    if (!IsDigit(c)) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = n;
  return true;
}

// Up to eight digits fill 32 bits exactly. Fewer are accepted, so a CRC written without leading
// zeros still compares equal: "A1" is 161.
bool Hex(std::string_view line, std::string_view key, std::uint32_t& out) {
  std::string_view v;
  if (!Keyword(line, key, v) || v.empty() || v.size() > 8) return false;
  std::uint32_t n = 0;
  for (char c : v) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                           : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    n = n * 16 + static_cast<std::uint32_t>(d);
  }
  out = n;
  return true;
}

std::string PartText(int part) { return part > 0 ? " in part " + std::to_string(part) : std::string(); }

}  // namespace

// Reads by offset and leaves the descriptor's file position alone. A size of 0 gives the CRC of no
// bytes without reading.
bool FileCrc32(int fd, std::uint64_t size, std::uint32_t& crc) {
  std::vector<unsigned char> in(1 << 20);
  uLong all = crc32(0L, Z_NULL, 0);
  std::uint64_t at = 0;
  while (at < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), size - at));
    ssize_t n = ::pread(fd, in.data(), want, static_cast<off_t>(at));
    // The end of the file counts as a failure here, because the loop runs only while bytes are
    // still due.
    if (n <= 0) return false;
    all = libdeflate_crc32(static_cast<std::uint32_t>(all), in.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  crc = static_cast<std::uint32_t>(all);
  return true;
}

YDecoder::~YDecoder() {
  for (auto& [name, f] : files_) {
    if (f.fd >= 0) ::close(f.fd);
    if (f.spillFd >= 0) ::close(f.spillFd);
  }
}

namespace {

// An unnamed file in `directory` (gone when closed), or -1.
int SpillFile(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = directory + ".kestrel-spill-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Copies `length` bytes from `from` at `at` to `to` at `dest`.
bool CopyRange(int from, std::uint64_t at, int to, std::uint64_t dest, std::uint64_t length) {
  std::vector<char> block(1 << 20);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length));
    ssize_t n = ::pread(from, block.data(), want, static_cast<off_t>(at));
    if (n <= 0) return false;
    if (!WriteAllAt(to, block.data(), static_cast<std::size_t>(n), static_cast<long long>(dest))) return false;
    at += static_cast<std::uint64_t>(n);
    dest += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

void YDecoder::Start(std::string_view directory) {
  directory_ = directory;
  if (directory_.empty() || directory_.back() != '/') directory_ += '/';
}

void YDecoder::Fail(std::string text) {
  // The first error is kept. Clearing inPart_ stops EndOfItem and Finish from reporting a missing
  // "=yend" as well.
  if (error_.empty()) error_ = std::move(text);
  inPart_ = false;
}

void YDecoder::FeedLine(std::string_view line) {
  if (Failed()) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Tested before inPart_, since this line both opens a part and, inside one, shows that the
  // previous trailer is missing.
  if (StartsWith(line, "=ybegin ")) return Begin(line);
  // Text around the encoded parts is skipped.
  if (!inPart_) return;
  if (StartsWith(line, "=ypart ")) return PartLine(line);
  if (StartsWith(line, "=yend")) return End(line);
  // Data before "=ypart" has no known offset.
  if (expectPart_) return Fail("missing =ypart line" + PartText(part_));
  Data(line);
}

void YDecoder::Begin(std::string_view line) {
  found_ = true;
  if (inPart_) return Fail("missing =yend line" + PartText(part_));
  std::size_t at = line.find(" name=");
  // The parts of one file share the name as sent; the file gets it made
  // safe.
  std::string_view sent = at == std::string_view::npos ? std::string_view() : line.substr(at + 6);
  while (!sent.empty() && (sent.back() == '\r' || IsBlank(sent.back()))) sent.remove_suffix(1);
  const CleanedName cleaned = CleanOutputName(sent);
  const std::string name(sent);
  if (cleaned.name.empty()) return Fail("I/O error on create");
  std::uint64_t size = 0, part = 0, total = 0;
  if (!Number(line, "size", size) || size > kMaxFileSize) return Fail("yEnc size error");
  bool multipart = Number(line, "part", part);
  Number(line, "total", total);
  if (multipart && (part == 0 || part > 100000)) return Fail("yEnc part number error");
  if (total > 100000) total = 0;

  auto [it, created] = files_.try_emplace(name);
  File& f = it->second;
  if (created) {
    // The parts of one name make one new file; a name taken already is
    // numbered.
    NewExtractFile out = CreateExtractFile(directory_, cleaned);
    f.size = size;
    f.fd = out.fd;
    if (f.fd < 0) {
      files_.erase(it);
      return Fail("I/O error on create");
    }
    f.path = out.path;
    paths_.push_back(f.path);
    notes_.push_back(out.note);
  } else if (f.size != size) {
    return Fail("yEnc size error" + PartText(static_cast<int>(part)));
  }
  if (total) f.total = static_cast<int>(total);
  file_ = &f;
  part_ = multipart ? static_cast<int>(part) : 0;
  begin_ = 0;
  end_ = size;
  expectPart_ = multipart;
  inPart_ = true;
  written_ = 0;
  used_ = 0;
  spilling_ = false;
  if (buffer_.empty()) buffer_.resize(kBufferMax);
  pcrc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

void YDecoder::PartLine(std::string_view line) {
  std::uint64_t begin = 0, end = 0;
  if (!expectPart_ || !Number(line, "begin", begin) || !Number(line, "end", end) || begin == 0 ||
      end < begin || end > file_->size)
    return Fail("yEnc size error" + PartText(part_));
  begin_ = begin - 1;
  end_ = end;
  expectPart_ = false;
  // After a gap: into the spill file until the parts before it are there.
  spilling_ = begin_ > file_->contiguous;
  if (spilling_) {
    if (file_->spillFd < 0 && (file_->spillFd = SpillFile(directory_)) < 0) return Fail("I/O error on create");
    spillAt_ = file_->spillSize;
  }
}

namespace {

// Each of the eight bytes of `x` less 42 (mod 256), without borrows between them.
inline std::uint64_t Less42(std::uint64_t x) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, k42 = 0x2A2A2A2A2A2A2A2Aull;
  // Setting each top bit first leaves every byte at least 0x80, so taking 0x2A off never borrows
  // from its neighbour; the XOR then corrects the top bit. For 0x10: 0x90 - 0x2A = 0x66, and
  // flipping the top bit gives 0xE6, which is 16 - 42 mod 256.
  return ((x | kHigh) - k42) ^ ((x ^ ~k42) & kHigh);
}

// `n` bytes each less 42, eight at a time.
inline void RunLess42(const char* in, char* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    word = Less42(word);
    std::memcpy(out + i, &word, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) - 42);
}

}  // namespace

void YDecoder::Data(std::string_view line) {
  // Each byte less 42; after "=" the next one less 64 more. An escape at
  // the end of a line has nothing to apply to and is dropped.
  if (used_ + line.size() > buffer_.size()) {
    // Decoding never lengthens a line, so room for line.size() bytes is enough. Flushing first
    // also means a resize has no pending bytes to keep.
    if (!FlushPart()) return;
    if (line.size() > buffer_.size()) buffer_.resize(std::max(line.size(), kBufferMax));
  }
  char* const start = buffer_.data() + used_;
  char* out = start;
  const char* in = line.data();
  const char* end = in + line.size();
  while (in < end) {
    // The run up to the next escape, then the escaped byte.
    const char* escape = static_cast<const char*>(std::memchr(in, '=', static_cast<std::size_t>(end - in)));
    // Escapes are rare in typical data, so most bytes go through the fast run. For the escaped
    // byte, "=}" gives 125 - 64 - 42 = 19.
    const char* runEnd = escape ? escape : end;
    RunLess42(in, out, static_cast<std::size_t>(runEnd - in));
    out += runEnd - in;
    in = runEnd;
    if (!escape) break;
    if (++in == end) break;
    *out++ = static_cast<char>(static_cast<unsigned char>(*in++) - 64 - 42);
  }
  used_ += static_cast<std::size_t>(out - start);
  // Checked before these bytes can be flushed, so an overlong part never writes beyond its range
  // into a neighbour's.
  if (written_ + used_ > end_ - begin_) return Fail("yEnc size error" + PartText(part_));
}

bool YDecoder::FlushPart() {
  if (used_ == 0) return true;
  pcrc_ = libdeflate_crc32(pcrc_, buffer_.data(), used_);
  const bool ok = spilling_
                      ? WriteAllAt(file_->spillFd, buffer_.data(), used_, static_cast<long long>(spillAt_ + written_))
                      : WriteAllAt(file_->fd, buffer_.data(), used_, static_cast<long long>(begin_ + written_));
  if (!ok) {
    Fail("I/O error on write");
    return false;
  }
  written_ += used_;
  used_ = 0;
  return true;
}

void YDecoder::End(std::string_view line) {
  if (expectPart_) return Fail("missing =ypart line" + PartText(part_));
  if (!FlushPart()) return;
  inPart_ = false;
  std::uint64_t size = 0;
  if (written_ != end_ - begin_ || (Number(line, "size", size) && size != written_))
    return Fail("yEnc size error" + PartText(part_));
  std::uint32_t crc = 0;
  // A single-part file gives its CRC as crc32; a part as pcrc32.
  bool partCrc = Hex(line, "pcrc32", crc) || (part_ == 0 && Hex(line, "crc32", crc));
  if (partCrc && crc != pcrc_) return Fail("yEnc CRC error" + PartText(part_));
  std::uint32_t whole = 0;
  if (part_ > 0 && Hex(line, "crc32", whole)) {
    file_->crcGiven = true;
    file_->crc = whole;
  } else if (part_ == 0 && partCrc) {
    file_->crcGiven = true;
    file_->crc = crc;
  }
  if (part_ > 0) file_->parts.insert(part_);
  std::uint64_t& rangeEnd = file_->ranges[begin_];
  if (end_ >= rangeEnd) {
    rangeEnd = end_;
    file_->rangeCrcs[begin_] = pcrc_;
  }
  if (spilling_) {
    file_->spillSize += written_;
    auto& kept = file_->spilled[begin_];
    if (written_ >= kept.second) kept = {spillAt_, written_};
    return;
  }
  file_->contiguous = std::max(file_->contiguous, end_);
  Drain(*file_);
}

bool YDecoder::Drain(File& f) {
  // The waiting parts that now follow on without a gap, in order.
  for (auto it = f.spilled.begin(); it != f.spilled.end() && it->first <= f.contiguous;) {
    auto [at, length] = it->second;
    if (!CopyRange(f.spillFd, at, f.fd, it->first, length)) {
      Fail("I/O error on write");
      return false;
    }
    f.contiguous = std::max(f.contiguous, it->first + length);
    it = f.spilled.erase(it);
  }
  return true;
}

bool YDecoder::WholeCrc(const File& f, std::uint32_t& crc) {
  // Parts that tile the file end to end give its CRC from theirs; anything
  // else (overlaps, a part sent twice with other bounds) reads it back.
  uLong all = crc32(0L, Z_NULL, 0);
  std::uint64_t at = 0;
  // The map is sorted by offset, so comparing each start with the previous end finds gaps and
  // overlaps. Parts 0-1000 and 1000-1500 combine without reading the file back.
  for (auto [b, e] : f.ranges) {
    if (b != at) return FileCrc32(f.fd, f.size, crc);
    all = crc32_combine(all, f.rangeCrcs.at(b), static_cast<z_off_t>(e - b));
    at = e;
  }
  if (at != f.size) return FileCrc32(f.fd, f.size, crc);
  crc = static_cast<std::uint32_t>(all);
  return true;
}

void YDecoder::EndOfItem() {
  if (inPart_) Fail("missing =yend line" + PartText(part_));
}

void YDecoder::Finish() {
  if (inPart_) Fail("missing =yend line" + PartText(part_));
  for (auto& [name, f] : files_) {
    if (f.fd < 0) continue;
    if (error_.empty()) {
      // Every part there: by number when the total is known, else by the
      // bytes covered.
      if (f.total > 0) {
        for (int p = 1; p <= f.total; ++p)
          if (!f.parts.count(p)) {
            Fail("yEnc part " + std::to_string(p) + " missing");
            break;
          }
      }
      std::uint64_t covered = 0;
      for (auto [b, e] : f.ranges) {
        if (b > covered) break;
        covered = std::max(covered, e);
      }
      if (error_.empty() && covered < f.size) Fail("yEnc part missing");
      std::uint32_t crc = 0;
      if (error_.empty() && f.crcGiven && (!WholeCrc(f, crc) || crc != f.crc)) Fail("yEnc CRC error");
    }
    if (::close(f.fd) != 0 && error_.empty()) error_ = "I/O error on close";
    f.fd = -1;
    if (f.spillFd >= 0) ::close(f.spillFd);
    f.spillFd = -1;
  }
}
