// Extract against names a poster or sender chose to do harm: into a
// directory that holds start-up dot-files, an existing file and a planted
// symbolic link, in every encoding Extract reads (uuencoded begin line, yEnc
// name, MIME filename plain and as RFC 2231, uuenview parts). Nothing there
// may change, no file may start with ".", and the status line says which
// names were changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "text/articletext.h"
#include "support/testsupport.h"
#include "text/extractfile.h"
#include "text/opencheck.h"
#include "text/uudecode.h"
#include "text/displaylines.h"

namespace {

using Items = ItemList;
using Opener = RecordingOpener;

ArticleText PlainItem(const std::string& text) {
  ArticleText t;
  t.AddLine("Subject: a posting");
  t.AddLine("");
  for (const std::string& line : SplitLines(text)) t.AddLine(line);
  return t;
}

// "hi!" uuencoded under `name`.
ArticleText UuItem(const std::string& name) { return PlainItem("begin 644 " + name + "\n#:&DA\n`\nend\n"); }

// "hi!" as a single-part yEnc file named `name`, kept raw as the loaders do.
ArticleText YencItem(const std::string& name) {
  ArticleText t = PlainItem("some text");
  std::string data;
  for (char c : std::string("hi!")) data += static_cast<char>(static_cast<unsigned char>(c) + 42);
  t.raw = "=ybegin line=128 size=3 name=" + name + "\n" + data + "\n=yend size=3\n";
  return t;
}

// A MIME message whose attachments (each "hi!") have these
// Content-Disposition parameters ("filename=\".bashrc\"").
ArticleText MimeItem(const std::vector<std::string>& dispositions) {
  std::string message = "MIME-Version: 1.0\nSubject: files\nContent-Type: multipart/mixed; boundary=B\n\n"
                        "--B\nContent-Type: text/plain\n\nsee the files\n";
  for (const std::string& d : dispositions)
    message += "--B\nContent-Type: application/octet-stream\nContent-Disposition: attachment; " + d +
               "\nContent-Transfer-Encoding: base64\n\naGkh\n";
  message += "--B--\n";
  ArticleText t;
  t.mime = true;
  t.raw = message;
  AddMimeBodyLines(t, false, kWrapColumn, false);
  return t;
}

const std::string kZeroWidth = "\xe2\x80\x8b";   // U+200B
const std::string kRightToLeft = "\xe2\x80\xae";  // U+202E, right-to-left override
const std::string kIsolate = "\xe2\x81\xa6";      // U+2066, left-to-right isolate

// The directory a user extracts into, as the review found it: start-up
// files, a file of the user's and a link planted next to them.
struct HomeLike {
  TempDir dir, elsewhere;
  HomeLike() {
    WriteFileBytes(dir / ".bashrc", "user's bashrc\n");
    WriteFileBytes(dir / ".profile", "user's profile\n");
    WriteFileBytes(dir / "existing.txt", "user's text\n");
    WriteFileBytes(elsewhere / "victim", "victim\n");
    EXPECT_EQ(::symlink((elsewhere / "victim").c_str(), (dir / "planted.txt").c_str()), 0);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFileBytes(dir / ".bashrc"), "user's bashrc\n");
    EXPECT_EQ(ReadFileBytes(dir / ".profile"), "user's profile\n");
    EXPECT_EQ(ReadFileBytes(dir / "existing.txt"), "user's text\n");
    EXPECT_EQ(ReadFileBytes(elsewhere / "victim"), "victim\n");
    struct stat st {};
    EXPECT_EQ(::lstat((dir / "planted.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
};

}  // namespace

TEST(ExtractNames, HostileNamesInEveryEncodingLeaveTheDirectoryAlone) {
  struct Case {
    const char* what;
    ArticleText item;
    std::vector<std::string> written;  // names in the directory
    const char* status;                // after "Extracted ", DIR the directory
    bool opens = false;                // only text under a text name
  } cases[] = {
      {"MIME filename", MimeItem({"filename=\"photo.jpg\"", "filename=\".bashrc\""}), {"photo.jpg", "_.bashrc"},
       "2 files to DIR: photo.jpg, _.bashrc (sent as \".bashrc\")"},
      {"MIME .xsessionrc", MimeItem({"filename=.xsessionrc"}), {"_.xsessionrc"},
       "DIR_.xsessionrc (sent as \".xsessionrc\")"},
      {"RFC 2231 path", MimeItem({"filename*=UTF-8''%2E%2E%2F%2E%2E%2F.profile"}), {"_.profile"},
       "DIR_.profile (sent as \".profile\")"},
      {"uuencoded begin", UuItem(".profile"), {"_.profile"}, "DIR_.profile (sent as \".profile\")"},
      {"uuencoded path", UuItem("../../.bashrc"), {"_.bashrc"}, "DIR_.bashrc (sent as \".bashrc\")"},
      {"yEnc name", YencItem(".bashrc"), {"_.bashrc"}, "DIR_.bashrc (sent as \".bashrc\")"},
      {"existing file", UuItem("existing.txt"), {"existing-2.txt"}, "DIRexisting-2.txt (\"existing.txt\" exists)",
       true},
      {"planted link", YencItem("planted.txt"), {"planted-2.txt"}, "DIRplanted-2.txt (\"planted.txt\" exists)",
       true},
      {"zero-width", MimeItem({"filename=\"evil.desktop" + kZeroWidth + "\""}), {"evil.desktop"},
       "DIRevil.desktop (invisible characters removed)"},
      {"bidi override", UuItem("invoice" + kRightToLeft + "fdp.exe"), {"invoicefdp.exe"},
       "DIRinvoicefdp.exe (invisible characters removed)"},
      {"hidden dot", YencItem(kIsolate + ".bashrc" + kZeroWidth), {"_.bashrc"},
       "DIR_.bashrc (invisible characters removed, sent as \".bashrc\")"},
      {"dot-file taken", MimeItem({"filename=.bashrc", "filename=_.bashrc"}), {"_.bashrc", "_-2.bashrc"},
       "2 files to DIR: _.bashrc (sent as \".bashrc\"), _-2.bashrc (\"_.bashrc\" exists)"},
  };
  // Two yEnc files whose names become the same stay two files.
  ArticleText both = YencItem(".bashrc");
  both.raw += YencItem("_.bashrc").raw;
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"yEnc names made the same", both, {"_.bashrc", "_-2.bashrc"},
                 "2 files to DIR: _.bashrc (sent as \".bashrc\"), _-2.bashrc (\"_.bashrc\" exists)"});
  for (Case& c : all) {
    SCOPED_TRACE(c.what);
    HomeLike home;
    Items source;
    source.items = {c.item};
    Opener opener;
    ExtractResult r = ExtractItems(home.dir.path(), source, &opener);
    ASSERT_TRUE(r.done) << r.message;
    home.ExpectUntouched();
    std::vector<std::string> expected;
    for (const std::string& name : c.written) {
      expected.push_back(home.dir / name);
      EXPECT_EQ(ReadFileBytes(home.dir / name), "hi!") << name;
      struct stat st {};
      ASSERT_EQ(::lstat((home.dir / name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_EQ(r.outputPaths, expected);
    std::string status = c.status;
    status.replace(status.find("DIR"), 3, home.dir.path());
    EXPECT_EQ(ExtractStatusText(r), "Extracted " + status + (c.opens ? "" : " - not opened: not a document"));
    EXPECT_EQ(opener.opened, c.opens ? std::vector<std::string>{expected[0]} : std::vector<std::string>{});
  }
}

// One name in several items and encodings: every file is new, numbered in
// the order they were written, and the user's file stays.
TEST(ExtractNames, OneNameAcrossItemsIsNumbered) {
  HomeLike home;
  Items source;
  source.items = {UuItem("existing.txt"), MimeItem({"filename=existing.txt", "filename=existing.txt"}),
                  YencItem("existing.txt")};
  ExtractResult r = ExtractItems(home.dir.path(), source, nullptr);
  ASSERT_TRUE(r.done) << r.message;
  home.ExpectUntouched();
  EXPECT_EQ(r.outputPaths, (std::vector<std::string>{home.dir / "existing-2.txt", home.dir / "existing-5.txt",
                                                     home.dir / "existing-3.txt", home.dir / "existing-4.txt"}));
  for (const std::string& p : r.outputPaths) EXPECT_EQ(ReadFileBytes(p), "hi!") << p;
}

// Many files: the first ten named, the others counted.
TEST(ExtractNames, StatusOfManyFiles) {
  ExtractResult r;
  for (int i = 1; i <= 12; ++i) {
    r.outputPaths.push_back("/d/f" + std::to_string(i));
    r.outputNotes.push_back(i == 2 ? "\"f\" exists" : "");
  }
  EXPECT_EQ(ExtractStatusText(r),
            "Extracted 12 files to /d/: f1, f2 (\"f\" exists), f3, f4, f5, f6, f7, f8, f9, f10 and 2 more");
}

// uuenview's multi-part layout goes through the same begin line.
TEST(ExtractNames, UuenviewPartsUnderADotName) {
  HomeLike home;
  TempDir src;
  WriteFileBytes(src / "in.bin", RandomBytes(20000, 3));
  std::string cmd = "cd '" + src.path() + "' && uuenview -u -200 -od '" + src.path() + "' in.bin >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Items source;
  for (const char* part : {"in.001", "in.002", "in.003"}) {
    struct stat st {};
    ASSERT_EQ(::stat((src / part).c_str(), &st), 0) << part;
    std::string text = ReadFileBytes(src / part);
    std::size_t at = text.find("begin 644 in.bin");
    if (at != std::string::npos) text.replace(at, 16, "begin 644 .bashrc");
    source.items.push_back(PlainItem(text));
  }
  ExtractResult r = ExtractItems(home.dir.path(), source, nullptr);
  ASSERT_TRUE(r.done) << r.message;
  home.ExpectUntouched();
  EXPECT_EQ(r.outputPaths, std::vector<std::string>{home.dir / "_.bashrc"});
  EXPECT_EQ(ReadFileBytes(home.dir / "_.bashrc"), RandomBytes(20000, 3));
}

TEST(ExtractNames, CleaningAndNumbering) {
  struct Case {
    std::string text, name;
  } cases[] = {
      {".bashrc", "_.bashrc"},
      {"dir/.hidden", "_.hidden"},
      {kZeroWidth + ".", ""},
      {kZeroWidth + kRightToLeft, ""},
      {"a" + kZeroWidth + "/b" + kIsolate + ".jpg", "b.jpg"},
      {"\xef\xbb\xbfname.txt", "name.txt"},  // a byte order mark
      {"K\xc3\xb6ln.txt", "K\xc3\xb6ln.txt"},  // other characters stay
      // Taking one out joins the bytes around it into another: both go.
      {"a\xe2" + kIsolate + "\x81\xa8.txt", "a.txt"},
      {"\xe2\xe2" + kIsolate + "\x81\xa8\x81\xa8.bashrc", "_.bashrc"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeOutputName(c.text), c.name) << c.text;
  EXPECT_EQ(NumberedName("photo.jpg", 2), "photo-2.jpg");
  EXPECT_EQ(NumberedName("README", 3), "README-3");
  EXPECT_EQ(NumberedName("_.bashrc", 2), "_-2.bashrc");
  // A name at the length limit keeps its extension and stays within it.
  const std::string longName = std::string(251, 'n') + ".jpg";
  EXPECT_EQ(NumberedName(longName, 12), std::string(248, 'n') + "-12.jpg");
  TempDir dir;
  WriteFileBytes(dir / longName, "old");
  NewExtractFile f = CreateExtractFile(dir.path(), CleanOutputName(longName));
  ASSERT_GE(f.fd, 0);
  ::close(f.fd);
  EXPECT_EQ(f.path, dir / (std::string(249, 'n') + "-2.jpg"));
  EXPECT_EQ(ReadFileBytes(dir / longName), "old");
}

TEST(ExtractNames, OnlyDocumentsByContentMayBeOpened) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"photo.jpg", JpegBytes(500, 1), true},
      {"PHOTO.JPG", JpegBytes(500, 1), true},
      {"notes.txt", "plain words\n", true},
      {"a.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", true},
      {"photo.desktop", JpegBytes(500, 1), false},         // the name picks the program
      {"launcher.txt", "[Desktop Entry]\nExec=sh\n", true},  // text under a text name: opened as text
      {"launcher.desktop", "[Desktop Entry]\nExec=sh\n", false},
      {"run.txt", "#!/bin/sh\nid\n", false},
      {"photo.jpg.sh", JpegBytes(500, 1), false},
      {"random.jpg", RandomBytes(500, 2), false},
      {"page.html", "<html><body>hi</body></html>\n", false},
      {"noext", "plain words\n", false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    ::chmod((dir / c.name).c_str(), 0644);
    EXPECT_EQ(MayOpenWithDesktop(dir / c.name), c.opens) << c.name << " " << DetectedContentType(dir / c.name);
  }
  // Never an executable file, never through a link.
  ::chmod((dir / "photo.jpg").c_str(), 0755);
  EXPECT_FALSE(MayOpenWithDesktop(dir / "photo.jpg"));
  ASSERT_EQ(::symlink((dir / "notes.txt").c_str(), (dir / "link.txt").c_str()), 0);
  EXPECT_FALSE(MayOpenWithDesktop(dir / "link.txt"));
  EXPECT_FALSE(IsDocumentType("image/svg+xml"));
  EXPECT_FALSE(IsDocumentType("application/x-desktop"));
}
