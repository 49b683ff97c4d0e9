// A .newsrc from another reader. Imported into a session that knows a few
// groups, exported, and the export imported into a fresh session: the two
// exports are the same text. Then an undoable mark on each imported group,
// undone, leaves its read ranges as they were.
#include <string>

#include "fuzzsupport.h"
#include "news/markundo.h"
#include "news/newsrc.h"
#include "news/newsrcexchange.h"
#include "news/session.h"
#include "news/store.h"
#include "scriptconnection.h"

namespace {

void Know(NntpSession& session, const char* name, bool subscribed) {
  auto* g = new NewsGroup(name);
  if (!session.allGroups.Insert(g)) {
    delete g;
    return;
  }
  session.SetSubscribed(name, subscribed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned article = fuzz::TakeByte(input) * 97u + 1u;
  fuzz::ScriptConnection connection({});
  NntpSession session(connection);
  Know(session, "comp.lang.c", true);
  Know(session, "alt.test", false);
  const NewsrcImportReport report = ImportNewsrcText(session, input);
  FUZZ_CHECK(report.groups <= session.allGroups.Count());
  const std::string exported = NewsrcExportText(session);

  NntpSession fresh(connection);
  Know(fresh, "comp.lang.c", true);
  Know(fresh, "alt.test", false);
  const NewsrcImportReport again = ImportNewsrcText(fresh, exported);
  FUZZ_CHECK(again.badLines.empty());
  const std::string reexported = NewsrcExportText(fresh);
  if (reexported != exported) {
    std::fprintf(stderr, "exported:\n%s\nimported and exported again:\n%s\n", exported.c_str(), reexported.c_str());
    std::abort();
  }

  for (std::size_t i = 0; i < session.allGroups.Count(); ++i) {
    NewsGroup* g = session.allGroups.At(i);
    const NumberRuns before = ReadRanges(g->State());
    const bool read = g->IsRead(static_cast<std::int32_t>(article));
    {
      MarkUndo::Step step(session.markUndo);
      session.markUndo.Before(*g);
      g->MarkArticle(static_cast<std::int32_t>(article), !read);
    }
    session.markUndo.Undo(session.allGroups);
    if (ReadRanges(g->State()) != before) {
      std::fprintf(stderr, "%s: %s, after a mark of %u undone: %s\n", g->name.c_str(), RangesText(before).c_str(),
                   article, RangesText(ReadRanges(g->State())).c_str());
      std::abort();
    }
  }
  return 0;
}
