// A group scan against a scripted server: the input is the server's side
// of the conversation (GROUP reply, the XOVER probe, then XOVER or XHDR
// replies), byte 0 picks the group's read state and the batching. Every
// summary is then shown in each list format and marked through Xref, and
// the list is put in another sort order, which keeps every summary. Score
// rules are applied as the summaries come; the list's rows are then made
// as threads, folded, filtered: every row shows a summary, once.
// Whatever the replies, the scan ends, and a dead server is not asked
// again and again.
#include <algorithm>
#include <string>
#include <vector>

#include "base/settings.h"
#include "fuzzsupport.h"
#include "news/listrows.h"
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
  if (flags & 32) {
    std::vector<ScoreRules::Problem> problems;
    session.scoreRules = ScoreRules::Parse(
        "hide 0\nhighlight 5\n-1 subject contains a\n+9 from contains b\n-2 references matches /x/\n"
        "+1 xref contains c\n-3 message-id contains d\n",
        problems);
    FUZZ_CHECK(problems.empty());
  }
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
  ListRows rows;
  rows.Reset(session.summaries);
  rows.tree = (flags & 64) != 0;
  if (flags & 128) rows.filter = "e";
  rows.Update(session.summaries);
  rows.FoldAll();
  rows.Update(session.summaries);
  std::vector<bool> seen(session.summaries.Count());
  for (int r = 0; r < rows.Count(); ++r) {
    const int index = rows.SummaryAt(r);
    FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < seen.size() && !seen[static_cast<std::size_t>(index)]);
    seen[static_cast<std::size_t>(index)] = true;
    FUZZ_CHECK(rows.RowOf(index) == r);
    FUZZ_CHECK(TreeLine(session.ListLine(index, 4, 80, 20), 4, rows.Depth(r), rows.FoldedCount(r), true).size() <
               255 + 80);
  }
  // Each request reads at least one line, so far more writes than lines
  // means the session kept talking to a server that had stopped answering.
  FUZZ_CHECK(scanWrites <= size + 16);
  return 0;
}
