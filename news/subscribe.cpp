/*
 * Turns the sorted group store into name lists for the subscribe dialog: the three filters each
 * hand a test to Pick, which copies the matching names out in store order, split by subscription.
 */
#include "news/subscribe.h"

#include <functional>

#include "news/store.h"

namespace {

GroupPick Pick(const GroupList& groups, const std::function<bool(const NewsGroup&)>& wanted) {
  GroupPick pick;
  for (std::size_t i = 0; i < groups.Count(); ++i) {
    const NewsGroup& g = *groups.At(i);
    if (!wanted(g)) continue;
    (g.subscribed ? pick.subscribed : pick.unsubscribed).push_back(g.name);
  }
  return pick;
}

}  // namespace

std::vector<std::string> TopLevelNames(const GroupList& groups) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < groups.Count(); ++i) {
    const std::string& name = groups.At(i)->name;
    std::string top = name.substr(0, name.find('.'));
    if (names.empty() || names.back() != top) names.push_back(top);
  }
  return names;
}

GroupPick GroupsUnder(const GroupList& groups, std::string_view top) {
  // The dot keeps "comp" from also matching "computers.misc"; a group named just "comp" is left
  // out too.
  std::string prefix = std::string(top) + ".";
  return Pick(groups, [&](const NewsGroup& g) { return g.name.compare(0, prefix.size(), prefix) == 0; });
}

GroupPick GroupsContaining(const GroupList& groups, std::string_view text) {
  return Pick(groups, [&](const NewsGroup& g) {
    // find gives 0 for an empty text, so without the first test it would match every group.
    return !text.empty() && g.name.find(text) != std::string::npos;
  });
}

GroupPick NewGroups(const GroupList& groups) {
  return Pick(groups, [](const NewsGroup& g) { return g.isNew; });
}
