// LIST: the server's reply (its status line first) is merged into a list
// of all groups that already holds two groups, one of them subscribed.
// Whatever the reply, the list stays in strict name order, the groups it
// held stay (the same records, the subscription kept), and when the reply
// ended with its "." the same reply merged again adds nothing. Byte 0, when
// odd, also gathers the reply's names in batches of a few names, so that
// the merging of batches is checked on a short reply (gathercheck.h).
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "gathercheck.h"
#include "news/session.h"
#include "scriptconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  unsigned flags = fuzz::TakeByte(input);
  if (flags & 1) {
    const std::size_t body = std::min(input.size(), input.find('\n') + 1);  // past the status line
    fuzz::CheckGathering(input.substr(body), 1 + (flags >> 1) % 8);
  }
  // The reply ends with its "." line; what follows it is not part of it.
  std::vector<std::string_view> reply;
  for (std::string_view line : fuzz::SplitLines(input)) {
    reply.push_back(line);
    if (line == ".") break;
  }
  std::vector<std::string> script;
  for (int pass = 0; pass < 2; ++pass)
    for (std::string_view line : reply) script.emplace_back(line);
  fuzz::ScriptConnection connection(script);
  NntpSession session(connection);
  auto* subscribed = new NewsGroup{"comp.lang.c", true};
  auto* other = new NewsGroup{"alt.test"};
  session.allGroups.Insert(subscribed);
  session.allGroups.Insert(other);
  session.subscribedGroups.Insert(subscribed);

  session.FetchGroupList();
  const GroupList& all = session.allGroups;
  for (std::size_t i = 1; i < all.Count(); ++i) FUZZ_CHECK(all.At(i - 1)->name < all.At(i)->name);
  FUZZ_CHECK(all.Find("comp.lang.c") == subscribed && subscribed->subscribed);
  FUZZ_CHECK(all.Find("alt.test") == other);
  FUZZ_CHECK(session.subscribedGroups.Count() == 1);
  if (!session.groupListLoaded) return 0;
  std::size_t count = all.Count();
  session.groupListLoaded = false;
  session.FetchGroupList();
  FUZZ_CHECK(all.Count() == count);
  return 0;
}
