// The yEnc decoder fed arbitrary lines (a form feed line ends an item).
// Whatever a "=ybegin" line names, the files written stay inside the
// extraction directory, are new files (the user's dot-files, file and link
// planted there stay), never dot-files, never executable, and no size, part
// number or offset makes it write past what it checked: a file never holds
// more bytes than the input had (no hole for a forged offset).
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
  static const fuzz::PlantedFiles planted(dir);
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
      FUZZ_CHECK(!base.empty() && base[0] != '.' && !fuzz::HasInvisible(base));
      struct stat st {};
      FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
      FUZZ_CHECK(S_ISREG(st.st_mode));
      FUZZ_CHECK((st.st_mode & 0111) == 0);
      FUZZ_CHECK(static_cast<std::size_t>(st.st_size) <= size);
    }
    FUZZ_CHECK(decoder.OutputNotes().size() == decoder.OutputPaths().size());
  }
  FUZZ_CHECK(planted.Untouched());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (!fuzz::PlantedFiles::IsPlanted(entry.path().filename().string())) std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
