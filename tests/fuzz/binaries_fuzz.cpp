// Subjects of binary postings: ParseBinarySubject of arbitrary text, and
// GroupBinaries of the input's lines. A part is 1 to its count, the count
// at most kBinaryPartsMax; every article is on exactly one line, and a
// file's parts are distinct and in part order.
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "news/binaries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> subjects, authors;
  std::size_t start = 0;
  while (start <= input.size() && subjects.size() < 200) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    subjects.push_back(input.substr(start, end - start));
    authors.push_back(subjects.size() % 3 == 0 ? "a" : "b");
    start = end + 1;
  }
  for (std::string_view s : subjects) {
    BinarySubject b;
    if (!ParseBinarySubject(s, b)) continue;
    FUZZ_CHECK(b.part >= 1 && b.part <= b.total && b.total <= kBinaryPartsMax);
    FUZZ_CHECK(b.name.size() <= 255);
  }
  const std::vector<BinaryLine> lines = GroupBinaries(subjects, authors);
  std::vector<int> seen(subjects.size(), 0);
  for (const BinaryLine& l : lines) {
    FUZZ_CHECK(!l.summaries.empty());
    FUZZ_CHECK(!l.file || (l.present == static_cast<int>(l.summaries.size()) && l.present <= l.total));
    int lastPart = 0;
    for (int i : l.summaries) {
      FUZZ_CHECK(i >= 0 && static_cast<std::size_t>(i) < subjects.size());
      ++seen[static_cast<std::size_t>(i)];
      if (l.file) {
        BinarySubject b;
        FUZZ_CHECK(ParseBinarySubject(subjects[static_cast<std::size_t>(i)], b));
        FUZZ_CHECK(b.part > lastPart);
        lastPart = b.part;
      }
    }
  }
  for (int n : seen) FUZZ_CHECK(n <= 1);
  return 0;
}
