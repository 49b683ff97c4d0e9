// Replacing state files and folders that are shared (a group-writable
// file) or reached through a symbolic link, as dot-file managers and shared
// mailboxes set them up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/safefile.h"
#include "base/textfile.h"
#include "support/testsupport.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Replace(const std::string& path, const std::string& line) {
  FileReplacer w;
  if (!w.Begin(path)) return false;
  w.WriteLine(line);
  return w.Commit();
}

}  // namespace

TEST(SafeFile, ReplacedFileKeepsItsMode) {
  TempDir dir;
  const std::string shared = dir / "MAIL0001.MFL";
  WriteFileBytes(shared, "/title shared\r\n");
  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  ASSERT_TRUE(Replace(shared, "/title still shared"));
  EXPECT_EQ(ModeOf(shared), 0664u);
  EXPECT_EQ(ReadFileBytes(shared), "/title still shared\r\n");
}

// A link stays a link, absolute or relative, over a chain of links too; the
// file it leads to gets the new contents and keeps its mode. A link whose
// file does not exist yet gets one (owner-only).
TEST(SafeFile, LinkStaysALinkAndItsFileIsReplaced) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  const std::string target = dir / "real/NEWS.PRM";
  WriteFileBytes(target, "old\r\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  struct Case {
    const char* name;
    std::string linkText;
  } cases[] = {{"absolute", target}, {"relative", "real/NEWS.PRM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir / (std::string(c.name) + ".PRM");
    ASSERT_EQ(::symlink(c.linkText.c_str(), link.c_str()), 0);
    ASSERT_TRUE(Replace(link, std::string("via ") + c.name));
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(ReadFileBytes(target), std::string("via ") + c.name + "\r\n");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_FALSE(FileExists(dir / (std::string(c.name) + ".$$$")));
    EXPECT_FALSE(FileExists(dir / "real/NEWS.$$$"));
  }

  const std::string chain = dir / "chain.PRM";
  ASSERT_EQ(::symlink((dir / "absolute.PRM").c_str(), chain.c_str()), 0);
  ASSERT_TRUE(Replace(chain, "via chain"));
  EXPECT_TRUE(IsLink(chain));
  EXPECT_TRUE(IsLink(dir / "absolute.PRM"));
  EXPECT_EQ(ReadFileBytes(target), "via chain\r\n");

  const std::string dangling = dir / "dangling.INI";
  ASSERT_EQ(::symlink((dir / "real/NEWS.INI").c_str(), dangling.c_str()), 0);
  ASSERT_TRUE(Replace(dangling, "fresh"));
  EXPECT_TRUE(IsLink(dangling));
  EXPECT_EQ(ReadFileBytes(dir / "real/NEWS.INI"), "fresh\r\n");
  EXPECT_EQ(ModeOf(dir / "real/NEWS.INI"), 0600u);

  // A loop of links is not followed for ever: the name itself is replaced.
  ASSERT_EQ(::symlink((dir / "loop2").c_str(), (dir / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "loop1").c_str(), (dir / "loop2").c_str()), 0);
  ASSERT_TRUE(Replace(dir / "loop1", "x"));
  EXPECT_EQ(ReadFileBytes(dir / "loop1"), "x\r\n");
}
