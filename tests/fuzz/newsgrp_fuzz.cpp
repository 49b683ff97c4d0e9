// "NEWS.GRP": the group-list file of arbitrary bytes is loaded, saved and
// loaded again; the second load must know exactly the groups of the first.
#include <string>

#include "fuzzsupport.h"
#include "news/session.h"
#include "scriptconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::ScratchDir() + "NEWS.GRP";
  const std::string saved = fuzz::ScratchDir() + "NEWS2.GRP";
  fuzz::WriteFile(path, input);
  fuzz::ScriptConnection connection({});
  NntpSession first(connection);
  if (!first.LoadGroupList(path)) return 0;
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
