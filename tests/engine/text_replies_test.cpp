#include <gtest/gtest.h>

#include "app/settings.h"
#include "news/articletext.h"
#include "text/replies.h"
#include "views/displaylines.h"

namespace {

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

  auto bounce = MailComposerStart(MailKind::Bounce, &src, "fw@x");
  EXPECT_EQ(bounce.to, "fw@x");
  EXPECT_EQ(bounce.body, "From: A. Writer <aw@example.com>\r\n\r\nHello\r\n");

  std::string saved = Settings.lastForward;
  RememberLastForward(std::string(300, 'f'));
  EXPECT_EQ(Settings.lastForward.size(), 255u);
  Settings.lastForward = saved;
}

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

TEST(References, AddedWhileTheyFitIn255) {
  EXPECT_EQ(FollowUpReferences("", "<1@x>"), " <1@x>");
  EXPECT_EQ(FollowUpReferences("<0@x>", "<1@x>"), "<0@x> <1@x>");
  std::string r250(250, 'r');
  EXPECT_EQ(FollowUpReferences(r250, "<1@x>"), r250);  // 250 + 1 + 5 > 255
  std::string r249(249, 'r');
  EXPECT_EQ(FollowUpReferences(r249, "<1@x>"), r249 + " <1@x>");  // exactly 255
}

TEST(QuoteBuffer, WrappedLinesAndTheLimit) {
  ArticleText wrapped = Source({});
  AddBodyLines(wrapped, std::string(60, 'a') + " " + std::string(59, 'b'), true, 80);
  EXPECT_EQ(QuotedBody(wrapped), AttributionLine(wrapped) + "\r\n>" + std::string(60, 'a') + "\r\n>" +
                                     std::string(59, 'b') + "\r\n");

  // More than 64 KB of lines: as many as fit, later shorter ones still taken.
  std::vector<std::string> lines(330, std::string(200, 'x'));  // about 66 KB
  lines.push_back("tail");
  ArticleText big = Source(lines);
  std::string body = QuotedBody(big);
  EXPECT_LT(body.size(), kQuoteBufferSize);
  EXPECT_GT(body.size(), kQuoteBufferSize - 210);
  EXPECT_NE(body.find(">tail\r\n"), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\n"), std::string::npos);  // a dropped line still ends its line
  std::string fwd = ForwardBody(big);
  EXPECT_LT(fwd.size(), kQuoteBufferSize);
  EXPECT_NE(fwd.find("\r\ntail\r\n"), std::string::npos);
}

}  // namespace
