// A group scan against a scripted server: the input is the server's side
// of the conversation (GROUP reply, the XOVER probe, then XOVER or XHDR
// replies), byte 0 picks the group's read state and the batching. Every
// summary is then shown in each list format and marked through Xref, and
// the list is put in another sort order, which keeps every summary.
// Whatever the replies, the scan ends, and a dead server is not asked
// again and again.
#include <algorithm>
#include <string>
#include <vector>

#include "base/settings.h"
#include "fuzzsupport.h"
#include "news/session.h"
#include "scriptconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  unsigned flags = fuzz::TakeByte(input);
  Settings.batching = flags & 1;
  fuzz::ScriptConnection connection(fuzz::ScriptLines(input));
  NntpSession session(connection);
  auto* group = new NewsGroup;
  group->name = "test.group";
  group->subscribed = true;
  if (flags & 2) group->State().readTo = static_cast<std::int32_t>(flags >> 2);
  if (flags & 4) group->State().Add(static_cast<std::int32_t>(flags));
  session.allGroups.Insert(group);
  session.subscribedGroups.Insert(group);
  session.currentGroup = group;
  session.overviewProbePending = (flags & 8) != 0;
  session.overviewSupported = (flags & 16) != 0;
  session.ScanGroup();
  std::size_t scanWrites = connection.writes;
  auto numbers = [&session] {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < session.summaries.Count(); ++i) out.push_back(session.summaries.At(i).number);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::int32_t> listed = numbers();
  session.summaries.Sort(static_cast<std::uint8_t>((flags >> 5) % 5));
  FUZZ_CHECK(numbers() == listed);
  for (std::size_t i = 0; i < session.summaries.Count() && i < 64; ++i) {
    for (int format = 1; format <= 4; ++format) {
      std::string line = session.ListLine(static_cast<int>(i), format, 80, 20);
      FUZZ_CHECK(line.size() <= 255 + 8);
    }
    session.MarkWithXref(static_cast<int>(i), (i & 1) == 0);
  }
  // Each request reads at least one line, so far more writes than lines
  // means the session kept talking to a server that had stopped answering.
  FUZZ_CHECK(scanWrites <= size + 16);
  return 0;
}
