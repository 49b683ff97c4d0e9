#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "news/articletext.h"
#include "tests/support/testsupport.h"
#include "text/uudecode.h"
#include "text/uuencode.h"
#include "views/displaylines.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The lines of sharutils uuencode for `data`, named `name`.
std::vector<std::string> SharutilsEncode(const TempDir& dir, const std::string& data, const std::string& name) {
  WriteFileBytes(dir / "plain.in", data);
  std::string cmd = "uuencode '" + (dir / "plain.in") + "' '" + name + "' > '" + (dir / "sh.uu") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return SplitLines(ReadFileBytes(dir / "sh.uu"));
}

// Feeds items in order as the Extract command does and finishes.
std::string Decode(const std::string& directory, const std::vector<std::vector<std::string>>& items,
                   UuDecoder& d) {
  d.Start(directory);
  for (const auto& item : items) {
    for (const auto& line : item) {
      if (d.Failed()) break;
      d.FeedLine(line);
    }
    d.EndOfItem();
  }
  d.Finish();
  return d.Error();
}

std::vector<std::string> Article(const std::string& subject, std::vector<std::string> body) {
  std::vector<std::string> lines = {"From: poster@example.com", "Subject: " + subject,
                                    "Message-ID: <" + subject + "@example.com>", ""};
  lines.insert(lines.end(), body.begin(), body.end());
  return lines;
}

TEST(DataLines, LengthsAndPadding) {
  unsigned char out[66];
  EXPECT_EQ(DecodeDataLine("`", out), 0u);
  EXPECT_EQ(DecodeDataLine(" ", out), 0u);
  EXPECT_EQ(DecodeDataLine("", out), 0u);
  ASSERT_EQ(DecodeDataLine("#0V%T", out), 3u);  // "Cat"
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Cat");
  // Shorter than announced: padded with zero bits; longer: the rest ignored.
  ASSERT_EQ(DecodeDataLine("#0V", out), 3u);
  EXPECT_EQ(out[0], 'C');
  EXPECT_EQ(out[2], 0);
  ASSERT_EQ(DecodeDataLine("#0V%TXXXXXXXX", out), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Cat");
}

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

  // An existing executable of that name is replaced and loses its x bits.
  WriteFileBytes(dir / "tool", "old");
  chmod((dir / "tool").c_str(), 0755);
  lines[0] = "begin 644 tool";
  EXPECT_EQ(Decode(dir.path(), {lines}, d), "");
  ASSERT_EQ(stat((dir / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  // A planted symbolic link is not followed.
  TempDir other;
  WriteFileBytes(other / "target", "keep");
  ASSERT_EQ(symlink((other / "target").c_str(), (dir / "link").c_str()), 0);
  lines[0] = "begin 644 link";
  EXPECT_EQ(Decode(dir.path(), {lines}, d), "I/O error on create");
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
  std::string data = "\xba\x40" + RandomBytes(35, 9);  // "N" = 46, "D" = 36: 101110 100100 ...
  std::string line = EncodeDataLine(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  ASSERT_EQ(line.substr(0, 3), "END");
  ASSERT_EQ(line.size(), 53u);
  TempDir dir;
  UuDecoder d;
  EXPECT_EQ(Decode(dir.path(), {{"begin 644 e.bin", line, "`", "end"}}, d), "");
  EXPECT_EQ(ReadFileBytes(dir / "e.bin"), data);
}

TEST(UuDecoderFiles, HostileLinesDoNotCrash) {
  TempDir dir;
  UuDecoder d;
  std::vector<std::string> lines = {"begin 644 junk", std::string(1 << 20, 'M'),
                                    std::string("M\0\0\0\0\0\0\0\0\0\0", 11), std::string(1 << 20, '\0'),
                                    "\xff\xfe", "`", "end"};
  // 45 bytes from the 1 MB line, 45 from the short NUL line (padded), 32
  // from the 1 MB NUL line (NUL counts as 32); the bytes above 127 switch
  // to skipping, so the end line is never reached.
  EXPECT_EQ(Decode(dir.path(), {lines}, d), "Unexpected end of file");
  EXPECT_EQ(ReadFileBytes(dir / "junk").size(), 122u);
}

TEST(UuDecoderFiles, FullDiskIsAWriteError) {
  TempDir dir;
  auto lines = SharutilsEncode(dir, RandomBytes(200000, 2), "big.bin");
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 50000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  UuDecoder d;
  std::string error = Decode(dir.path(), {lines}, d);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, "I/O error on write");
}

TEST(UuDecoderFiles, SharutilsEncodingAcrossArticles) {
  TempDir dir;
  std::string data = RandomBytes(100000, 3);
  auto lines = SharutilsEncode(dir, data, "photo.jpg");
  ASSERT_GT(lines.size(), 2000u);
  // Whole, in one item.
  {
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), {lines}, d), "");
    EXPECT_EQ(ReadFileBytes(dir / "photo.jpg"), data);
  }
  // Three articles with cut-here marks, texts and signatures between.
  std::vector<std::vector<std::string>> parts;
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
  // Listed as part 2, 1, 3: part 2 comes before any begin line and is
  // ignored; no error, the file lacks its data.
  {
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), {parts[1], parts[0], parts[2]}, d), "");
    std::string got = ReadFileBytes(dir / "photo.jpg");
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(got.substr(0, 1000), data.substr(0, 1000));
  }
  // Without marks: data ended by a signature, the next article's header
  // skipped up to its first line without lower-case letters.
  {
    std::vector<std::vector<std::string>> plain;
    for (int p = 0; p < 3; ++p) {
      std::vector<std::string> body(lines.begin() + static_cast<long>(cuts[p]),
                                    lines.begin() + static_cast<long>(cuts[p + 1]));
      body.insert(body.end(), {"--", "Poster"});
      plain.push_back(Article("plain" + std::to_string(p + 1), body));
    }
    UuDecoder d;
    EXPECT_EQ(Decode(dir.path(), plain, d), "");
    EXPECT_EQ(ReadFileBytes(dir / "photo.jpg"), data);
  }
}

// The encoder and the layout read back through the decoder, with the dot
// stuffing undone as a loader does.
TEST(UuDecoderFiles, ReadsTheAttachmentLayoutBack) {
  TempDir dir;
  std::string data = RandomBytes(100000 + 14, 4);
  WriteFileBytes(dir / "orig.bin", data);
  struct Sink : MessageSink {
    std::vector<std::vector<std::string>> items{{}};
    bool SendLine(std::string_view l) override {
      std::string line(l);
      if (line.rfind("..", 0) == 0) line.erase(0, 1);
      items.back().push_back(line);
      return true;
    }
    bool EndMessage() override {
      items.emplace_back();
      return true;
    }
    bool StartPart(int, int, std::string_view s, int) override {
      items.back() = {"Subject: " + std::string(s), ""};
      return true;
    }
  } sink;
  std::string error;
  ASSERT_TRUE(SendAttachment(dir / "orig.bin", 20, AttachmentStyle::News, "Files", sink, error));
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
  for (const std::string& name : {std::string(251, 'n') + ".bin", std::string(244, 'n') + accented + ".bin"}) {
    SCOPED_TRACE(name.size());
    WriteFileBytes(dir / name, data);
    UuEncoder e;
    ASSERT_TRUE(e.OpenAttachment(dir / name));
    ArticleText item;
    for (std::string line; e.NextEncodedLine(line);) AddBodyLines(item, line, false);
    ASSERT_EQ(item.textLines.Count(), static_cast<std::size_t>(e.EncodedLineCount()));
    TempDir out;
    UuDecoder d;
    std::vector<std::string> lines(item.textLines.begin(), item.textLines.end());
    EXPECT_EQ(Decode(out.path(), {lines}, d), "");
    EXPECT_EQ(d.OutputName(), e.ShortName());
    EXPECT_EQ(ReadFileBytes(out / e.ShortName()), data);
  }
  EXPECT_EQ(AttachmentShortName(std::string(244, 'n') + "\xc3\xa9x"), std::string(244, 'n'));
}

class FakeSource : public ExtractItemSource {
 public:
  std::vector<ArticleText> items;
  std::vector<std::string> captions;
  int cancelAt = -1;
  int loads = 0;
  int ItemCount() override { return static_cast<int>(items.size()); }
  const ArticleText* LoadItem(int i) override {
    ++loads;
    return &items[static_cast<std::size_t>(i)];
  }
  void SetCaption(std::string_view c) override { captions.emplace_back(c); }
  bool Cancelled() override { return loads - 1 == cancelAt; }
};

struct FakeOpener : FileOpener {
  std::vector<std::string> opened;
  bool OpenWithDesktop(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
};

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
      {"photo.gif", data, true},
      {"run.sh", data, false},
      {"app.desktop", data, false},
      {"setup.EXE", data, false},
      {"noextension", data, false},
      {"script.txt", "#!/bin/sh\necho hi\n", false},
      {"prog.dat", std::string("\x7f" "ELF\x02\x01", 6) + data, false},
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
  EXPECT_EQ(ExtractItems("", source, nullptr).message, "Directory does not exist");
  ExtractResult r = ExtractItems(dir.path(), source, nullptr);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.message, "Decoding error - unable to decode");

  auto lines = SharutilsEncode(dir, RandomBytes(500, 6), "c.bin");
  FakeSource cancelled;
  cancelled.items = {TextOf(lines)};
  cancelled.cancelAt = 0;  // Cancel pressed while the first item loaded: nothing is fed
  EXPECT_EQ(ExtractItems(dir.path(), cancelled, nullptr).message, "Decoding error - unable to decode");
}

}  // namespace
