// "NEWS.GRP": the group-list file of arbitrary bytes is loaded, saved and
// loaded again; the list is in strict name order, and the second load must
// know exactly the groups of the first. An input of odd length also has its
// names gathered in batches of a few names, so that the merging of batches
// is checked on a short file (gathercheck.h).
#include <string>

#include "fuzzsupport.h"
#include "gathercheck.h"
#include "news/session.h"
#include "scriptconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size % 2 == 1) {
    const std::size_t body = std::min(input.size(), input.find('\n') + 1);  // past the date line
    fuzz::CheckGathering(input.substr(body), 1 + size % 7);
  }
  const std::string path = fuzz::ScratchDir() + "NEWS.GRP";
  const std::string saved = fuzz::ScratchDir() + "NEWS2.GRP";
  fuzz::WriteFile(path, input);
  fuzz::ScriptConnection connection({});
  NntpSession first(connection);
  if (!first.LoadGroupList(path)) return 0;
  for (std::size_t i = 1; i < first.allGroups.Count(); ++i)
    FUZZ_CHECK(first.allGroups.At(i - 1)->name < first.allGroups.At(i)->name);
  first.SaveGroupList(saved);
  NntpSession second(connection);
  FUZZ_CHECK(second.LoadGroupList(saved));
  if (first.allGroups.Count() != second.allGroups.Count()) {
    std::fprintf(stderr, "%zu groups loaded, %zu after a save and a load\n",
                 first.allGroups.Count(), second.allGroups.Count());
    std::abort();
  }
  for (std::size_t i = 0; i < first.allGroups.Count(); ++i)
    FUZZ_CHECK(first.allGroups.At(i)->name == second.allGroups.At(i)->name);
  return 0;
}
