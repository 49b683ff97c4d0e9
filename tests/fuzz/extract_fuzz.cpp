// The Extract command over arbitrary items: the input is cut into items at
// form feed lines, and the first line of each is its subject. The order
// the subjects give holds each item at most once, every item without a
// part number, and names a missing part only within the number of parts;
// a success leaves a file inside the extraction directory. Items that hold
// "=ybegin" or start with "MIME-Version" are kept raw too, so yEnc names and
// MIME filenames are read as well. Whatever the names, every file written
// is new, inside the directory, no dot-file, free of invisible characters,
// and the user's files planted there (dot-files, an existing file, a link)
// stay as they were.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "text/articletext.h"
#include "text/uudecode.h"

namespace {

class Items : public ExtractItemSource {
 public:
  std::vector<std::string> subjects;
  std::vector<ArticleText> texts;
  int ItemCount() override { return static_cast<int>(texts.size()); }
  std::string ItemSubject(int i) override { return subjects[static_cast<std::size_t>(i)]; }
  const ArticleText* LoadItem(int i) override {
    // Every third item cannot be loaded.
    return i % 3 == 2 ? nullptr : &texts[static_cast<std::size_t>(i)];
  }
  bool Cancelled() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Items items;
  bool first = true;
  for (std::string_view line : fuzz::SplitLines(input)) {
    if (first || line == "\f") {
      if (line == "\f") {
        first = true;
        continue;
      }
      items.subjects.emplace_back(line);
      items.texts.emplace_back();
      first = false;
      continue;
    }
    items.texts.back().AddLine(line);
    AppendRawLine(items.texts.back().raw, line);
  }
  if (items.texts.size() > 64) return 0;
  for (ArticleText& t : items.texts) {
    t.mime = t.raw.rfind("MIME-Version:", 0) == 0;
    if (!t.mime && t.raw.find("=ybegin ") == std::string::npos) t.raw.clear();
  }
  for (const std::string& subject : items.subjects) {
    const std::string name = SafeOutputName(subject);
    FUZZ_CHECK(name.empty() || (name[0] != '.' && name.find_first_of("/\\:") == std::string::npos));
    FUZZ_CHECK(!fuzz::HasInvisible(name));
  }

  std::vector<int> numbered;
  for (std::size_t i = 0; i < items.subjects.size(); ++i) {
    int part = -1, total = -1;
    if (SubjectPartNumber(items.subjects[i], part, total)) {
      FUZZ_CHECK(total >= 1 && part >= 0 && part <= total);
      numbered.push_back(static_cast<int>(i));
    }
  }
  int missing = -1, total = -1;
  std::vector<int> order = ExtractOrder(items.subjects, missing, total);
  FUZZ_CHECK(missing >= 0 && missing <= total);
  std::vector<int> seen(items.subjects.size(), 0);
  for (int i : order) {
    FUZZ_CHECK(i >= 0 && static_cast<std::size_t>(i) < items.subjects.size());
    FUZZ_CHECK(++seen[static_cast<std::size_t>(i)] == 1);
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (std::find(numbered.begin(), numbered.end(), static_cast<int>(i)) == numbered.end()) FUZZ_CHECK(seen[i] == 1);

  const std::string dir = fuzz::ScratchDir() + "extract-items/";
  ::mkdir(dir.c_str(), 0700);
  static const fuzz::PlantedFiles planted(dir);
  ExtractResult result = ExtractItems(dir, items, nullptr);
  FUZZ_CHECK(result.done == result.message.empty());
  if (missing > 0) FUZZ_CHECK(!result.done);
  FUZZ_CHECK(result.outputNotes.size() == result.outputPaths.size());
  std::vector<std::string> names;
  for (const std::string& path : result.outputPaths) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    FUZZ_CHECK(normal.rfind(dir, 0) == 0 && normal.find('/', dir.size()) == std::string::npos);
    const std::string name = normal.substr(dir.size());
    FUZZ_CHECK(!name.empty() && name[0] != '.' && !fuzz::HasInvisible(name));
    FUZZ_CHECK(std::find(names.begin(), names.end(), name) == names.end());
    names.push_back(name);
    struct stat st {};
    FUZZ_CHECK(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0);
  }
  FUZZ_CHECK(planted.Untouched());
  if (result.done) (void)ExtractStatusText(result);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (!fuzz::PlantedFiles::IsPlanted(entry.path().filename().string())) std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
