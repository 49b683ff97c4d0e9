// NZB texts: ParseNzb of arbitrary XML. What it keeps is within its
// bounds: every segment's Message-ID is one, each file's segments are in
// number order with each number once, and a refused text keeps nothing.
#include <string>

#include "fuzzsupport.h"
#include "news/nzb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  NzbDocument nzb;
  std::string error;
  const bool ok = ParseNzb(input, nzb, error);
  FUZZ_CHECK(ok == error.empty());
  if (!ok) {
    FUZZ_CHECK(nzb.files.empty());
    return 0;
  }
  FUZZ_CHECK(!nzb.files.empty() && nzb.files.size() <= kNzbFilesMax);
  for (const NzbFile& f : nzb.files) {
    FUZZ_CHECK(f.segments.size() <= kNzbSegmentsMax);
    FUZZ_CHECK(f.subject.size() <= kNzbTextMax && f.poster.size() <= kNzbTextMax);
    int last = 0;
    for (const NzbSegment& s : f.segments) {
      FUZZ_CHECK(s.number > last && s.number <= static_cast<int>(kNzbSegmentsMax));
      last = s.number;
      FUZZ_CHECK(!s.messageId.empty() && NzbMessageId(s.messageId) == s.messageId);
      FUZZ_CHECK(s.messageId.find_first_of(" \t\r\n") == std::string::npos);
    }
  }
  return 0;
}
