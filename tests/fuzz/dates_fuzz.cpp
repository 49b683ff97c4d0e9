// Date texts: DateToSeconds of arbitrary text, and CompareDates of two
// texts (the input split at its first LF), which must be antisymmetric.
// Leading blanks never change the point in time a text gives.
#include <string>

#include "fuzzsupport.h"
#include "text/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  DateToSeconds(input);
  std::size_t lf = input.find('\n');
  std::string_view a = input.substr(0, lf);
  std::string_view b = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  int ab = CompareDates(a, b), ba = CompareDates(b, a);
  if (ab != -ba) {
    std::fprintf(stderr, "CompareDates(a, b) = %d but CompareDates(b, a) = %d\n", ab, ba);
    std::abort();
  }
  FUZZ_CHECK(CompareDates(a, a) == 0);
  // (Only 255 bytes of a value are read: the blanks must not push any out.)
  if (a.size() + 2 <= 255) FUZZ_CHECK(DateToSeconds(" \t" + std::string(a)) == DateToSeconds(a));
  return 0;
}
