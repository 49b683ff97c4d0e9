// The lists of the subscribe dialog, taken from the group store: the
// top-level names, and the subscribed and unsubscribed groups under a
// top-level name, containing a search text, or new in this run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class GroupList;

// The top-level name of each group (the text before the first "."), in
// store order, each added when it differs from the one added before.
std::vector<std::string> TopLevelNames(const GroupList& groups);

struct GroupPick {
  std::vector<std::string> subscribed;    // list 103
  std::vector<std::string> unsubscribed;  // list 104
};

// Groups whose name begins with `top` followed by ".".
GroupPick GroupsUnder(const GroupList& groups, std::string_view top);
// Groups whose name contains `text` (case-sensitive; an empty text matches
// nothing).
GroupPick GroupsContaining(const GroupList& groups, std::string_view text);
// Groups added by NEWGROUPS in this run.
GroupPick NewGroups(const GroupList& groups);
