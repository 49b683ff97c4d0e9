// Extract beyond uuencode: yEnc made by uuenview (parts in any order across
// items, CRC and size checks, hostile names) and the attachments of MIME
// items (base64, quoted-printable, x-uuencode, uuencode inside a text part).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "text/articletext.h"
#include "support/testsupport.h"
#include "text/uudecode.h"
#include "text/ydecode.h"
#include "text/displaylines.h"

namespace {

// The files uuenview -y writes for `data` named `name` ("NAME.001", ...),
// each as one item's text; 200 lines a part (its least).
std::vector<std::string> Uuenview(const TempDir& dir, const std::string& data, const std::string& name) {
  WriteFileBytes(dir / name, data);
  std::string cmd = "cd '" + dir.path() + "' && uuenview -y -200 -od '" + dir.path() + "' '" + name +
                    "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string base = name.substr(0, name.rfind('.'));
  std::vector<std::string> parts;
  for (int n = 1; n < 100; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", n);
    struct stat st {};
    if (::stat((dir / (base + suffix)).c_str(), &st) != 0) break;
    parts.push_back(ReadFileBytes(dir / (base + suffix)));
  }
  return parts;
}

using Items = ItemList;
using Opener = RecordingOpener;

// A plain article holding a yEnc part, as the loaders keep it: the display
// lines, and the lines from "=ybegin" on in `raw`.
ArticleText YencItem(const std::string& part) {
  ArticleText t;
  t.AddLine("Subject: a posting");
  t.AddLine("");
  t.AddLine("some text before");
  t.raw = part;
  return t;
}

// A MIME item as the loaders make it: decoded display lines, whole raw text.
ArticleText MimeItem(const std::string& message) {
  ArticleText t;
  t.mime = true;
  t.raw = message;
  AddMimeBodyLines(t, false, kWrapColumn, false);
  return t;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(YencExtract, PartsInAnyOrderAcrossItems) {
  TempDir src, out;
  std::string data = JpegBytes(70000, 11);
  std::vector<std::string> parts = Uuenview(src, data, "picture.jpg");
  ASSERT_EQ(parts.size(), 3u);
  Items source;
  source.items = {YencItem(parts[2]), MimeItem("MIME-Version: 1.0\n\nno file here\n"), YencItem(parts[0]),
                  YencItem(parts[1])};
  Opener opener;
  ExtractResult r = ExtractItems(out.path(), source, &opener);
  ASSERT_TRUE(r.done) << r.message;
  EXPECT_EQ(ReadFileBytes(out / "picture.jpg"), data);
  EXPECT_EQ(opener.opened, std::vector<std::string>{out / "picture.jpg"});
  // The last part waited in an unnamed spill file: nothing else is left.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + out.path() + "')\" = picture.jpg").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat((out / "picture.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A single-part file from the same tool, with CR LF line ends.
  std::string small = RandomBytes(3000, 12);
  std::vector<std::string> one = Uuenview(src, small, "small.bin");
  ASSERT_EQ(one.size(), 1u);
  std::string crlf;
  for (char c : one[0]) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Items single;
  single.items = {YencItem(crlf)};
  r = ExtractItems(out.path(), single, nullptr);
  ASSERT_TRUE(r.done) << r.message;
  EXPECT_EQ(ReadFileBytes(out / "small.bin"), small);
}

TEST(YencExtract, DamagedPartsAndHostileNames) {
  TempDir src;
  std::string data = RandomBytes(70000, 13);
  std::vector<std::string> p = Uuenview(src, data, "f.bin");
  ASSERT_EQ(p.size(), 3u);
  // A changed byte in the middle of part 2's data.
  std::string flipped = p[1];
  std::size_t mid = flipped.find('\n', flipped.size() / 2) + 1;
  flipped[mid] = flipped[mid] == 'a' ? 'b' : 'a';
  struct Case {
    const char* what;
    std::vector<std::string> items;
    std::string message;
  } cases[] = {
      {"wrong crc", {p[0], flipped, p[2]}, "Decoding error - yEnc CRC error in part 2"},
      {"wrong size", {p[0], Replace(p[1], "=yend size=25600", "=yend size=25599"), p[2]},
       "Decoding error - yEnc size error in part 2"},
      {"part past the file", {Replace(p[0], "end=25600", "end=99999999"), p[1], p[2]},
       "Decoding error - yEnc size error in part 1"},
      {"offset past the file", {p[0], p[1], Replace(p[2], "begin=51201", "begin=1000000000001")},
       "Decoding error - yEnc size error in part 3"},
      {"part missing", {p[0], p[2]}, "Decoding error - yEnc part missing"},
      {"no end line", {p[0].substr(0, p[0].find("=yend")), p[1], p[2]},
       "Decoding error - missing =yend line in part 1"},
      {"whole-file crc", {p[0], p[1], Replace(p[2], p[2].substr(p[2].rfind(" crc32="), 15), " crc32=00000000")},
       "Decoding error - yEnc CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    Items source;
    for (const std::string& item : c.items) source.items.push_back(YencItem(item));
    ExtractResult r = ExtractItems(out.path(), source, nullptr);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.message, c.message);
  }
  // Names with path separators land in the chosen directory by their last
  // component; one that is nothing but separators is refused.
  for (const char* name : {"../../escape.bin", "/etc/passwd.bin", "C:\\dos\\win.bin"}) {
    SCOPED_TRACE(name);
    TempDir root;
    ASSERT_EQ(::mkdir((root / "out").c_str(), 0700), 0);
    std::string single = Uuenview(src, "hello", "h.bin")[0];
    Items source;
    source.items = {YencItem(Replace(single, "name=h.bin", std::string("name=") + name))};
    ExtractResult r = ExtractItems(root / "out", source, nullptr);
    ASSERT_TRUE(r.done) << r.message;
    std::string last = name;
    last = last.substr(last.find_last_of("/\\") + 1);
    EXPECT_EQ(r.outputPath, root / ("out/" + last));
    EXPECT_EQ(ReadFileBytes(r.outputPath), "hello");
  }
  TempDir out;
  Items refused;
  refused.items = {YencItem("=ybegin line=128 size=1 name=../\n=yend size=1\n")};
  EXPECT_EQ(ExtractItems(out.path(), refused, nullptr).message, "Decoding error - I/O error on create");
}

// A forged size and offset within it: the part waits for the parts before
// it, which never come, and the file never gets the terabyte hole.
TEST(YencExtract, FarOffsetMakesNoHole) {
  TempDir out;
  Items source;
  std::string data(100, static_cast<char>('x' + 42));
  source.items = {YencItem("=ybegin part=2 total=2 line=128 size=1000000000100 name=big.bin\n"
                           "=ypart begin=1000000000001 end=1000000000100\n" + data + "\n=yend size=100 part=2\n")};
  ExtractResult r = ExtractItems(out.path(), source, nullptr);
  EXPECT_EQ(r.message, "Decoding error - yEnc part 1 missing");
  struct stat st {};
  ASSERT_EQ(::stat((out / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(std::system(("test \"$(ls -A '" + out.path() + "')\" = big.bin").c_str()), 0);
}

TEST(MimeExtract, AttachmentsOfEveryEncodingStayInTheDirectory) {
  TempDir src;
  std::string bytes = RandomBytes(2000, 14);
  bytes.replace(0, 6, "GIF89a");  // a picture by its start, opened as inner.gif
  WriteFileBytes(src / "in.bin", bytes);
  ASSERT_EQ(std::system(("uuencode '" + (src / "in.bin") + "' inner.gif > '" + (src / "in.uu") + "'").c_str()), 0);
  std::string uu = ReadFileBytes(src / "in.uu");
  ASSERT_EQ(std::system(("base64 '" + (src / "in.bin") + "' > '" + (src / "in.b64") + "'").c_str()), 0);
  std::string b64 = ReadFileBytes(src / "in.b64");
  std::string message =
      "MIME-Version: 1.0\nSubject: files\nContent-Type: multipart/mixed; boundary=B\n\n"
      "--B\nContent-Type: text/plain\n\nhere they come\n"
      "--B\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"../../up.bin\"\n"
      "Content-Transfer-Encoding: base64\n\n" + b64 +
      "--B\nContent-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment\n"
      "Content-Transfer-Encoding: quoted-printable\n\nK=C3=B6ln =3D city=\n!\n"
      "--B\nContent-Type: application/octet-stream; name=\"packed.dat\"\nContent-Transfer-Encoding: x-uuencode\n\n" +
      uu +
      "--B\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nAAEC\n"
      "--B\nContent-Type: image/png; name=up.bin\nContent-Transfer-Encoding: base64\n\nAAED\n"
      "--B\nContent-Type: text/plain\n\n" + uu + "--B--\n";
  TempDir out;
  Items source;
  source.items = {MimeItem(message)};
  Opener opener;
  ExtractResult r = ExtractItems(out.path(), source, &opener);
  ASSERT_TRUE(r.done) << r.message;
  // The uuencoded text of the last part first, then the attachments in order.
  EXPECT_EQ(r.outputPaths, (std::vector<std::string>{out / "inner.gif", out / "up.bin", out / "notes.txt",
                                                     out / "packed.dat", out / "attachment1", out / "up-2.bin"}));
  EXPECT_EQ(ReadFileBytes(out / "inner.gif"), bytes);
  EXPECT_EQ(ReadFileBytes(out / "up.bin"), bytes);
  EXPECT_EQ(ReadFileBytes(out / "notes.txt"), "K\xc3\xb6ln = city!");
  EXPECT_EQ(ReadFileBytes(out / "packed.dat"), bytes);
  EXPECT_EQ(ReadFileBytes(out / "attachment1"), std::string("\0\1\2", 3));
  EXPECT_EQ(ReadFileBytes(out / "up-2.bin"), std::string("\0\1\3", 3));
  EXPECT_EQ(opener.opened, std::vector<std::string>{out / "inner.gif"});

  // A MIME message without attachments or encoded text: nothing to decode.
  Items plain;
  plain.items = {MimeItem("MIME-Version: 1.0\n\njust text\n")};
  EXPECT_EQ(ExtractItems(out.path(), plain, nullptr).message, "Decoding error - unable to decode");
  // A name taken by a directory is numbered; a file that cannot be created
  // (a directory that cannot be written) is reported.
  ASSERT_EQ(::mkdir((out / "taken.bin").c_str(), 0700), 0);
  Items taken;
  taken.items = {MimeItem("MIME-Version: 1.0\nContent-Type: application/octet-stream; name=taken.bin\n"
                          "Content-Transfer-Encoding: base64\n\nAAEC\n")};
  ExtractResult numbered = ExtractItems(out.path(), taken, nullptr);
  ASSERT_TRUE(numbered.done) << numbered.message;
  EXPECT_EQ(numbered.outputPaths, std::vector<std::string>{out / "taken-2.bin"});
  ASSERT_EQ(::mkdir((out / "full").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((out / "full/taken.bin").c_str(), 0700), 0);
  for (int n = 2; n <= 9999; ++n)
    ASSERT_EQ(::mkdir((out / ("full/taken-" + std::to_string(n) + ".bin")).c_str(), 0700), 0);
  EXPECT_EQ(ExtractItems(out / "full", taken, nullptr).message, "Decoding error - I/O error on create");
}
