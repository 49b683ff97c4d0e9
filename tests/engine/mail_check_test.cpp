// The new-mail notice's texts (one message, several, markup escaped, cut,
// no control characters, valid UTF-8) and the unread count of a folder file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/mailcheck.h"
#include "support/testsupport.h"
#include "text/utf8.h"

namespace {

TEST(NewMailNotice, OneAndSeveral) {
  struct Case {
    const char* name;
    std::vector<NewMail> mail;
    std::string summary, body;
  };
  const Case cases[] = {
      {"none", {}, "", ""},
      {"one", {{"Ann Other", "lunch"}}, "New mail from Ann Other", "lunch"},
      {"markup in sender and subject", {{"<b>Boss</b> & Co", "1 < 2 > 0 &amp;"}},
       "New mail from &lt;b&gt;Boss&lt;/b&gt; &amp; Co", "1 &lt; 2 &gt; 0 &amp;amp;"},
      {"control characters become blanks", {{"A\tB", "x\ny\rz\x1b"}}, "New mail from A B", "x y z "},
      {"two", {{"A", "s1"}, {"B", "s2"}}, "2 new messages", "A: s1\nB: s2"},
      {"five: the first three and the rest counted",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       "5 new messages",
       "A: 1\nB: 2\nC: 3\nand 2 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopNotice n = NewMailNotice(c.mail);
    EXPECT_EQ(n.summary, c.summary);
    EXPECT_EQ(n.body, c.body);
  }
}

// A long subject of wide characters is cut between characters, at 80
// columns; bytes that are not UTF-8 are read as Windows-1252.
TEST(NewMailNotice, LongAndForeignTextsStayValid) {
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE6\xBC\xA2";  // a CJK character, two columns
  const DesktopNotice n = NewMailNotice({{"M\xFCller", wide}});
  EXPECT_EQ(n.summary, "New mail from M\xC3\xBCller");
  EXPECT_TRUE(IsUtf8(n.body));
  EXPECT_EQ(n.body, wide.substr(0, 40 * 3) + "...");
}

TEST(UnreadCount, NewAndUnmarkedItemsOnly) {
  TempDir dir;
  const std::string path = dir / "MAIL0001.MFL";
  WriteFileBytes(path,
                 "/title Test\r\n"
                 "From a@h Mon Jan  1 10:00:00 2024\r\nSubject: new\r\nX-status: N\r\n\r\nbody\r\n"
                 "From b@h Mon Jan  1 10:00:00 2024\r\nSubject: read\r\nX-status: R\r\n\r\nbody\r\n"
                 "From c@h Mon Jan  1 10:00:00 2024\r\nSubject: deleted\r\nX-status: D\r\n\r\nbody\r\n"
                 "From d@h Mon Jan  1 10:00:00 2024\r\nSubject: answered\r\nX-status: A\r\n\r\nbody\r\n"
                 "From e@h Mon Jan  1 10:00:00 2024\r\nSubject: no status line\r\n\r\nbody\r\n"
                 "From ***f@h Mon Jan  1 10:00:00 2024\r\nSubject: deleted by separator\r\nX-status: N\r\n\r\nb\r\n");
  EXPECT_EQ(UnreadCount(path), 2);
  EXPECT_EQ(UnreadCount(dir / "missing.MFL"), 0);
  EXPECT_EQ(UnreadSideText(0), "");
  EXPECT_EQ(UnreadSideText(12), "12");
  // The items appended after a length: those after the second message.
  const std::string head = "/title Test\r\nFrom a@h Mon Jan  1 10:00:00 2024\r\nSubject: new\r\nX-status: N\r\n\r\nbody\r\n"
                           "From b@h Mon Jan  1 10:00:00 2024\r\nSubject: read\r\nX-status: R\r\n\r\nbody\r\n";
  const std::vector<NewMail> after = ItemsFrom(path, static_cast<std::int64_t>(head.size()));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].subject, "answered");
  EXPECT_EQ(after[1].subject, "no status line");
}

}  // namespace
