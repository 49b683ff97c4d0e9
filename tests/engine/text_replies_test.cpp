/*
 * Checks the text and header fields a mail or news composer starts with when it answers, forwards
 * or bounces an article. Source builds the article in memory, MailComposerStart and
 * PostComposerStart derive the fields from it, and the tests compare them with literal values.
 * ThreadIds and Join make References values of known length, so the trimming test can work out
 * which IDs must remain. Settings.lastForward outlives a test, so the test that changes it puts it
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/settings.h"
#include "base/shortstring.h"
#include "text/articletext.h"
#include "text/replies.h"
#include "text/displaylines.h"

namespace {

// The header fields are set directly, never parsed from `lines`: a "From:" line passed in is only
// text to be quoted or forwarded.
ArticleText Source(std::vector<std::string> lines) {
  ArticleText t;
  t.from = "A. Writer <aw@example.com>";
  t.subject = "lunch";
  t.messageId = "<123@example.com>";
  t.newsgroups = "comp.misc,alt.test";
  t.keywords = "food";
  t.summary = "where to eat";
  t.distribution = "world";
  for (const auto& l : lines) t.AddLine(l);
  return t;
}

// Only the exact spelling "Re:" at the start counts as already answered, with or without a blank
// after it; "RE:" and "re:" get a second prefix. The two rules part at an empty subject: a reply
// leaves it empty, a follow-up makes it "Re: ".
TEST(Subjects, ReplyAndFollowUpRules) {
  struct Case {
    const char* subject;
    const char* reply;
    const char* followUp;
  } cases[] = {
      {"lunch", "Re: lunch", "Re: lunch"},
      {"Re: lunch", "Re: lunch", "Re: lunch"},
      {"RE: lunch", "Re: RE: lunch", "Re: RE: lunch"},
      {"re: lunch", "Re: re: lunch", "Re: re: lunch"},
      {"", "", "Re: "},
      {"Re:lunch", "Re:lunch", "Re:lunch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplySubject(c.subject), c.reply) << c.subject;
    EXPECT_EQ(FollowUpSubject(c.subject), c.followUp) << c.subject;
  }
}

TEST(MailComposer, FieldsByKind) {
  ArticleText src = Source({"From: A. Writer <aw@example.com>", "", "Hello"});
  auto reply = MailComposerStart(MailKind::Reply, &src, "fw@x");
  EXPECT_EQ(reply.to, "A. Writer <aw@example.com>");
  EXPECT_EQ(reply.subject, "Re: lunch");
  EXPECT_EQ(reply.cc, "");
  EXPECT_EQ(reply.body,
            "In article <123@example.com> A. Writer <aw@example.com> writes:\r\n"
            ">From: A. Writer <aw@example.com>\r\n>\r\n>Hello\r\n");

  src.replyTo = "list@example.com";
  EXPECT_EQ(MailComposerStart(MailKind::Reply, &src, "").to, "list@example.com");
  // A new mail given an article still takes its address and subject but quotes nothing; the reply
  // address set above wins over From here too.
  auto fresh = MailComposerStart(MailKind::New, &src, "");
  EXPECT_EQ(fresh.to, "list@example.com");
  EXPECT_EQ(fresh.subject, "Re: lunch");
  EXPECT_EQ(fresh.body, "");
  auto none = MailComposerStart(MailKind::New, nullptr, "");
  EXPECT_EQ(none.to + none.subject + none.body, "");

  auto fwd = MailComposerStart(MailKind::Forward, &src, "fw@x");
  EXPECT_EQ(fwd.to, "fw@x");
  EXPECT_EQ(fwd.subject, "lunch");
  EXPECT_EQ(fwd.body, "--- Forwarded message follows ---\r\nFrom: A. Writer <aw@example.com>\r\n\r\nHello\r\n");
  ArticleText empty;
  EXPECT_EQ(MailComposerStart(MailKind::Forward, &empty, "").body, "--- Forwarded message follows ---\r\n");

  // A bounce differs from a forward in carrying no banner line.
  auto bounce = MailComposerStart(MailKind::Bounce, &src, "fw@x");
  EXPECT_EQ(bounce.to, "fw@x");
  EXPECT_EQ(bounce.body, "From: A. Writer <aw@example.com>\r\n\r\nHello\r\n");

  // Settings is global, so the old value is put back for later tests in the same process.
  // EXPECT_EQ does not end the test on failure, so the restore is reached either way.
  std::string saved = Settings.lastForward;
  RememberLastForward(std::string(300, 'f'));
  EXPECT_EQ(Settings.lastForward.size(), 255u);
  Settings.lastForward = saved;
}

// The group passed in counts only for a new article, which takes nothing from the source; a
// follow-up uses the source's own groups, keywords, summary and distribution.
TEST(PostComposer, NewArticleAndFollowUp) {
  ArticleText src = Source({"Body"});
  auto fresh = PostComposerStart(PostKind::NewArticle, &src, "comp.lang.c");
  EXPECT_EQ(fresh.newsgroups, "comp.lang.c");
  EXPECT_EQ(fresh.subject + fresh.keywords + fresh.summary + fresh.distribution + fresh.body, "");

  auto fu = PostComposerStart(PostKind::FollowUp, &src, "comp.lang.c");
  EXPECT_EQ(fu.newsgroups, "comp.misc,alt.test");
  EXPECT_EQ(fu.subject, "Re: lunch");
  EXPECT_EQ(fu.keywords, "food");
  EXPECT_EQ(fu.summary, "where to eat");
  EXPECT_EQ(fu.distribution, "world");
  EXPECT_EQ(fu.body, "In article <123@example.com> A. Writer <aw@example.com> writes:\r\n>Body\r\n");
}

// "poster", in either letter case, turns byMail on and leaves the source's groups in the field;
// the other non-empty values replace the groups. FollowUpByMail must give the same answer from the
// article alone.
TEST(PostComposer, FollowupToChoosesTheGroups) {
  struct Case {
    const char* followupTo;
    const char* newsgroups;
    bool byMail;
  } cases[] = {
      {"", "comp.misc,alt.test", false},
      {"comp.misc", "comp.misc", false},
      {" alt.a,\talt.b ", "alt.a,alt.b", false},  // folded: the blanks go
      {"poster", "comp.misc,alt.test", true},
      {"Poster", "comp.misc,alt.test", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.followupTo);
    ArticleText src = Source({"Body"});
    src.followupTo = c.followupTo;
    auto fu = PostComposerStart(PostKind::FollowUp, &src, "x");
    EXPECT_EQ(fu.newsgroups, c.newsgroups);
    EXPECT_EQ(fu.byMail, c.byMail);
    EXPECT_EQ(FollowUpByMail(src), c.byMail);
  }
}

// `count` Message-IDs of 45 bytes each, as a deep thread's References
// lists them.
std::vector<std::string> ThreadIds(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    // Numbering from 100 keeps the number three digits wide for up to 900 IDs, so head is 11
    // bytes, tail 18 and the filler 45 - 11 - 18 = 16. Equal lengths also mean that no ID can be
    // found inside another.
    std::string head = "<thread" + std::to_string(100 + i) + ".", tail = "@news.example.org>";
    ids.push_back(head + std::string(45 - head.size() - tail.size(), '7') + tail);
  }
  return ids;
}

// Joins ids[from] up to but not including ids[to], one blank between; a `to` past the end means
// through the last.
std::string Join(const std::vector<std::string>& ids, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string out;
  for (std::size_t i = from; i < ids.size() && i < to; ++i) out += (out.empty() ? "" : " ") + ids[i];
  return out;
}

TEST(References, WholeIdsFirstAndLastKept) {
  std::vector<std::string> ids = ThreadIds(30);
  ASSERT_EQ(ids[0].size(), 45u);
  const std::string parent = "<parent.1@example.org>";
  // Up to 21 IDs of 45 bytes plus the parent fit in a 998-byte line.
  EXPECT_EQ(FollowUpReferences("", parent), parent);  // no blank in front
  EXPECT_EQ(FollowUpReferences("<0@x>", "<1@x>"), "<0@x> <1@x>");
  EXPECT_EQ(FollowUpReferences(Join(ids, 0, 5), parent), Join(ids, 0, 5) + " " + parent);
  std::string deep = Join(ids, 0, 20);  // 919 bytes: the parent still fits
  EXPECT_EQ(FollowUpReferences(deep, parent), deep + " " + parent);
  // 30 IDs: the oldest after the first go, whole.
  std::string value = FollowUpReferences(Join(ids), parent);
  // sizeof counts the closing NUL, hence the - 1. Each ID kept costs 46 bytes with its blank, so
  // the lower bound demands that no more IDs go than needed: 20 of them give 20 * 46 + 22 + 12 =
  // 954, between 952 and 998, while 21 would give 1000.
  EXPECT_LE(value.size() + sizeof "References: " - 1, 998u);
  EXPECT_GT(value.size() + sizeof "References: " - 1, 998u - 46);
  EXPECT_EQ(value.substr(0, ids[0].size() + 1), ids[0] + " ");
  // The newest ID stands right before the parent, so the gap left by the dropped ones lies after
  // the first ID.
  EXPECT_EQ(value.substr(value.size() - parent.size() - ids[29].size() - 1), ids[29] + " " + parent);
  std::size_t kept = 0;
  for (const std::string& id : ids) {
    if (value.find(id) != std::string::npos) ++kept;
  }
  // Every word of the value is one of the IDs, none cut.
  std::string_view rest = value;
  std::size_t words = 0;
  // TakeWord takes the next word off the front of `rest` and gives an empty one at the end, which
  // stops the loop.
  for (std::string_view w = TakeWord(rest); !w.empty(); w = TakeWord(rest), ++words)
    EXPECT_TRUE(w == parent || std::find(ids.begin(), ids.end(), std::string(w)) != ids.end()) << w;
  // The extra word is the parent; a larger number would mean an ID listed twice.
  EXPECT_EQ(words, kept + 1);
  // Folded or doubly spaced References come out one blank apart; a word
  // too long for a Message-ID is left out rather than cut.
  EXPECT_EQ(FollowUpReferences(" <a@x>\t\t <b@x>  ", "<c@x>"), "<a@x> <b@x> <c@x>");
  EXPECT_EQ(FollowUpReferences("<a@x> <" + std::string(300, 'l') + ">", "<c@x>"), "<a@x> <c@x>");
}

TEST(QuoteBuffer, WrappedLinesAndTheLimit) {
  ArticleText wrapped = Source({});
  // The 120 bytes break at the blank, and each display line gets its own ">", not just the first.
  AddBodyLines(wrapped, std::string(60, 'a') + " " + std::string(59, 'b'), true, 80);
  EXPECT_EQ(QuotedBody(wrapped), AttributionLine(wrapped) + "\r\n>" + std::string(60, 'a') + "\r\n>" +
                                     std::string(59, 'b') + "\r\n");

  // More than 64 KB of lines: as many as fit, later shorter ones still taken.
  std::vector<std::string> lines(330, std::string(200, 'x'));  // about 66 KB
  lines.push_back("tail");
  ArticleText big = Source(lines);
  // Each long line is quoted as ">" + 200 bytes + CRLF = 203, so 330 of them need 66,990. The body
  // must stay under the buffer size yet come within 210 bytes of it, which leaves no room for
  // giving up early.
  std::string body = QuotedBody(big);
  EXPECT_LT(body.size(), kQuoteBufferSize);
  EXPECT_GT(body.size(), kQuoteBufferSize - 210);
  EXPECT_NE(body.find(">tail\r\n"), std::string::npos);
  // A quoted empty line would still show its ">", so two line ends in a row can only come from a
  // line whose text was dropped.
  EXPECT_NE(body.find("\r\n\r\n"), std::string::npos);  // a dropped line still ends its line
  std::string fwd = ForwardBody(big);
  EXPECT_LT(fwd.size(), kQuoteBufferSize);
  EXPECT_NE(fwd.find("\r\ntail\r\n"), std::string::npos);
}

}  // namespace
