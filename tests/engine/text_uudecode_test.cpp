#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "base/textfile.h"
#include "text/articletext.h"
#include "tests/support/testsupport.h"
#include "text/uudecode.h"
#include "text/uuencode.h"
#include "text/displaylines.h"

namespace {

// Feeds items in order as the Extract command does and finishes.
std::string Decode(const std::string& directory, const std::vector<std::vector<std::string>>& items,
                   UuDecoder& d) {
  // Start has to clear what an earlier run left, because several tests pass the same decoder
  // again, even after a failed run.
  d.Start(directory);
  for (const auto& item : items) {
    for (const auto& line : item) {
      // This leaves only the inner loop. Later items stop at their first line in the same way,
      // while EndOfItem and Finish still run, so the first error must survive those calls.
      if (d.Failed()) break;
      d.FeedLine(line);
    }
    d.EndOfItem();
  }
  d.Finish();
  return d.Error();
}

// The header is four lines long, the blank one included. Its lower-case letters matter to the
// decoder, which passes over such lines when data continues from one article into the next.
std::vector<std::string> Article(const std::string& subject, std::vector<std::string> body) {
  std::vector<std::string> lines = {"From: poster@example.com", "Subject: " + subject,
                                    "Message-ID: <" + subject + "@example.com>", ""};
  lines.insert(lines.end(), body.begin(), body.end());
  return lines;
}

TEST(DataLines, LengthsAndPadding) {
  // A length character carries six bits, so a line can announce at most 63 bytes, which fits here.
  unsigned char out[66];
  // The value is the character minus 32, kept to six bits: the grave accent is 96 - 32 = 64, which
  // becomes 0, and the blank is 32 - 32 = 0. Both therefore announce no data.
  EXPECT_EQ(DecodeDataLine("`", out), 0u);
  EXPECT_EQ(DecodeDataLine(" ", out), 0u);
  EXPECT_EQ(DecodeDataLine("", out), 0u);
  // "#" is 35 - 32 = 3 bytes. The other four give 16, 54, 5 and 52, in bits 010000 110110 000101
  // 110100, which regroup into 0x43 0x61 0x74.
  ASSERT_EQ(DecodeDataLine("#0V%T", out), 3u);  // "Cat"
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Cat");
  // Shorter than announced: padded with zero bits; longer: the rest ignored.
  ASSERT_EQ(DecodeDataLine("#0V", out), 3u);
  // With two characters missing the bits are 010000 110110 000000 000000, so the bytes are 0x43,
  // 0x60 and 0. The middle one is no longer "a", as its lowest bit came from the third character.
  EXPECT_EQ(out[0], 'C');
  EXPECT_EQ(out[2], 0);
  ASSERT_EQ(DecodeDataLine("#0V%TXXXXXXXX", out), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Cat");
}

// Slashes, backslashes and a drive prefix all count as separators. An empty result means that no
// usable name is left, as for "..", a trailing slash or a control character.
TEST(OutputNames, OnlyTheLastComponentInsideTheDirectory) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"picture.gif", "picture.gif"},       {"../../x", "x"},
      {"/etc/passwd", "passwd"},            {"C:\\x\\y.gif", "y.gif"},
      {"D:name.txt", "name.txt"},           {"a very long name.jpeg", "a very long name.jpeg"},
      {"", ""},                             {".", ""},
      {"..", ""},                           {"dir/", ""},
      {"bad\x01name", ""},                  {"trailing.txt \r", "trailing.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeOutputName(c.text), c.name) << c.text;
  EXPECT_EQ(SafeOutputName(std::string(300, 'n')).size(), 255u);
}

TEST(UuDecoderFiles, SingleArticleAndSafeCreation) {
  TempDir dir;
  std::string data = RandomBytes(1000, 1);
  auto lines = SharutilsEncode(dir, data, "picture.gif");
  lines[0] = "begin 755 ../../picture.gif";  // a mode asking for execution, a path outside
  UuDecoder d;
  EXPECT_EQ(Decode(dir.path(), {Article("pic", lines)}, d), "");
  EXPECT_EQ(d.OutputPath(), dir / "picture.gif");
  EXPECT_EQ(ReadFileBytes(dir / "picture.gif"), data);
  struct stat st {};
  ASSERT_EQ(stat((dir / "picture.gif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file of that name is kept; the new one is numbered, never
  // executable.
  WriteFileBytes(dir / "tool", "old");
  chmod((dir / "tool").c_str(), 0755);
  lines[0] = "begin 755 tool";
  EXPECT_EQ(Decode(dir.path(), {lines}, d), "");
  EXPECT_EQ(ReadFileBytes(dir / "tool"), "old");
  EXPECT_EQ(d.OutputPath(), dir / "tool-2");
  EXPECT_EQ(d.OutputNote(), "\"tool\" exists");
  ASSERT_EQ(stat((dir / "tool-2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  // A planted symbolic link is not followed: the name is numbered.
  TempDir other;
  WriteFileBytes(other / "target", "keep");
  ASSERT_EQ(symlink((other / "target").c_str(), (dir / "link").c_str()), 0);
  lines[0] = "begin 644 link";
  EXPECT_EQ(Decode(dir.path(), {lines}, d), "");
  EXPECT_EQ(d.OutputPath(), dir / "link-2");
  EXPECT_EQ(ReadFileBytes(other / "target"), "keep");

  for (const char* bad : {"begin 644 ..", "begin 644", "begin 644 ."}) {
    lines[0] = bad;
    EXPECT_EQ(Decode(dir.path(), {lines}, d), "I/O error on create") << bad;
  }
  // The chosen directory is a file: nothing can be created in it.
  lines[0] = "begin 644 x";
  EXPECT_EQ(Decode(dir / "picture.gif", {lines}, d), "I/O error on create");
}

TEST(UuDecoderFiles, ErrorTable) {
  TempDir dir;
  // "#86)C" is a valid line for the 3 bytes "abc", so each error but the first comes from what
  // follows it. An "end" needs the zero-length line before it, and after that line nothing but
  // "end" will do. An END mark is accepted only after a BEGIN mark; it then merely suspends the
  // data, so the complaint comes at the end of the input.
  struct Case {
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {{"no encoding here", "at all"}, "unable to decode"},
      {{"begin 644 a", "#86)C", "end"}, "\"end\" out of sequence"},
      {{"begin 644 a", "#86)C", "`", "the end"}, "missing \"end\" line"},
      {{"begin 644 a", "#86)C"}, "Unexpected end of file"},
      {{"begin 644 a", "#86)C", "END--cut here--cut here----"}, "END not expected"},
      {{"BEGIN--cut here--cut here----", "begin 644 a", "#86)C", "END--cut here--cut here----"},
       "Unexpected end of file"},
      {{"begin 644 a", "#86)C", "`", "end"}, ""},
  };
  for (const auto& c : cases) {
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), {c.lines}, d), c.error) << c.lines.back();
  }
}

// 37 bytes whose encoding starts "END" are data, not a mark.
TEST(UuDecoderFiles, DataLineThatLooksLikeAnEndMark) {
  // The length character "E" is 69 - 32 = 37, which is why 35 random bytes follow the two fixed
  // ones. Those two settle the next two characters whatever the random bytes are.
  std::string data = "\xba\x40" + RandomBytes(35, 9);  // "N" = 46, "D" = 36: 101110 100100 ...
  std::string line = EncodeDataLine(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  ASSERT_EQ(line.substr(0, 3), "END");
  // 37 bytes take 13 groups of four characters, 52 in all, plus the length character.
  ASSERT_EQ(line.size(), 53u);
  TempDir dir;
  UuDecoder d;
  EXPECT_EQ(Decode(dir.path(), {{"begin 644 e.bin", line, "`", "end"}}, d), "");
  EXPECT_EQ(ReadFileBytes(dir / "e.bin"), data);
}

TEST(UuDecoderFiles, HostileLinesDoNotCrash) {
  TempDir dir;
  UuDecoder d;
  // The line with zero bytes is built with an explicit length of 11, since a plain literal would
  // end at its first zero. The two long lines are 1 MiB each, far beyond the 61 characters that
  // "M" calls for.
  std::vector<std::string> lines = {"begin 644 junk", std::string(1 << 20, 'M'),
                                    std::string("M\0\0\0\0\0\0\0\0\0\0", 11), std::string(1 << 20, '\0'),
                                    "\xff\xfe", "`", "end"};
  // None of them is as long as its length character says: the first is
  // text, the rest skipped, so the end line is never reached.
  EXPECT_EQ(Decode(dir.path(), {lines}, d), "Unexpected end of file");
  // The begin line was accepted, but no byte of the lines after it may reach the file.
  EXPECT_EQ(ReadFileBytes(dir / "junk").size(), 0u);
}

TEST(UuDecoderFiles, FullDiskIsAWriteError) {
  TempDir dir;
  // The encoding is made before the limit is lowered, so that the limit applies to the decoder's
  // own writing.
  auto lines = SharutilsEncode(dir, RandomBytes(200000, 2), "big.bin");
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Crossing the file size limit raises this signal, which by default ends the process. When it is
  // ignored, the write fails with an error that the decoder can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, to a quarter of the 200000 bytes, so it can be raised again
  // without privileges.
  small.rlim_cur = 50000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  UuDecoder d;
  std::string error = Decode(dir.path(), {lines}, d);
  // Limit and signal handler belong to the whole process, so both are put back before the result
  // is checked; later tests would inherit them.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, "I/O error on write");
}

TEST(UuDecoderFiles, SharutilsEncodingAcrossArticles) {
  TempDir dir;
  std::string data = RandomBytes(100000, 3);
  auto lines = SharutilsEncode(dir, data, "photo.jpg");
  // 100000 bytes at 45 a line make 2223 data lines, and the begin, zero-length and end lines are
  // added to that. The cuts below need well over 1600 lines.
  ASSERT_GT(lines.size(), 2000u);
  // Whole, in one item.
  {
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), {lines}, d), "");
    EXPECT_EQ(ReadFileBytes(dir / "photo.jpg"), data);
  }
  // Three articles with cut-here marks, texts and signatures between.
  std::vector<std::vector<std::string>> parts;
  // Each pair of neighbours bounds one part. The begin line is thus only in the first part and the
  // end line only in the last, and the decoder must keep its state from item to item.
  std::size_t cuts[] = {0, 800, 1600, lines.size()};
  for (int p = 0; p < 3; ++p) {
    std::vector<std::string> body = {"Here is part " + std::to_string(p + 1) + ".", "",
                                     "BEGIN--cut here--cut here----"};
    body.insert(body.end(), lines.begin() + static_cast<long>(cuts[p]), lines.begin() + static_cast<long>(cuts[p + 1]));
    body.insert(body.end(), {"END--cut here--cut here----", "-- ", "Poster, somewhere"});
    parts.push_back(Article("part" + std::to_string(p + 1), body));
  }
  {
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), parts, d), "");
    EXPECT_EQ(ReadFileBytes(dir / "photo.jpg"), data);
  }
  // Listed as part 2, 1, 3 (and nothing in the subjects to sort by): the
  // data before the begin line shows the file cannot be whole.
  {
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), {parts[1], parts[0], parts[2]}, d),
              "data before \"begin\" line - a part out of order or missing");
  }
  // Without marks: data ended by a signature, the next article's header
  // skipped up to its first line without lower-case letters.
  {
    std::vector<std::vector<std::string>> plain;
    for (int p = 0; p < 3; ++p) {
      std::vector<std::string> body(lines.begin() + static_cast<long>(cuts[p]),
                                    lines.begin() + static_cast<long>(cuts[p + 1]));
      // "-" would announce 13 bytes, a line of 21 characters. With only two characters this is
      // taken as text, which ends the data of the part.
      body.insert(body.end(), {"--", "Poster"});
      plain.push_back(Article("plain" + std::to_string(p + 1), body));
    }
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), plain, d), "");
    EXPECT_EQ(ReadFileBytes(dir / "photo.jpg"), data);
  }
}

// Encoded lines cut into `count` parts, each ended by a "-- " signature.
std::vector<std::vector<std::string>> SignedParts(const std::vector<std::string>& lines, int count) {
  std::vector<std::vector<std::string>> parts;
  for (int p = 0; p < count; ++p) {
    // Multiplying before dividing makes the end of one part the start of the next, with no
    // remainder lost: 2226 lines in 3 parts are cut at 0, 742, 1484 and 2226.
    std::size_t from = lines.size() * static_cast<std::size_t>(p) / count;
    std::size_t to = lines.size() * static_cast<std::size_t>(p + 1) / count;
    std::vector<std::string> body(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(to));
    body.insert(body.end(), {"-- ", "Poster <p@example.com>"});
    parts.push_back(Article("part" + std::to_string(p + 1), body));
  }
  return parts;
}

TEST(UuDecoderFiles, UuenviewPartsAndSignatures) {
  TempDir dir;
  const std::string data = RandomBytes(100000, 11);
  auto raw = UuenviewParts(dir, data, "blob.bin", 1000);
  ASSERT_EQ(raw.size(), 3u);
  // The errors expected below depend on this frame line, from which the decoder learns the part
  // number and the total.
  ASSERT_EQ(raw[1][2].substr(0, 18), "_=_ Part 002 of 00");
  std::vector<std::vector<std::string>> parts;
  for (std::size_t p = 0; p < raw.size(); ++p) parts.push_back(Article("uuenview" + std::to_string(p + 1), raw[p]));
  // The decoder expects the parts in ascending order. A number ahead of the expected one means
  // that the expected part is missing: 1 then 3 reports part 2. A number already passed is out of
  // order, as the second copy of part 2 is when part 3 is due. A missing last part shows only at
  // the end.
  struct Case {
    std::vector<int> order;
    const char* error;
  } cases[] = {
      {{0, 1, 2}, ""},
      {{1, 0, 2}, "part 1 of 3 missing"},
      {{0, 2, 1}, "part 2 of 3 missing"},
      {{0, 2}, "part 2 of 3 missing"},
      {{0, 1}, "part 3 of 3 missing"},
      {{0, 1, 1, 2}, "part 2 of 3 out of order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.order));
    std::vector<std::vector<std::string>> items;
    for (int i : c.order) items.push_back(parts[static_cast<std::size_t>(i)]);
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), items, d), c.error);
    if (!*c.error) {
      EXPECT_EQ(ReadFileBytes(dir / "blob.bin"), data);
    }
  }

  // A "-- " signature right after the data of each part is text, not 13
  // bytes of data.
  auto lines = SharutilsEncode(dir, data, "signed.bin");
  UuDecoder d;
  EXPECT_EQ(Decode(dir.path(), SignedParts(lines, 3), d), "");
  EXPECT_EQ(ReadFileBytes(dir / "signed.bin"), data);
}

// Lines by the length rule: data only when as long as the length character
// says (two more or three fewer allowed), otherwise text.
TEST(DataLines, LengthRule) {
  // The expected length is one character plus four for each started group of three bytes. "#"
  // calls for 5, so 3 to 7 characters... are within the rule and 2 is too few; "M" calls for 61,
  // so 58 to 63 pass and 51 does not. "T" announces 52 bytes and thus 73 characters, which makes
  // the capital title text.
  struct Case {
    std::string line;
    bool data;
  } cases[] = {
      {"`", true},
      {"#0V%T", true},                  // 3 bytes, one group
      {"#0V%TXX", true},                // two characters more
      {"#0V%TXXX", false},              // three more
      {"#0V", true},                    // two short: trailing blanks dropped
      {"#", false},                     // four short
      {"M" + std::string(60, '!'), true},
      {"M" + std::string(50, '!'), false},
      {"-- ", false},                   // a signature: 13 bytes announced
      {"_=_ ", false},                  // uuenview's frame
      {"TITLE IN CAPITALS", false},
      {"", false},
      {std::string("#0V\x01T"), false}, // a control character
      {"#0v%t", false},                 // above the grave accent
  };
  for (const Case& c : cases) EXPECT_EQ(IsUuDataLine(c.line), c.data) << c.line;
}

TEST(ExtractOrdering, SubjectPartNumbers) {
  // Part 0 is accepted as the description of a set, while a part above the total or a total of 0
  // is not a part number. Brackets must be closed, but the "part N of M" form needs none.
  struct Case {
    const char* subject;
    bool found;
    int part, total;
  } cases[] = {
      {"photo.jpg (01/03)", true, 1, 3},
      {"photo.jpg [2/3]", true, 2, 3},
      {"photo.jpg - Part 3 of 3", true, 3, 3},
      {"photo.jpg - part 3 of 3]", true, 3, 3},
      {"( 2 / 10 ) spaced", true, 2, 10},
      {"\"file (1/2).jpg\" yEnc (05/07)", true, 5, 7},  // the name's brackets are quoted
      {"Re: set (1/4) and (2/4)", true, 2, 4},          // the last one counts
      {"description (0/3)", true, 0, 3},
      {"no number here", false, 0, 0},
      {"(4/3) more parts than the total", false, 0, 0},
      {"(1/0)", false, 0, 0},
      {"departed 1 of 3", false, 0, 0},                 // "part" inside a word
      {"(1/3", false, 0, 0},
      {"\"quoted (1/3)\"", false, 0, 0},
      {"(1234567/9999999)", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    int part = -1, total = -1;
    EXPECT_EQ(SubjectPartNumber(c.subject, part, total), c.found);
    // The two outputs are checked only after a match; without one nothing is required of them.
    if (c.found) {
      EXPECT_EQ(part, c.part);
      EXPECT_EQ(total, c.total);
    }
  }
  // The order holds list positions, not part numbers: subjects numbered 3, none, 1, 2 give 1, 2,
  // 3, 0. A repeated part keeps its first copy and drops the later one, so the order can be
  // shorter than the list. A missing value of 0 means no gap, and a total of 0 means no numbered
  // subjects.
  struct Order {
    std::vector<std::string> subjects;
    std::vector<int> order;
    int missing, total;
  } orders[] = {
      {{"f (2/3)", "f (1/3)", "f (3/3)"}, {1, 0, 2}, 0, 3},
      {{"f (1/3)", "f (3/3)", "f (2/3)"}, {0, 2, 1}, 0, 3},
      {{"f (3/3)", "text", "f (1/3)", "f (2/3)"}, {1, 2, 3, 0}, 0, 3},  // unnumbered first
      {{"f (1/3)", "f (3/3)"}, {0, 1}, 2, 3},
      {{"f (2/3)", "f (3/3)"}, {0, 1}, 1, 3},
      {{"f (1/3)", "f (2/3)"}, {0, 1}, 3, 3},
      {{"f (2/2)", "f (1/2)", "f repost (2/2)"}, {1, 0}, 0, 2},      // the same part twice
      {{"f (0/2)", "f (2/2)", "f (1/2)"}, {0, 2, 1}, 0, 2},
      {{"a", "b"}, {0, 1}, 0, 0},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(testing::PrintToString(o.subjects));
    // Starting from -1 shows that the call really writes the zeros expected in some cases.
    int missing = -1, total = -1;
    EXPECT_EQ(ExtractOrder(o.subjects, missing, total), o.order);
    EXPECT_EQ(missing, o.missing);
    EXPECT_EQ(total, o.total);
  }
}

// The encoder and the layout read back through the decoder, with the dot
// stuffing undone as a loader does.
TEST(UuDecoderFiles, ReadsTheAttachmentLayoutBack) {
  TempDir dir;
  std::string data = RandomBytes(100000 + 14, 4);
  WriteFileBytes(dir / "orig.bin", data);
  struct Sink : MessageSink {
    // Starts with one empty item because SendLine appends to the last one. Each EndMessage opens
    // another, so an empty item remains after the last part, and the decoder must accept it.
    std::vector<std::vector<std::string>> items{{}};
    bool SendLine(std::string_view l) override {
      std::string line(l);
      // A line of 14 bytes starts with ".", since 14 + 32 = 46, and travels with that dot doubled.
      // Left in place, the extra dot would shift all the characters after the length by one.
      if (line.rfind("..", 0) == 0) line.erase(0, 1);
      items.back().push_back(line);
      return true;
    }
    bool EndMessage() override {
      items.emplace_back();
      return true;
    }
    bool StartPart(int, int, std::string_view s, int) override {
      // This replaces the current item, which is still empty right after EndMessage, with a short
      // header for the new part.
      items.back() = {"Subject: " + std::string(s), ""};
      return true;
    }
  } sink;
  std::string error;
  ASSERT_TRUE(SendAttachment(dir / "orig.bin", 20, AttachmentStyle::News, "Files", sink, error));
  // A separate directory keeps the result from overwriting the original, which has the same name.
  TempDir out;
  UuDecoder d;
  EXPECT_EQ(Decode(out.path(), sink.items, d), "");
  EXPECT_EQ(ReadFileBytes(out / "orig.bin"), data);
}

// The longest names this file system allows still come back whole enough:
// the begin line stays one display line, so the data after it is read.
TEST(UuDecoderFiles, LongAttachmentNamesSurviveTheDisplayLines) {
  TempDir dir;
  std::string data = RandomBytes(500, 8);
  const std::string accented = "\xc3\xa9";  // two bytes
  // The names are 255 and 250 bytes long; the second has a two-byte character near its end, where
  // cutting by bytes could split it.
  for (const std::string& name : {std::string(251, 'n') + ".bin", std::string(244, 'n') + accented + ".bin"}) {
    SCOPED_TRACE(name.size());
    WriteFileBytes(dir / name, data);
    UuEncoder e;
    ASSERT_TRUE(e.OpenAttachment(dir / name));
    ArticleText item;
    for (std::string line; e.NextEncodedLine(line);) AddBodyLines(item, line, false);
    // Equal counts prove that no encoded line was wrapped. A wrapped begin line would lose the end
    // of its name and put a stray line before the data.
    ASSERT_EQ(item.textLines.Count(), static_cast<std::size_t>(e.EncodedLineCount()));
    TempDir out;
    UuDecoder d;
    std::vector<std::string> lines(item.textLines.begin(), item.textLines.end());
    EXPECT_EQ(Decode(out.path(), {lines}, d), "");
    EXPECT_EQ(d.OutputName(), e.ShortName());
    EXPECT_EQ(ReadFileBytes(out / e.ShortName()), data);
  }
  // The name has 247 bytes, and its short form stops before the accented character instead of
  // keeping half of it.
  EXPECT_EQ(AttachmentShortName(std::string(244, 'n') + "\xc3\xa9x"), std::string(244, 'n'));
}

class FakeSource : public ExtractItemSource {
 public:
  std::vector<ArticleText> items;
  std::vector<std::string> subjects;  // none: no part numbers
  // List positions for which LoadItem returns null, to imitate an article that cannot be fetched.
  std::vector<int> unloadable;
  std::vector<std::string> captions;
  int cancelAt = -1;
  int loads = 0;
  int ItemCount() override { return static_cast<int>(items.size()); }
  std::string ItemSubject(int i) override {
    return static_cast<std::size_t>(i) < subjects.size() ? subjects[static_cast<std::size_t>(i)] : "";
  }
  const ArticleText* LoadItem(int i) override {
    // Counted before the lookup, so failed loads count too.
    ++loads;
    if (std::find(unloadable.begin(), unloadable.end(), i) != unloadable.end()) return nullptr;
    // The pointer leads into the items vector, so the vector must not change while the caller
    // still reads the text.
    return &items[static_cast<std::size_t>(i)];
  }
  void SetCaption(std::string_view c) override { captions.emplace_back(c); }
  // Compares with the number of the latest load, counted from 0, and not with a list position; the
  // two differ when the parts are reordered. With cancelAt 0 this is true after the first load.
  bool Cancelled() override { return loads - 1 == cancelAt; }
};

struct FakeOpener : FileOpener {
  std::vector<std::string> opened;
  bool OpenWithDesktop(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
};

// Lines go in through AddLine, so the collection limit applies and a long input can set the
// overflow flag.
ArticleText TextOf(const std::vector<std::string>& lines) {
  ArticleText t;
  for (const auto& l : lines) t.AddLine(l);
  return t;
}

TEST(ExtractCommand, FeedsItemsAndOpensOnlySafeResults) {
  TempDir dir;
  std::string data = RandomBytes(3000, 5);
  auto lines = SharutilsEncode(dir, data, "x");
  TempDir target;
  struct Case {
    const char* name;
    std::string content;
    bool opens;
  } cases[] = {
      // Documents by their bytes, under a name of their kind.
      {"photo.gif", "GIF89a\x01\x00\x01\x00" + data, true},
      {"notes.txt", "hello world\n", true},
      {"paper.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", true},
      // Anything else stays closed, whatever the name says.
      {"photo2.gif", data, false},
      {"run.sh", "echo hi\n", false},
      {"app.desktop", "[Desktop Entry]\nExec=sh -c id\n", false},
      {"setup.EXE", "MZ" + data, false},
      {"noextension", "hello world\n", false},
      {"script.txt", "#!/bin/sh\necho hi\n", false},
      {"prog.dat", std::string("\x7f" "ELF\x02\x01", 6) + data, false},
      {"fake.jpg", std::string("\x7f" "ELF\x02\x01", 6) + data, false},
      {"notes.gif", "hello world\n", false},
      {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "plain.in", c.content);
    std::string cmd = "uuencode '" + (dir / "plain.in") + "' '" + c.name + "' > '" + (dir / "sh.uu") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto encoded = SplitLines(ReadFileBytes(dir / "sh.uu"));
    FakeSource source;
    source.items = {TextOf(Article("a", {"text"})), TextOf(Article("b", encoded))};
    FakeOpener opener;
    ExtractResult r = ExtractItems(target.path(), source, &opener);
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(ReadFileBytes(target / c.name), c.content);
    EXPECT_EQ(opener.opened.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(r.refusedToOpen, !c.opens);
    EXPECT_EQ(source.captions, (std::vector<std::string>{"Extracting article 1 of 2", "Extracting article 2 of 2"}));
  }
}

TEST(ExtractCommand, DirectoryMissingCancelAndDecodingErrors) {
  TempDir dir;
  FakeSource source;
  source.items = {TextOf({"nothing here"})};
  EXPECT_EQ(ExtractItems(dir / "nope", source, nullptr).message, "Directory does not exist");
  // An empty directory name is refused like a missing one and does not stand for the current
  // directory.
  EXPECT_EQ(ExtractItems("", source, nullptr).message, "Directory does not exist");
  ExtractResult r = ExtractItems(dir.path(), source, nullptr);
  EXPECT_FALSE(r.done);
  // The command puts its own prefix before the text that the decoder reports.
  EXPECT_EQ(r.message, "Decoding error - unable to decode");

  auto lines = SharutilsEncode(dir, RandomBytes(500, 6), "c.bin");
  FakeSource cancelled;
  cancelled.items = {TextOf(lines)};
  cancelled.cancelAt = 0;  // Cancel pressed while the first item loaded: nothing is fed
  EXPECT_EQ(ExtractItems(dir.path(), cancelled, nullptr).message, "Decoding error - unable to decode");
}

// The parts in scrambled list order come out whole when their subjects
// number them; a part missing or not loaded is an error, never a success,
// and nothing is handed to the desktop.
TEST(ExtractCommand, PartsOrderedBySubjectAndIncompleteResultsRefused) {
  TempDir dir;
  const std::string data = JpegBytes(100000, 12);
  auto parts = SignedParts(SharutilsEncode(dir, data, "set.jpg"), 3);
  const std::vector<std::string> subjects = {"set.jpg (1/3)", "set.jpg [2/3]", "set.jpg - part 3 of 3"};
  struct Case {
    std::vector<int> listed;
    std::vector<int> unloadable;  // list positions
    const char* message;
  } cases[] = {
      {{1, 0, 2}, {}, ""},
      {{0, 2, 1}, {}, ""},
      {{2, 1, 0}, {}, ""},
      {{0, 2}, {}, "Decoding error - part 2 of 3 missing"},
      {{2, 0, 1}, {2}, "Decoding error - part 2 of 3 could not be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.listed));
    TempDir out;
    FakeSource source;
    for (int p : c.listed) {
      source.items.push_back(TextOf(parts[static_cast<std::size_t>(p)]));
      source.subjects.push_back(subjects[static_cast<std::size_t>(p)]);
    }
    source.unloadable = c.unloadable;
    FakeOpener opener;
    ExtractResult r = ExtractItems(out.path(), source, &opener);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.done, !*c.message);
    EXPECT_EQ(opener.opened.size(), *c.message ? 0u : 1u);
    if (*c.message) continue;
    EXPECT_EQ(ReadFileBytes(out / "set.jpg"), data);
    EXPECT_EQ(source.captions.back(), "Extracting article 3 of 3");
  }
  // A missing part is known from the subjects: nothing is loaded.
  FakeSource two;
  two.items = {TextOf(parts[0]), TextOf(parts[2])};
  two.subjects = {subjects[0], subjects[2]};
  ExtractItems(dir.path(), two, nullptr);
  EXPECT_EQ(two.loads, 0);

  // An item whose display lines were cut (the loader leaves `overflow` set
  // when a line could not be kept) is not whole.
  auto big = SharutilsEncode(dir, RandomBytes(45 * 400, 13), "big.bin");
  big.resize(big.size() - 100);
  FakeSource cut;
  cut.items = {TextOf(big)};
  cut.items[0].textLines.overflow = true;
  FakeOpener opener;
  ExtractResult r = ExtractItems(dir.path(), cut, &opener);
  EXPECT_EQ(r.message, "Decoding error - article 1 of 1 not read whole");
  EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
