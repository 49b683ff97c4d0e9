// Where Extract proposes to write: the user's download directory, never the
// home directory itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base/downloaddir.h"
#include "support/testsupport.h"

namespace {

// HOME and XDG_CONFIG_HOME pointed at a throw-away home for one test.
struct FakeHome {
  TempDir dir;
  std::string home = dir / "home";
  std::string oldHome, oldConfig;
  bool hadConfig;
  FakeHome() {
    ::mkdir(home.c_str(), 0700);
    ::mkdir((home + "/.config").c_str(), 0700);
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    hadConfig = std::getenv("XDG_CONFIG_HOME") != nullptr;
    if (hadConfig) oldConfig = std::getenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~FakeHome() {
    ::setenv("HOME", oldHome.c_str(), 1);
    if (hadConfig) ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
  }
  void UserDirs(const std::string& text) { WriteFileBytes(home + "/.config/user-dirs.dirs", text); }
};

bool IsDir(const std::string& path, unsigned mode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == mode;
}

}  // namespace

TEST(DownloadDirectory, UserDirsLines) {
  struct Case {
    const char* text;
    const char* dir;
  } cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements/\"\r\n", "/h/T\xc3\xa9l\xc3\xa9""chargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", ""},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/h"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserDirsDownload(c.text, "/h"), c.dir) << c.text;
}

TEST(DownloadDirectory, NeverTheHomeDirectory) {
  FakeHome fake;
  // No user-dirs.dirs: ~/Downloads, made owner-only when asked to.
  EXPECT_EQ(DownloadDirectory(false), fake.home + "/Downloads");
  EXPECT_FALSE(IsDir(fake.home + "/Downloads", 0700));
  EXPECT_EQ(DownloadDirectory(true), fake.home + "/Downloads");
  EXPECT_TRUE(IsDir(fake.home + "/Downloads", 0700));
  // The XDG one, wherever it is.
  fake.UserDirs("XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(DownloadDirectory(true), fake.home + "/Incoming");
  EXPECT_TRUE(IsDir(fake.home + "/Incoming", 0700));
  // Set to the home directory itself, as some desktops do when the folder
  // was removed: not used.
  fake.UserDirs("XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(DownloadDirectory(false), fake.home + "/Downloads");
  fake.UserDirs("XDG_DOWNLOAD_DIR=\"" + fake.home + "/./\"\n");
  EXPECT_EQ(DownloadDirectory(false), fake.home + "/Downloads");

  // The chooser's start: the last directory used unless it is home or gone.
  const std::string other = fake.dir / "other";
  ::mkdir(other.c_str(), 0700);
  EXPECT_EQ(ExtractStartDirectory(other), other);
  EXPECT_EQ(ExtractStartDirectory(""), fake.home + "/Downloads");
  EXPECT_EQ(ExtractStartDirectory(fake.home), fake.home + "/Downloads");
  EXPECT_EQ(ExtractStartDirectory(fake.home + "/"), fake.home + "/Downloads");
  EXPECT_EQ(ExtractStartDirectory(fake.dir / "gone"), fake.home + "/Downloads");
}
