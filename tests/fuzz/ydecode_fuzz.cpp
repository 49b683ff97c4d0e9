// The yEnc decoder fed arbitrary lines (a form feed line ends an item).
// Whatever a "=ybegin" line names, the files written stay inside the
// extraction directory, are never executable, and no size or part number
// makes it write past what it checked.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "text/ydecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string dir = fuzz::ScratchDir() + "yextract/";
  ::mkdir(dir.c_str(), 0700);
  {
    YDecoder decoder;
    decoder.Start(dir);
    for (std::string_view line : fuzz::SplitLines(input)) {
      if (decoder.Failed()) break;
      if (line == "\f") {
        decoder.EndOfItem();
        continue;
      }
      decoder.FeedLine(line);
    }
    decoder.Finish();
    for (const std::string& path : decoder.OutputPaths()) {
      FUZZ_CHECK(path.compare(0, dir.size(), dir) == 0);
      FUZZ_CHECK(path.find('/', dir.size()) == std::string::npos);
      std::string base = path.substr(dir.size());
      FUZZ_CHECK(base != "." && base != "..");
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) {
        FUZZ_CHECK(S_ISREG(st.st_mode));
        FUZZ_CHECK((st.st_mode & 0111) == 0);
      }
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
