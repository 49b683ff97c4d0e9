// The gathering of a long group list, checked with tiny batches: the names
// of the input's lines are offered to a GroupGatherer that seals a run every
// few names, so a short input goes through as many sorts and merges as a
// list of thousands of names does with the program's batch size.
//
// The list it merges into holds two groups, one subscribed. Afterwards the
// list is in strict name order, both records are still there, and it holds
// exactly the distinct new names once each.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "news/store.h"

namespace fuzz {

inline void CheckGathering(std::string_view input, std::size_t batch) {
  GroupList list(true);
  auto* subscribed = new NewsGroup{"comp.lang.c", true};
  auto* other = new NewsGroup{"alt.test"};
  list.Insert(subscribed);
  list.Insert(other);
  std::set<std::string> names = {"comp.lang.c", "alt.test"};
  GroupGatherer gatherer(list, batch);
  for (std::string_view line : SplitLines(input)) {
    std::string_view name = line.substr(0, line.find(' '));
    if (name.empty() || gatherer.Knows(name)) continue;
    if (!gatherer.Take(new NewsGroup(std::string(name)))) break;  // the list is full
    FUZZ_CHECK(names.insert(std::string(name)).second);
  }
  FUZZ_CHECK(gatherer.Finish() == static_cast<long long>(names.size() - 2));
  FUZZ_CHECK(list.Count() == names.size());
  for (std::size_t i = 1; i < list.Count(); ++i) FUZZ_CHECK(list.At(i - 1)->name < list.At(i)->name);
  FUZZ_CHECK(list.Find("comp.lang.c") == subscribed && subscribed->subscribed);
  FUZZ_CHECK(list.Find("alt.test") == other);
}

}  // namespace fuzz
