// The journal of read marks ("NEWS.JNL"), in memory. The input as a file:
// the records read are lines without a line feed, and writing them again
// reads back the same. The input as the lines of a journal that was then
// damaged (one byte changed, or the file cut short at some byte): the
// reading gives exactly the records before the damage.
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "news/markjournal.h"
#include "news/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned where = fuzz::TakeByte(input) | (fuzz::TakeByte(input) << 8);
  const unsigned change = fuzz::TakeByte(input);

  // The input read as a journal.
  const std::vector<std::string> read = ParseJournal(input);
  std::string written;
  for (const std::string& line : read) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    written += JournalRecord(line);
    ParseReadStateText(line, true);  // what the start does with it
  }
  FUZZ_CHECK(ParseJournal(written) == read);

  // The input's lines as records, then damaged.
  std::vector<std::string> lines;
  std::vector<std::size_t> ends;  // where each record ends in the file
  std::string file;
  for (std::string_view line : fuzz::SplitLines(input)) {
    if (lines.size() == 16) break;
    lines.emplace_back(line);
    file += JournalRecord(line);
    ends.push_back(file.size());
  }
  if (file.empty()) return 0;
  const std::size_t at = where % file.size();
  auto before = [&](std::size_t byte) {
    std::size_t n = 0;
    while (n < ends.size() && ends[n] <= byte) ++n;
    return std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(n));
  };
  if (change == 0) {
    FUZZ_CHECK(ParseJournal(std::string_view(file).substr(0, at)) == before(at));
  } else {
    std::string damaged = file;
    damaged[at] = static_cast<char>(damaged[at] ^ change);
    FUZZ_CHECK(ParseJournal(damaged) == before(at));
  }
  return 0;
}
