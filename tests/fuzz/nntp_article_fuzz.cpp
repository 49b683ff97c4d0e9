// Loading an article from a scripted server: the input is the reply to
// ARTICLE and the lines after it; byte 0 holds the view flags and width,
// byte 1 the bounds: its low four bits a size limit for the article (64
// bytes shifted left by them; 0: the default), its high four bits a Cancel
// pressed after that many times 16 pieces (0: never).
// The text shown keeps its limits (at most kTextLineLimit lines of at most 255
// bytes, References and Message-ID at most kLongHeaderMax) whatever comes.
// An article cut at its size or cancelled is never whole, and its
// connection is closed. The same reply read as a stream for extraction
// hands over lines of at most kLongHeaderMax bytes, and reads it whole
// exactly when the load did. The Xref header it brings marks the copies
// without a command. An article read whole is kept in the header cache,
// and its kept copy, opened without a server, shows the same lines and
// header values.
#include <memory>
#include <string>

#include "fuzzsupport.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/headercache.h"
#include "news/session.h"
#include "scriptconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  unsigned flags = fuzz::TakeByte(input);
  unsigned bounds = fuzz::TakeByte(input);
  const ReplyLimits defaults;
  ServerLimits.article = (bounds & 15) ? std::size_t{64} << (bounds & 15) : defaults.article;
  const unsigned cancelAfter = (bounds >> 4) * 16;
  unsigned polls = 0;
  SetCancelRequestedHook([&] { return cancelAfter > 0 && ++polls > cancelAfter; });
  SetReportErrorHook([](std::string_view) {});
  fuzz::ScriptConnection connection(fuzz::ScriptLines(input));
  NntpSession session(connection);
  ArticleSummary summary;
  summary.number = 1;
  summary.SetSubject("subject");
  session.currentSummary = &summary;
  static HeaderCache cache;
  static const bool cacheOpen = [] {
    std::string error;
    return cache.Open(fuzz::ScratchDir() + "HEADERS.DB", error);
  }();
  FUZZ_CHECK(cacheOpen);
  cache.Clear();
  session.headerCache = &cache;
  NewsGroup cachedIn{"k.cache", true};
  session.currentGroup = &cachedIn;
  const ArticleLoadOptions options{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                                   static_cast<int>(10 + (flags >> 3))};
  const bool loaded = session.LoadArticle(options);
  session.currentGroup = nullptr;
  const ArticleText& text = session.articleText;
  {
    // The kept copy, read back by a session without a server, as the
    // offline open does.
    std::string kept;
    const bool cached = cache.GetArticle(NntpHostText(), "k.cache", 1, kept);
    FUZZ_CHECK(cached == loaded);
    if (cached) {
      FUZZ_CHECK(kept.size() <= HeaderCache::kArticleMax);
      SetCancelRequestedHook(nullptr);
      fuzz::ScriptConnection none({});
      NntpSession offline(none);
      offline.headerCache = &cache;
      offline.currentGroup = &cachedIn;
      offline.currentSummary = &summary;
      FUZZ_CHECK(offline.LoadCachedArticle(options) && offline.articleOffline);
      const ArticleText& copy = offline.articleText;
      FUZZ_CHECK(copy.textLines.Items() == text.textLines.Items());
      FUZZ_CHECK(copy.textLines.overflow == text.textLines.overflow);
      FUZZ_CHECK(copy.references == text.references && copy.xref == text.xref && copy.messageId == text.messageId);
      FUZZ_CHECK(copy.from == text.from && copy.subject == text.subject && copy.date == text.date &&
                 copy.newsgroups == text.newsgroups && copy.followupTo == text.followupTo);
      FUZZ_CHECK(copy.raw == text.raw && copy.mime == text.mime);
      SetCancelRequestedHook([&] { return cancelAfter > 0 && ++polls > cancelAfter; });
    }
  }
  FUZZ_CHECK(text.textLines.Count() <= kTextLineLimit);
  for (std::size_t i = 0; i < text.textLines.Count(); ++i) FUZZ_CHECK(text.textLines[i].size() <= 255);
  FUZZ_CHECK(text.references.size() <= kLongHeaderMax && text.messageId.size() <= kLongHeaderMax);
  if (connection.Abandoned()) FUZZ_CHECK(!loaded && !connection.IsConnected());
  for (const std::string* value : {&text.from, &text.subject, &text.date, &text.newsgroups, &text.followupTo})
    FUZZ_CHECK(value->size() <= 255);
  FUZZ_CHECK(text.xref.size() <= kLongHeaderMax);

  // Whatever its Xref header names, marking the article with it sends no
  // command and marks only subscribed groups.
  {
    const std::string xref = text.xref;
    auto* here = new NewsGroup{"a.b", true};
    auto* other = new NewsGroup{"c.d", false};
    session.allGroups.Insert(here);
    session.allGroups.Insert(other);
    session.subscribedGroups.Insert(here);
    session.SelectGroup(0);
    auto listed = std::make_unique<ArticleSummary>();
    listed->number = 1;
    session.summaries.Insert(std::move(listed));
    const std::size_t writes = connection.writes;
    session.MarkWithXref(0, true, xref.empty() ? std::string_view("x") : std::string_view(xref));
    FUZZ_CHECK(connection.writes == writes);
    FUZZ_CHECK(here->IsRead(1) && !other->readState);
  }

  polls = 0;
  fuzz::ScriptConnection again(fuzz::ScriptLines(input));
  NntpSession streamed(again);
  bool whole = streamed.StreamArticle(1, flags & 4, [&](std::string_view line) {
    FUZZ_CHECK(line.size() <= kLongHeaderMax);
  });
  FUZZ_CHECK(whole == loaded);
  SetCancelRequestedHook(nullptr);
  return 0;
}
