#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "base/settings.h"
#include "tests/support/testsupport.h"
#include "text/uuencode.h"

namespace {

std::vector<std::string> EncodeAll(const std::string& path) {
  UuEncoder e;
  EXPECT_TRUE(e.OpenAttachment(path));
  std::vector<std::string> lines;
  std::string line;
  while (e.NextEncodedLine(line)) lines.push_back(line);
  EXPECT_EQ(e.Error(), "");
  EXPECT_EQ(static_cast<long>(lines.size()), e.EncodedLineCount());
  return lines;
}

TEST(UuEncoder, LineShapes) {
  TempDir dir;
  WriteFileBytes(dir / "full.bin", RandomBytes(45, 1));
  auto lines = EncodeAll(dir / "full.bin");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "begin 640 full.bin");
  EXPECT_EQ(lines[1].size(), 61u);
  EXPECT_EQ(lines[1][0], 'M');
  EXPECT_EQ(lines[2], "`");
  EXPECT_EQ(lines[3], "end");

  // Zero bytes encode as blanks, which are written as grave accents.
  WriteFileBytes(dir / "zeros", std::string(14, '\0'));
  lines = EncodeAll(dir / "zeros");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "." + std::string(20, '`'));  // 14 bytes: the length character is "."
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].find(' '), std::string::npos);

  WriteFileBytes(dir / "empty", "");
  EXPECT_EQ(EncodeAll(dir / "empty"), (std::vector<std::string>{"begin 640 empty", "`", "end"}));
}

TEST(UuEncoder, CountsAndOpenErrors) {
  TempDir dir;
  for (auto [size, count] : {std::pair{0, 3}, {40000, 892}, {100000, 2226}, {46, 5}}) {
    WriteFileBytes(dir / "f", std::string(static_cast<std::size_t>(size), 'x'));
    UuEncoder e;
    ASSERT_TRUE(e.OpenAttachment(dir / "f"));
    EXPECT_EQ(e.EncodedLineCount(), count) << size;
  }
  UuEncoder e;
  EXPECT_FALSE(e.OpenAttachment(dir / "missing"));
  EXPECT_EQ(e.Error(), "I/O error on open");
  std::string line;
  EXPECT_FALSE(e.NextEncodedLine(line));
  EXPECT_FALSE(e.OpenAttachment(dir.path()));  // a directory is no attachment
  EXPECT_EQ(e.Error(), "I/O error on open");
  // Nor is a named pipe: refused at once, not waited on for a writer.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  alarm(10);  // a wait here ends the test run instead of hanging it
  EXPECT_FALSE(e.OpenAttachment(dir / "pipe"));
  alarm(0);
  EXPECT_EQ(e.Error(), "I/O error on open");
  EXPECT_EQ(AttachmentShortName("/some/dir/My Picture.jpeg"), "My Picture.jpeg");
  EXPECT_EQ(AttachmentShortName("evil\r\nname"), "evil__name");
}

// A file that grows while it is being sent still gives the lines counted
// at open time, ending with the grave accent line and "end".
TEST(UuEncoder, FileGrowingAfterOpen) {
  TempDir dir;
  WriteFileBytes(dir / "grow", std::string(100, 'g'));
  UuEncoder e;
  ASSERT_TRUE(e.OpenAttachment(dir / "grow"));
  WriteFileBytes(dir / "grow", std::string(1000, 'g'));
  std::vector<std::string> lines;
  for (std::string l; e.NextEncodedLine(l);) lines.push_back(l);
  EXPECT_EQ(static_cast<long>(lines.size()), e.EncodedLineCount());
  EXPECT_EQ(lines.back(), "end");
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// What the encoder writes, decoded by two other tools, gives the bytes back.
TEST(UuEncoder, DecodesExactlyWithOtherTools) {
  TempDir dir;
  unsigned seed = 7;
  for (std::size_t size : {0u, 1u, 14u, 44u, 45u, 46u, 40000u, 100000u}) {
    SCOPED_TRACE(size);
    std::string data = RandomBytes(size, seed++);
    std::string name = "in" + std::to_string(size) + ".bin";
    WriteFileBytes(dir / name, data);
    // As it travels: inside a message (that tool ignores a bare short
    // encoding with nothing before it).
    std::string text = "Subject: attachment\n\n";
    for (const auto& l : EncodeAll(dir / name)) text += l + "\n";
    WriteFileBytes(dir / "enc.uu", text);

    ASSERT_EQ(Shell("uudecode -o '" + (dir / "sharutils.out") + "' '" + (dir / "enc.uu") + "'"), 0);
    EXPECT_EQ(ReadFileBytes(dir / "sharutils.out"), data);

    std::string out = dir / ("uudeview" + std::to_string(size) + "/");
    ASSERT_EQ(Shell("mkdir -p '" + out + "' && uudeview -i -q -p '" + out + "' '" + (dir / "enc.uu") + "' >/dev/null 2>&1"), 0);
    if (size > 0) {  // an empty file is not written by that tool
      EXPECT_EQ(ReadFileBytes(out + name), data);
    }
  }
}

// A sink that records what the layout asks for.
class RecordingSink : public MessageSink {
 public:
  bool SendLine(std::string_view line) override {
    messages.back().push_back(std::string(line));
    return true;
  }
  bool EndMessage() override {
    ++ended;
    if (refuseEnd == ended) return false;
    messages.emplace_back();
    return true;
  }
  bool StartPart(int part, int parts, std::string_view subject, int lines) override {
    starts.push_back(std::to_string(part) + "/" + std::to_string(parts) + " " + std::string(subject) + " Lines " +
                     std::to_string(lines));
    return true;
  }
  std::vector<std::vector<std::string>> messages{{}};  // lines sent in each message
  std::vector<std::string> starts;
  int ended = 0;
  int refuseEnd = -1;
};

TEST(AttachmentLayout, InlineWhenBodyAndFileFitIn900) {
  TempDir dir;
  WriteFileBytes(dir / "small.txt", RandomBytes(40000, 3));
  RecordingSink sink;
  std::string error;
  ASSERT_TRUE(SendAttachment(dir / "small.txt", 8, AttachmentStyle::Mail, "S", sink, error));
  EXPECT_EQ(sink.ended, 1);
  EXPECT_TRUE(sink.starts.empty());
  const auto& m = sink.messages[0];
  ASSERT_EQ(m.size(), 892u + 4u);
  EXPECT_EQ(m[0], "UUENCODED by Kestrel");
  EXPECT_EQ(m[1], "");
  EXPECT_EQ(m[2], "BEGIN--cut here--cut here----");
  EXPECT_EQ(m[3], "begin 640 small.txt");
  EXPECT_EQ(m[m.size() - 2], "end");
  EXPECT_EQ(m.back(), "END--cut here--cut here----");
}

TEST(AttachmentLayout, OnePartAfterNineBodyLines) {
  TempDir dir;
  WriteFileBytes(dir / "small.txt", RandomBytes(40000, 3));
  for (auto style : {AttachmentStyle::News, AttachmentStyle::Mail}) {
    RecordingSink sink;
    std::string error;
    ASSERT_TRUE(SendAttachment(dir / "small.txt", 9, style, "Holiday", sink, error));
    EXPECT_EQ(sink.ended, 2);
    EXPECT_TRUE(sink.messages[0].empty());  // the body message ends right after the body
    ASSERT_EQ(sink.starts.size(), 1u);
    EXPECT_EQ(sink.starts[0], style == AttachmentStyle::News ? "1/1 small.txt (01/01) \"Holiday\" Lines 896"
                                                             : "1/1 Holiday (part 1 of 1) Lines 896");
    const auto& part = sink.messages[1];
    EXPECT_EQ(part[0], style == AttachmentStyle::News ? "UUENCODED by " + VersionText : "UUENCODED by Kestrel");
    EXPECT_EQ(part.size(), 896u);
  }
}

TEST(AttachmentLayout, ThreePartsAndDotStuffing) {
  TempDir dir;
  // 100 000 bytes: 2226 encoded lines in parts of 950, 950 and 326. The
  // size is chosen so the last data line holds 10 bytes; a 14-byte last
  // line is checked below.
  WriteFileBytes(dir / "big.bin", RandomBytes(100000, 5));
  RecordingSink sink;
  std::string error;
  ASSERT_TRUE(SendAttachment(dir / "big.bin", 0, AttachmentStyle::News, "Pics", sink, error));
  ASSERT_EQ(sink.starts.size(), 3u);
  EXPECT_EQ(sink.starts[0], "1/3 big.bin (01/03) \"Pics\" Lines 954");
  EXPECT_EQ(sink.starts[2], "3/3 big.bin (03/03) \"Pics\" Lines 330");
  EXPECT_EQ(sink.messages[1].size(), 954u);
  EXPECT_EQ(sink.messages[2].size(), 954u);
  EXPECT_EQ(sink.messages[3].size(), 330u);
  EXPECT_EQ(sink.messages[3][3 + 326 - 1], "end");

  WriteFileBytes(dir / "f14", std::string(45 + 14, 'a'));
  RecordingSink small;
  ASSERT_TRUE(SendAttachment(dir / "f14", 0, AttachmentStyle::Mail, "x", small, error));
  EXPECT_EQ(small.messages[0][0], "UUENCODED by Kestrel");  // empty body: the text starts with the banner
  EXPECT_EQ(small.messages[0][5].substr(0, 2), "..");     // leading dot doubled
}

TEST(AttachmentLayout, RefusalsAndOpenFailure) {
  TempDir dir;
  WriteFileBytes(dir / "big.bin", RandomBytes(100000, 5));
  RecordingSink sink;
  sink.refuseEnd = 2;  // the end of part 1 is refused
  std::string error;
  EXPECT_FALSE(SendAttachment(dir / "big.bin", 0, AttachmentStyle::News, "Pics", sink, error));
  EXPECT_EQ(sink.starts.size(), 1u);  // no second part is started
  EXPECT_EQ(error, "");

  RecordingSink none;
  EXPECT_FALSE(SendAttachment(dir / "gone.bin", 3, AttachmentStyle::Mail, "x", none, error));
  EXPECT_EQ(error, "I/O error on open");
  EXPECT_EQ(none.ended, 0);  // the caller decides about the open message
}

}  // namespace
