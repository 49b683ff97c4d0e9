// yEnc decoding (the "=ybegin", "=ypart", "=yend" layout) for Extract: the
// parts of a file may come in any order and across several articles or
// mail items; each part is written at its place in the file, its CRC32 and
// size are checked, and at the end every part must be there and the whole
// file's CRC32 must match when the poster gave one.
//
// The file only ever holds what was received, from its start on: a part
// that belongs after a gap waits in an unnamed spill file until the parts
// before it came, so a forged size or offset ("=ypart begin=1000000000001")
// never makes a file with a hole of that size. Offsets beyond the announced
// size are refused.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class YDecoder {
 public:
  YDecoder() = default;
  ~YDecoder();
  YDecoder(const YDecoder&) = delete;
  YDecoder& operator=(const YDecoder&) = delete;

  // The output directory, absolute and ending in "/" (as UuDecoder keeps it).
  void Start(std::string_view directory);
  // One line of an item as it came (without its line end). The caller
  // stops feeding once Failed().
  void FeedLine(std::string_view line);
  // After the last line of each item: a part without its "=yend" fails.
  void EndOfItem();
  // After the last item: every part present, whole-file CRC32, files closed.
  void Finish();

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // True once a "=ybegin" line was seen.
  bool Found() const { return found_; }
  // The files written, in the order they were started.
  const std::vector<std::string>& OutputPaths() const { return paths_; }
  // For each, why its name differs from the one sent, or "".
  const std::vector<std::string>& OutputNotes() const { return notes_; }

 private:
  struct File {
    std::string path;
    int fd = -1;
    std::uint64_t size = 0;
    int total = 0;                                       // 0: not given
    std::set<int> parts;                                 // part numbers received
    std::map<std::uint64_t, std::uint64_t> ranges;       // begin -> end (0-based, end exclusive)
    std::map<std::uint64_t, std::uint32_t> rangeCrcs;    // begin -> CRC32 of the part written there
    bool crcGiven = false;
    std::uint32_t crc = 0;                               // whole-file CRC32
    std::uint64_t contiguous = 0;                        // bytes written from the start on, without a gap
    int spillFd = -1;                                    // parts after a gap, one after the other
    std::uint64_t spillSize = 0;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> spilled;  // begin -> spill offset, length
  };

  void Begin(std::string_view line);
  void PartLine(std::string_view line);
  void End(std::string_view line);
  void Data(std::string_view line);
  bool FlushPart();
  bool Drain(File& f);
  bool WholeCrc(const File& f, std::uint32_t& crc);
  void Fail(std::string text);

  std::string directory_;
  std::string error_;
  bool found_ = false;
  std::map<std::string, File> files_;
  std::vector<std::string> paths_;
  std::vector<std::string> notes_;

  // The part being decoded.
  File* file_ = nullptr;
  bool inPart_ = false;
  bool expectPart_ = false;  // "=ybegin" named a part: "=ypart" comes next
  int part_ = 0;
  std::uint64_t begin_ = 0;  // 0-based offset of the part
  std::uint64_t end_ = 0;    // exclusive
  std::uint64_t written_ = 0;
  std::vector<char> buffer_;  // decoded bytes not yet written: the first used_
  std::size_t used_ = 0;
  std::uint32_t pcrc_ = 0;   // CRC32 of the part's bytes written so far
  bool spilling_ = false;    // the part goes to the spill file, at spillAt_
  std::uint64_t spillAt_ = 0;
};

// The CRC32 (as yEnc uses it) of a whole file; false when it cannot be read.
bool FileCrc32(int fd, std::uint64_t size, std::uint32_t& crc);
