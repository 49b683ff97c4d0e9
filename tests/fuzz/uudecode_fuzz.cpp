// The uudecoder fed arbitrary display lines (a form feed line ends an
// item). Whatever the begin line names, the file written stays inside the
// extraction directory and is never executable.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "text/uudecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string dir = fuzz::ScratchDir() + "extract/";
  ::mkdir(dir.c_str(), 0700);
  UuDecoder decoder;
  decoder.Start(dir);
  for (std::string_view line : fuzz::SplitLines(input)) {
    if (decoder.Failed()) break;
    if (line == "\f") {
      decoder.EndOfItem();
      continue;
    }
    decoder.FeedLine(line);
  }
  if (!decoder.Failed()) decoder.Finish();
  const std::string& path = decoder.OutputPath();
  // The names "." and ".." are the directory itself and its parent; the
  // decoder cannot create a file by them (it fails), so only other paths
  // are judged.
  std::string base = path.substr(path.rfind('/') + 1);
  if (!path.empty() && base != "." && base != "..") {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    if (normal.compare(0, decoder.Directory().size(), decoder.Directory()) != 0 ||
        normal.find('/', decoder.Directory().size()) != std::string::npos) {
      std::fprintf(stderr, "the begin line \"%s\" wrote \"%s\" outside \"%s\"\n",
                   decoder.OutputName().c_str(), path.c_str(), decoder.Directory().c_str());
      std::abort();
    }
    FUZZ_CHECK(base[0] != '.' && !fuzz::HasInvisible(base));  // never a dot-file, nothing hidden in the name
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) FUZZ_CHECK((st.st_mode & 0111) == 0);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
