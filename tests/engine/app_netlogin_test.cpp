/*
 * Checks how a network login steers the loading and saving of the settings: where the user's files
 * lie, which names are filled in and which keys the shared parameter file decides. The fixture
 * installs a fake login service and a program directory inside a temporary one, and takes both out
 * again afterwards. A test writes NEWS.PRM files where it needs them, calls LoadSettings with
 * arguments and an environment list, and reads the outcome from global settings. Those globals
 * outlive a test, so they are reset before and after it, and again before a second load within
 * one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/netlogin.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/textfile.h"
#include "support/testsupport.h"

namespace {

struct FakeLogin : NetworkLoginService {
  LoginInfo info;
  int queries = 0;
  LoginInfo Query() override {
    ++queries;
    return info;
  }
};

// SetUp hands out a pointer to the member `fake`, so TearDown must take the service out before the
// fixture is destroyed.
class NetLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    SettingsHooks = SettingsHooksRecord{};
    prog = dir.path() + "prog/";
    ::mkdir(prog.c_str(), 0700);
    SetProgramDirOverride(prog);
    fake.info.loggedIn = true;
    fake.info.objectId = 0x0003A1F3;
    // The names come padded with NUL bytes, 6 + 42 = 48 here and 10 + 118 = 128 below. The tests
    // expect "jsmith" and "John Smith", so loading must cut the padding and lower-case the login
    // name, but not the full name.
    fake.info.objectName = std::string("JSMITH") + std::string(42, '\0');
    fake.info.hasIdentification = true;
    fake.info.identification = std::string("John Smith") + std::string(118, '\0');
    SetNetworkLoginService(&fake);
    // Keeps the default mail directory inside the temporary one, away from the home of whoever
    // runs the test.
    env = {"XDG_DATA_HOME=" + dir.path() + "xdg"};
  }
  void TearDown() override {
    SetNetworkLoginService(nullptr);
    SetProgramDirOverride("");
    ResetSettings();
  }
  // The directory is named after the object id in hexadecimal without leading zeros: 0x0003A1F3
  // gives "3A1F3".
  std::string UserDir() const { return prog + "MAIL/3A1F3/"; }

  TempDir dir;
  std::string prog;
  FakeLogin fake;
  std::vector<std::string> env;
};

// An id of zero gives no text at all, not "0".
TEST_F(NetLoginTest, ObjectIdText) {
  EXPECT_EQ(ObjectIdText(0x0000A1F3), "A1F3");
  EXPECT_EQ(ObjectIdText(0x0003A1F3), "3A1F3");
  EXPECT_EQ(ObjectIdText(0xFFFFFFFF), "FFFFFFFF");
  EXPECT_EQ(ObjectIdText(0), "");
}

TEST_F(NetLoginTest, NoLoginMeansNormalModeWithoutTheSharedFile) {
  SetNetworkLoginService(nullptr);  // the platform's own: nobody logged in
  WriteFileBytes(prog + "NEWS.PRM", "site = shared.example\r\n");
  LoadSettings({}, env);
  EXPECT_FALSE(NetWareLogin);
  EXPECT_EQ(LoginName, "");
  EXPECT_EQ(MailDir, dir.path() + "xdg/kestrel/");
  EXPECT_EQ(Settings.site, "") << "the shared file is read only with a login";
  EXPECT_TRUE(SharedKeys.empty());
}

TEST_F(NetLoginTest, LoggedInUserGetsTheirDirectoryAndNames) {
  LoadSettings({"-user=*", "-fullname=*"}, env);
  EXPECT_TRUE(NetWareLogin);
  EXPECT_EQ(LoginName, "jsmith");
  EXPECT_EQ(LoginFullName, "John Smith");
  EXPECT_EQ(MailDir, UserDir());
  EXPECT_TRUE(DirectoryExists(UserDir()));
  EXPECT_EQ(ParameterFilePath, UserDir() + "NEWS.PRM");
  EXPECT_EQ(Settings.user, "jsmith");
  EXPECT_EQ(Settings.fullname, "John Smith");
}

// "-fullname=*" asks for the login's full name; with no identification the star becomes empty text
// and is not stored literally.
TEST_F(NetLoginTest, MissingIdentificationGivesAnEmptyFullName) {
  fake.info.hasIdentification = false;
  LoadSettings({"-fullname=*"}, env);
  EXPECT_TRUE(NetWareLogin);
  EXPECT_EQ(Settings.fullname, "");
  EXPECT_EQ(Settings.user, "jsmith") << "an empty user becomes the login name";
}

// "protect" outweighs "disable_nw" when both are options, in either letter case and from either
// source: the first and third case lose the login, the second and fourth keep it.
TEST_F(NetLoginTest, DisableAndProtectOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> extraEnv;
    bool login;
  } cases[] = {
      {{"-disable_nw"}, {}, false},
      {{"-DISABLE_NW", "-protect"}, {}, true},
      {{}, {"disable_nw=1"}, false},
      {{}, {"disable_nw=1", "PROTECT=yes"}, true},
  };
  for (const Case& c : cases) {
    ResetSettings();
    std::vector<std::string> e = env;
    e.insert(e.end(), c.extraEnv.begin(), c.extraEnv.end());
    LoadSettings(c.args, e);
    EXPECT_EQ(NetWareLogin, c.login) << (c.args.empty() ? c.extraEnv.back() : c.args[0]);
  }
  // A "protect" line in a parameter file comes after the detection.
  ResetSettings();
  std::string mail = dir.path() + "m/";
  ::mkdir(mail.c_str(), 0700);
  WriteFileBytes(mail + "NEWS.PRM", "protect\r\n");
  // Here the login is already switched off when the file is read, so its "protect" line sets
  // ProtectMode but cannot bring the login back.
  LoadSettings({"-disable_nw", "-maildir=" + mail}, env);
  EXPECT_FALSE(NetWareLogin);
  EXPECT_TRUE(ProtectMode);
}

// `user` is given four times, as fileuser, envuser, arguser and shareduser, and the shared file
// wins. `site` is missing from the shared file, so the user's own value stays. The note line
// splits into the key ";" and is recorded like a setting.
TEST_F(NetLoginTest, SharedFileOverridesEverySourceAndIsRecorded) {
  ::mkdir((prog + "MAIL").c_str(), 0700);
  ::mkdir(UserDir().c_str(), 0700);
  WriteFileBytes(UserDir() + "NEWS.PRM", "user = fileuser\r\nsite = own.example\r\n");
  WriteFileBytes(prog + "NEWS.PRM",
                 "user = shareduser\r\nnntp-host = news.shared\r\n; a note\r\n");
  std::vector<std::string> e = env;
  e.push_back("USER=envuser");
  LoadSettings({"-user=arguser", "-nntp-host=mine"}, e);
  EXPECT_EQ(Settings.user, "shareduser");
  EXPECT_EQ(Settings.nntpHost, "news.shared");
  EXPECT_EQ(Settings.site, "own.example");
  EXPECT_EQ(SharedKeys, (std::set<std::string>{"user", "nntp-host", ";"}));
}

// The option is given without a closing slash and MailDir gets one. The shared file is still
// looked for in the program directory.
TEST_F(NetLoginTest, MaildirOptionMovesTheUserFilesNotTheSharedOne) {
  std::string h = dir.path() + "h/";
  ::mkdir(h.c_str(), 0700);
  WriteFileBytes(prog + "NEWS.PRM", "site = shared.example\r\n");
  LoadSettings({"-maildir=" + dir.path() + "h"}, env);
  EXPECT_TRUE(NetWareLogin);
  EXPECT_EQ(MailDir, h);
  EXPECT_EQ(ParameterFilePath, h + "NEWS.PRM");
  EXPECT_EQ(Settings.site, "shared.example");
}

TEST_F(NetLoginTest, SaveWritesOnlyThePersonalKeys) {
  ::mkdir((prog + "MAIL").c_str(), 0700);
  ::mkdir(UserDir().c_str(), 0700);
  const std::string before = "site = old.example\r\nuser = olduser\r\nextra line\r\n";
  WriteFileBytes(UserDir() + "NEWS.PRM", before);
  WriteFileBytes(prog + "NEWS.PRM", "organization = Shared Org\r\n");
  LoadSettings({}, env);
  Settings.site = "new.example";
  Settings.user = "newuser";
  Settings.nntpUsername = "js";
  Settings.popPassword = "pw";
  ASSERT_TRUE(SaveSetup());
  std::string text = ReadFileBytes(UserDir() + "NEWS.PRM");
  EXPECT_EQ(text.substr(0, before.size()), before) << "other keys' lines stay unchanged";
  std::vector<std::string> written;
  // Steps through the lines added behind the old text; `end + 2` skips the CR and LF that close
  // each one.
  std::size_t pos = before.size();
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    written.push_back(SplitSettingLine(text.substr(pos, end - pos)).key);
    pos = end + 2;
  }
  EXPECT_EQ(written, (std::vector<std::string>{
                         "options", "title-format", "viewer-colour", "pop-username",
                         "pop-password", "pop-readonly", "nntp-username", "nntp-password",
                         "extract-dir", "insert-path", "attach-path", "save-filename",
                         "save-path", "news-active", "news-start"}))
      << "viewer-font and win-posn are personal too, but nothing is known of them here";
  // The filter has to be empty again after SaveSetup, or the direct write below would leave out
  // `site`.
  EXPECT_TRUE(SaveKeyFilter.empty());

  // The set-up dialogs write directly: everything except the shared keys.
  ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
  text = ReadFileBytes(UserDir() + "NEWS.PRM");
  EXPECT_NE(text.find("site                = new.example\r\n"), std::string::npos);
  // The organization came from the shared file, so it must not be copied into the user's own file,
  // where it would outlast a change of the shared one.
  EXPECT_EQ(text.find("organization"), std::string::npos);
}

}  // namespace
