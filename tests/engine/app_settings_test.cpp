#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/choosefile.h"
#include "base/netlogin.h"
#include "base/prompts.h"
#include "base/secretstore.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/textfile.h"
#include "net/tls.h"
#include "support/testsupport.h"

namespace {

// Answers every question with Ok and keeps what was shown, so that a test can count the boxes and
// compare their text.
struct RecordingPrompter : Prompter {
  std::vector<std::string> boxes;  // "caption|text|icon"
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon icon) override {
    boxes.push_back(std::string(caption) + "|" + std::string(text) + "|" +
                    std::to_string(static_cast<int>(icon)));
    return Answer::Ok;
  }
  // Reports an input box as cancelled and leaves the text untouched.
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

// Gives each test a mail directory and a program directory below one temporary directory, with
// message boxes caught by `prompter`. TearDown puts the earlier prompter back before the member is
// destroyed.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    // Hooks set by an earlier test may refer to that test's locals, so they are dropped before
    // this test loads or saves anything.
    SettingsHooks = SettingsHooksRecord{};
    SetProgramDirOverride(dir.path() + "prog/");
    ::mkdir((dir.path() + "prog").c_str(), 0700);
    ::mkdir((dir.path() + "mail").c_str(), 0700);
    old = SetPrompter(&prompter);
  }
  void TearDown() override {
    SetPrompter(old);
    SetProgramDirOverride("");
    ResetSettings();
  }
  std::string Mail() const { return dir.path() + "mail/"; }
  // Puts the mail directory in front of the other arguments. The first of two equal options wins,
  // so a test cannot move the directory by accident.
  void Load(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "-maildir=" + Mail());
    LoadSettings(args, env);
  }
  // Builds the key column of a written line, 20 characters wide. The key must not be longer: the
  // subtraction is unsigned and would wrap round.
  static std::string Pad(const std::string& key) { return key + std::string(20 - key.size(), ' '); }

  TempDir dir;
  RecordingPrompter prompter;
  Prompter* old = nullptr;
};

// With "=", the key loses its blanks and is lower-cased; in the word form it keeps its case, so
// "NOBATCH" stays as it is. Only the first "=" divides, so "a=b=c" gives "b=c". Blanks before a
// value go and those after it stay, unless a pair of quotes holds them; a single quote is an
// ordinary character.
TEST_F(SettingsTest, SplitsBothLineForms) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"User = fred", "user", "fred"},
      {" NNTP - Host\t=\t News.Example ", "nntp-host", "News.Example "},
      {"nntp-host news.example", "nntp-host", "news.example"},
      {"   nobatch", "nobatch", ""},
      {"NOBATCH", "NOBATCH", ""},
      {"fullname=\"  Fred Smith \"", "fullname", "  Fred Smith "},
      {"fullname=\"", "fullname", "\""},
      {"fullname=\"\"", "fullname", ""},
      {"a=b=c", "a", "b=c"},
      {"; a comment", ";", "a comment"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SettingLine s = SplitSettingLine(c.line);
    EXPECT_EQ(s.key, c.key) << c.line;
    EXPECT_EQ(s.value, c.value) << c.line;
  }
}

// Each line is applied alone and checked through the global it should change. Text is cut to the
// field's length, 80 characters for the organization and 79 for the news host. Byte settings keep
// the low 8 bits, so "- 3" is stored as 256 - 3 = 253. In an address each part is cut the same
// way: 300 becomes 44 and an empty part becomes 0. For `options`, 5 sets bits 0 and 2, the two
// view switches, while 2 sets neither.
TEST_F(SettingsTest, AppliesEveryKindOfKey) {
  struct Case {
    std::string line;
    std::function<bool()> check;
  } cases[] = {
      {"NNTP-Host = News.Example", [] { return Settings.nntpHost == "news.example"; }},
      {"smtp-host= Mail Relay:25", [] { return Settings.smtpHost == "mailrelay:25"; }},
      {"user = f r e d ", [] { return Settings.user == "fred"; }},
      {"site = example.org ", [] { return Settings.site == "example.org "; }},
      // Paths keep their inner blanks; the blanks around them go.
      {"signame = /home/me/My Documents/sig.txt ",
       [] { return Settings.signame == "/home/me/My Documents/sig.txt"; }},
      {"organization=" + std::string(100, 'o'),
       [] { return Settings.organization == std::string(80, 'o'); }},
      {"nntp-host=" + std::string(100, 'h'), [] { return Settings.nntpHost.size() == 79; }},
      {"timeout=300", [] { return Settings.timeout == 300; }},
      {"timeout=600 ", [] { return Settings.timeout == 0; }},
      {"timeout=abc", [] { return Settings.timeout == 0; }},
      {"title-format = -2", [] { return Settings.titleFormat == -2; }},
      {"viewer-colour=16711680", [] { return Settings.viewerColour == 16711680; }},
      {"fetch-start=1 ", [] { return Settings.fetchStart == 1; }},
      {"fetch-start=x", [] { return Settings.fetchStart == 0; }},
      {"news-start=256", [] { return Settings.newsStart == 0; }},  // low 8 bits
      {"mime-attach = 1", [] { return Settings.mimeAttach == 1; }},
      {"pop-readonly=- 3", [] { return Settings.popReadonly == 253; }},
      {"options=5", [] { return ViewOptions.fullHeaders && ViewOptions.wordWrap; }},
      {"options=2", [] { return !ViewOptions.fullHeaders && !ViewOptions.wordWrap; }},
      {"time-host=10.1.2.3", [] { return DottedText(NetworkConfig.timeServers[0]) == "10.1.2.3"; }},
      {"dns-host=300.1..4", [] { return DottedText(NetworkConfig.nameServers[0]) == "44.1.0.4"; }},
      {"dns-host=10.1x.5", [] { return DottedText(NetworkConfig.nameServers[0]) == "10.1.0.0"; }},
      {"dns-host=x10.1.2.3", [] { return IsZero(NetworkConfig.nameServers[0]); }},
      {"dns-host=1.2.3.4.5", [] { return DottedText(NetworkConfig.nameServers[0]) == "1.2.3.4"; }},
      {"domain = example.org", [] { return NetworkConfig.domain == "example.org"; }},
      {"dbfile = /tmp/My Trace.log", [] {
         return Settings.dbfile == "/tmp/My Trace.log" && Settings.debug;
       }},
      {"maildir = /var/ news", [] { return MailDir == "/var/ news/"; }},
      {"maildir=/var/news/", [] { return MailDir == "/var/news/"; }},
      {"nobatch 0", [] { return !Settings.batching; }},
      {"debug=0", [] { return Settings.debug; }},
      {"protect = off", [] { return ProtectMode; }},
      {"NOBATCH", [] { return Settings.batching; }},  // no key: the word form keeps its case
      {"unknown-key = 1", [] { return Settings.user.empty(); }},
  };
  for (const Case& c : cases) {
    // Without the reset a value from the case before could satisfy the next check, above all where
    // 0 or an empty text is expected.
    ResetSettings();
    ApplySettingLine(c.line);
    EXPECT_TRUE(c.check()) << c.line;
  }
}

// The numbers come in a fixed order: flags, show command, minimised x and y, maximised x and y,
// then left, top, right and bottom. A later line replaces the whole record, so after "2 3" the
// bottom edge is 0 and no longer 500.
TEST_F(SettingsTest, WinPosnReadsTenLenientNumbers) {
  ApplySettingLine("win-posn = 0 1 -8 -8 -1 -1 10 20 650 500");
  const WindowPlacementRecord& w = WindowPlacement;
  EXPECT_TRUE(w.given);
  std::vector<int> got = {w.flags, w.showCmd, w.minX, w.minY, w.maxX, w.maxY,
                          w.left,  w.top,     w.right, w.bottom};
  EXPECT_EQ(got, (std::vector<int>{0, 1, -8, -8, -1, -1, 10, 20, 650, 500}));
  ApplySettingLine("win-posn = 2 3");
  EXPECT_EQ(WindowPlacement.showCmd, 3);
  EXPECT_EQ(WindowPlacement.bottom, 0) << "missing numbers are 0";
}

// The login names are set by hand here, since LoadSettings, which would fill them in, is not
// called.
TEST_F(SettingsTest, UserAndFullnameStarTakeTheLogin) {
  LoginName = "jsmith";
  LoginFullName = "John Smith";
  ApplySettingLine("user = *");
  ApplySettingLine("fullname=*");
  EXPECT_EQ(Settings.user, "jsmith");
  EXPECT_EQ(Settings.fullname, "John Smith");
  ApplySettingLine("fullname = \"*\"");  // the quotes go first, so this is a star too
  EXPECT_EQ(Settings.fullname, "John Smith");
}

// Tries the empty text, each character from 32 to 127 and a text of 200 characters. The result
// must have the same length and stay within 32 to 127, so that it fits on a line of the parameter
// file.
TEST_F(SettingsTest, ScramblingIsFixedPrintableAndReversible) {
  std::string all;
  for (int c = 32; c < 128; ++c) all += char(c);
  for (const std::string& pw : {std::string(), std::string("secret"), all, std::string(200, 'a')}) {
    std::string s = ScrambleText(pw);
    ASSERT_EQ(s.size(), pw.size());
    for (char c : s) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 127);
    EXPECT_EQ(UnscrambleText(s), pw);
  }
  // Equal letters must not come out equal: the result depends on the position too, so a repeated
  // letter does not show.
  EXPECT_NE(ScrambleText("aaaa"), "aaaa");
  // Files written by earlier runs depend on the generator never changing.
  EXPECT_EQ(ScrambleText("secret"), ScrambleText("secret"));
  // Pins the exact output. A round trip alone would still pass if both directions changed
  // together, yet passwords in existing files would then be unreadable.
  EXPECT_EQ(ScrambleText("secret"), "m0O8tw");
}

// A save edits the old file and does not write a new one from scratch. Comments, empty lines and
// unknown keys keep their places, the first line of a saved key is rewritten in the padded form,
// and keys without a line are added at the end.
TEST_F(SettingsTest, RewriteKeepsLinesPlacesAndPadding) {
  const std::string prm = Mail() + "NEWS.PRM";
  WriteFileBytes(prm,
                 "; my settings\r\n"
                 "User = fred\r\n"
                 "\r\n"
                 "frobnicate = yes\r\n"
                 "NNTP-Host = News.Example\r\n"
                 "timeout = 300\r\n"
                 "nobatch\r\n"
                 "user = stale\r\n");
  ::chmod(prm.c_str(), 0640);  // narrowed by the rewrite: the file will hold a password
  Load({});
  EXPECT_EQ(Settings.user, "stale") << "the last user line wins when reading";
  EXPECT_EQ(Settings.nntpHost, "news.example");
  // Memory now says "fred" while the last user line says "stale". Only the first user line is
  // rewritten, so the second one survives the save.
  Settings.user = "fred";
  Settings.popPassword = "";
  Settings.nntpPassword = "pw";
  ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
  std::string text = ReadFileBytes(prm);
  // The timeout and nobatch lines come through untouched, without padding. `site` had no line, so
  // it opens the added part.
  std::string expectHead = "; my settings\r\n" + Pad("user") + "= fred\r\n" + "\r\n" +
                           "frobnicate = yes\r\n" + Pad("nntp-host") + "= news.example\r\n" +
                           "timeout = 300\r\n" + "nobatch\r\n" + "user = stale\r\n" +
                           Pad("site") + "= \r\n";
  EXPECT_EQ(text.substr(0, expectHead.size()), expectHead);
  // Passwords are written in quotes, so that blanks at either end survive, and an empty one
  // becomes a bare pair of quotes.
  EXPECT_NE(text.find("\r\n" + Pad("pop-password") + "= \"\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n" + Pad("nntp-password") + "= \"" + ScrambleText("pw") + "\"\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\n" + Pad("time-host") + "= 0.0.0.0\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n" + Pad("insert-path") + "= *.txt\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(Pad("news-start") + "= 1\r\n"));
  // The search includes the line break in front, so that only a key at the start of a line counts.
  for (const char* never : {"maildir", "protect", "debug", "dbfile"})
    EXPECT_EQ(text.find(std::string("\r\n") + never), std::string::npos) << never;
  EXPECT_EQ(text.find("win-posn"), std::string::npos) << "no placement known yet";

  // The stale second line wins again at the next start.
  ResetSettings();
  Load({});
  EXPECT_EQ(Settings.user, "stale");
  EXPECT_EQ(Settings.popPassword, "");
  EXPECT_EQ(Settings.nntpPassword, "pw");

  struct stat st;
  ASSERT_EQ(::stat(prm.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(FileExists(Mail() + "NEWS.$$$"));
}

// A parameter file that holds a password (only scrambled) is the owner's
// alone after every save, however wide it was; one without keeps its mode.
TEST_F(SettingsTest, FileHoldingAPasswordIsWrittenOwnerOnly) {
  struct Case {
    const char* what;
    const char* existing;  // lines of the file before the save
    // Points to the member that gets a password before the save; null sets none, as in the last
    // two cases.
    std::string SettingsRecord::*password;
    mode_t expected;
  };
  const Case cases[] = {
      {"news password set", "", &SettingsRecord::nntpPassword, 0600},
      {"SMTP password set", "", &SettingsRecord::smtpPassword, 0600},
      {"a password line kept from the file", "pop-password = \"x\"\r\n", nullptr, 0600},
      {"no password", "", nullptr, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSettings();
    const std::string prm = Mail() + "NEWS.PRM";
    // The file is put back to 0644 for each case, since an earlier save may have narrowed it to
    // 0600.
    WriteFileBytes(prm, c.existing);
    ASSERT_EQ(::chmod(prm.c_str(), 0644), 0);
    Load({});
    if (c.password) Settings.*c.password = "hunter2";
    ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
    struct stat st;
    ASSERT_EQ(::stat(prm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
}

// Uses values that a careless writer would damage: blanks at the ends, quotes inside and around a
// text, a lone star and a start flag of 0. The written text is checked first and the values after
// a reset, so that nothing left in memory can pass for a value read.
TEST_F(SettingsTest, WrittenValuesReadBackTheSame) {
  Load({});
  // 0x102 is 258; both view switches add bits 0 and 2, which is 5, so the file gets 263.
  Settings.options = 0x102;  // other bits survive; bits 0 and 2 follow the view switches
  ViewOptions.fullHeaders = true;
  ViewOptions.wordWrap = true;
  Settings.popPassword = "  sp ace\"q ";
  Settings.fullname = "  Fred Smith ";
  Settings.site = "\"quoted\"";
  NetworkConfig.domain = " corp.example";
  Settings.user = "*";  // taken literally from "user = * "; a bare "*" would mean the login name
  Settings.signame = "/home/me/My Documents/sig.txt";
  NetworkConfig.timeServers[0] = {192, 168, 0, 1};
  Settings.newsStart = 0;
  // The line holds the ten numbers after the leading 22, which itself is not written.
  WindowPlacement = {22, 0, 3, -8, -8, -1, -1, 10, 20, 650, 500, true};
  std::string font = "Courier,-12,0,0,0,400,0,0,0,0,0,0,0,49";
  // The store does not know the font itself: it asks this hook for the text when saving and hands
  // the text it reads to `setViewerFont`.
  SettingsHooks.viewerFontText = [&] { return font; };
  ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
  std::string text = ReadFileBytes(ParameterFilePath);
  EXPECT_NE(text.find(Pad("options") + "= 263\r\n"), std::string::npos);
  EXPECT_NE(text.find(Pad("win-posn") + "= 0 3 -8 -8 -1 -1 10 20 650 500\r\n"), std::string::npos);
  EXPECT_NE(text.find(Pad("viewer-font") + "= " + font + "\r\n"), std::string::npos);

  std::string fontRead;
  ResetSettings();
  // Has to be set before the load, because the font is passed on while the file is being read.
  SettingsHooks.setViewerFont = [&](std::string_view t) { fontRead = t; };
  Load({});
  EXPECT_EQ(Settings.options, 263);
  EXPECT_EQ(Settings.popPassword, "  sp ace\"q ");
  EXPECT_EQ(Settings.fullname, "  Fred Smith ") << "leading blanks survive inside quotes";
  EXPECT_EQ(Settings.site, "\"quoted\"");
  EXPECT_EQ(NetworkConfig.domain, " corp.example");
  EXPECT_EQ(Settings.user, "*");
  EXPECT_EQ(Settings.signame, "/home/me/My Documents/sig.txt");
  EXPECT_EQ(DottedText(NetworkConfig.timeServers[0]), "192.168.0.1");
  EXPECT_EQ(Settings.newsStart, 0);
  EXPECT_EQ(WindowPlacement.showCmd, 3);
  EXPECT_EQ(WindowPlacement.right, 650);
  EXPECT_EQ(fontRead, font);
}

// Only the first line with the key is replaced, so "USER = b" stays behind it. The long key has 25
// characters, more than the column of 20, and is followed by "=" without padding.
TEST_F(SettingsTest, PutSettingLineReplacesFirstOrAppends) {
  std::vector<std::string> lines = {"x", "user=a", "USER = b"};
  PutSettingLine(lines, "user", "c");
  PutSettingLine(lines, "a-very-long-key-name-here", "v");
  EXPECT_EQ(lines, (std::vector<std::string>{"x", Pad("user") + "= c", "USER = b",
                                             "a-very-long-key-name-here= v"}));
  // The list held four lines before this call and must still hold four: a key decided by the
  // shared file is neither replaced nor added.
  SharedKeys = {"site"};
  PutSettingLine(lines, "site", "s");
  EXPECT_EQ(lines.size(), 4u) << "a shared key is left out";
}

// Later sources win key by key: USER replaces the file's user, while `site`, given only in the
// file, stays.
TEST_F(SettingsTest, LoadingOrderFileEnvironmentCommandLine) {
  WriteFileBytes(Mail() + "NEWS.PRM", "user = filefred\r\ntimeout = 100\r\nsite = a.example\r\n");
  Load({}, {"USER=fred", "PATH=/usr/bin"});
  EXPECT_EQ(Settings.user, "fred") << "the environment overrides the file";
  EXPECT_EQ(Settings.site, "a.example");
  ResetSettings();
  // Of the two bare arguments the first becomes the news host and the second is ignored. Options
  // may stand before, between or after them.
  Load({"-user=joe", "-timeout=300", "news.example", "-debug", "second.host"}, {"USER=fred"});
  EXPECT_EQ(Settings.user, "joe") << "the command line overrides both";
  EXPECT_EQ(Settings.timeout, 300);
  EXPECT_EQ(Settings.nntpHost, "news.example");
  EXPECT_TRUE(Settings.debug);
  ResetSettings();
  Load({"News.Example"});
  EXPECT_EQ(Settings.nntpHost, "News.Example") << "the bare host argument is taken as written";
}

// Arguments count as options only with a leading dash, and names match in any letter case. The
// first match wins, and the value starts after the first "=", so "/x/y=z" stays whole. An option
// without a value is found and empties `v`.
TEST_F(SettingsTest, LookupOptionRules) {
  OptionSources.arguments = {"host", "-Protect", "-MailDir=/x/y=z", "-maildir=/second"};
  OptionSources.environment = {"DISABLE_NW=", "Extra=1"};
  std::string v = "unchanged";
  EXPECT_TRUE(LookupOption("PROTECT", v));
  EXPECT_EQ(v, "");
  EXPECT_TRUE(LookupOption("maildir", v));
  EXPECT_EQ(v, "/x/y=z");
  EXPECT_FALSE(LookupOption("disable_nw")) << "an empty variable is not found";
  EXPECT_TRUE(LookupOption("extra", v));
  EXPECT_EQ(v, "1");
  EXPECT_FALSE(LookupOption("host"));
}

// The read path depends on which NEWS.INI exists: none gives an empty path, the program
// directory's is the fallback, and the mail directory's wins once it is there.
TEST_F(SettingsTest, GroupFilePathsAndFirstRun) {
  Load({});
  EXPECT_EQ(GroupFileReadPath, "") << "first run";
  EXPECT_EQ(GroupFileWritePath, Mail() + "NEWS.INI");
  EXPECT_EQ(ParameterFilePath, Mail() + "NEWS.PRM");
  // An empty file is enough, as the mere existence decides.
  WriteFileBytes(dir.path() + "prog/NEWS.INI", "");
  ResetSettings();
  Load({});
  EXPECT_EQ(GroupFileReadPath, dir.path() + "prog/NEWS.INI");
  WriteFileBytes(Mail() + "NEWS.INI", "");
  ResetSettings();
  Load({});
  EXPECT_EQ(GroupFileReadPath, Mail() + "NEWS.INI");
}

// The file that names the new directory is itself found in the default one. By then the group
// file's path is fixed, so only the parameter file moves to "other".
TEST_F(SettingsTest, MaildirInTheFileMovesOnlyTheParameterFile) {
  std::vector<std::string> env = {"XDG_DATA_HOME=" + dir.path() + "xdg"};
  const std::string home = dir.path() + "xdg/kestrel/";
  // This first load creates the default directory, without which the file below could not be
  // written.
  LoadSettings({}, env);
  WriteFileBytes(home + "NEWS.PRM", "maildir = " + dir.path() + "other\r\n");
  ResetSettings();
  LoadSettings({}, env);
  EXPECT_EQ(ParameterFilePath, dir.path() + "other/NEWS.PRM");
  EXPECT_EQ(GroupFileWritePath, home + "NEWS.INI");
}

// The base is XDG_DATA_HOME if it is an absolute path, otherwise HOME with ".local/share". A
// relative value is passed over, and the slash at the end of "/h/" is not doubled.
TEST_F(SettingsTest, DefaultMailDirIsCreatedOwnerOnly) {
  std::vector<std::string> env = {"XDG_DATA_HOME=" + dir.path() + "xdg"};
  LoadSettings({}, env);
  EXPECT_EQ(MailDir, dir.path() + "xdg/kestrel/");
  struct stat st;
  ASSERT_EQ(::stat(MailDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ProgramDir, dir.path() + "prog/");
  EXPECT_EQ(DefaultMailDir({"HOME=/home/fred"}), "/home/fred/.local/share/kestrel/");
  EXPECT_EQ(DefaultMailDir({"XDG_DATA_HOME=relative", "HOME=/h/"}), "/h/.local/share/kestrel/");
}

// Because 37 is odd, i * 37 runs through all 256 byte values, 16 times in 4096 steps, so NUL, CR
// and LF turn up in many places. The good lines behind the garbage must still be read.
TEST_F(SettingsTest, DamagedFilesNeverCrash) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  WriteFileBytes(Mail() + "NEWS.PRM", binary + "\r\nuser = " + std::string(400, 'u') +
                                          "\r\nsite=after\r\nwin-posn=99999999999 -\r\n");
  Load({});
  // Of the 400 letters 80 are kept; the remainder must not spill into the setting that follows.
  EXPECT_EQ(Settings.user, std::string(80, 'u'));
  EXPECT_EQ(Settings.site, "after") << "the rest of an overlong line is skipped, not read as a line";
  EXPECT_TRUE(WindowPlacement.given);
  EXPECT_TRUE(ReadSettingsFile(Mail() + "NEWS.PRM", false));
  EXPECT_FALSE(ReadSettingsFile(Mail() + "missing.prm", false));
}

// The new text goes to NEWS.$$$ first, so a failure there leaves the old file complete. A
// directory of that name provokes the failure.
TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndSaysSo) {
  const std::string prm = Mail() + "NEWS.PRM";
  const std::string old = "user = fred\r\nunknown\r\n";
  WriteFileBytes(prm, old);
  Load({});
  Settings.user = "changed";
  ::mkdir((Mail() + "NEWS.$$$").c_str(), 0700);  // the temporary cannot be created
  EXPECT_FALSE(SaveSetup());
  EXPECT_EQ(ReadFileBytes(prm), old);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0],
            "Kestrel|Unable to save setup|" + std::to_string(static_cast<int>(Icon::Exclamation)));
  prompter.boxes.clear();
  EXPECT_FALSE(WriteSettingsFile(dir.path() + "nodir/NEWS.PRM"));
  EXPECT_TRUE(prompter.boxes.empty()) << "only SaveSetup reports a failure";
}

// The windows must hand over their state before the file is written. The order is fixed as well:
// group file, then the active window, then the placement.
TEST_F(SettingsTest, SaveSetupAsksTheWindowsFirst) {
  Load({});
  std::vector<std::string> calls;
  SettingsHooks.saveGroupFileIfModified = [&] { calls.push_back("group"); };
  SettingsHooks.newsWindowActive = [&] {
    calls.push_back("active");
    return false;
  };
  // Fills in only three numbers. The others stay 0, which gives "0 1 0 0 0 0 5 0 405 0" in the
  // file.
  SettingsHooks.fillWindowPlacement = [&](WindowPlacementRecord& w) {
    calls.push_back("placement");
    w.showCmd = 1;
    w.left = 5;
    w.right = 405;
  };
  ASSERT_TRUE(SaveSetup());
  EXPECT_EQ(calls, (std::vector<std::string>{"group", "active", "placement"}));
  std::string text = ReadFileBytes(ParameterFilePath);
  EXPECT_NE(text.find(Pad("news-active") + "= 0\r\n"), std::string::npos);
  EXPECT_NE(text.find(Pad("win-posn") + "= 0 1 0 0 0 0 5 0 405 0\r\n"), std::string::npos);
  EXPECT_TRUE(prompter.boxes.empty());
}

}  // namespace

namespace {

// Keeps the request it was given and replies with `answer`, or cancels when `ok` is false; a
// cancelled choice leaves `chosen` as it was.
struct ScriptedChooser : FileChooser {
  FileChoiceRequest asked;
  bool ok = true;
  std::string answer;
  bool Choose(const FileChoiceRequest& r, std::string& chosen) override {
    asked = r;
    if (ok) chosen = answer;
    return ok;
  }
};

// The directory and the proposed name come from the last file if there is one, otherwise from the
// pattern. The default extension comes from the pattern in both cases: "old.msg" with "*.txt"
// gives "txt", while "*.*" and "*" give none.
TEST(ChooseFileTest, StartsFromFileOrPatternAndRemembersTheChoice) {
  ScriptedChooser chooser;
  FileChooser* old = SetFileChooser(&chooser);
  struct Case {
    std::string file, pattern;
    std::string dir, name, ext;
  } cases[] = {
      {"", "/docs/*.txt", "/docs/", "*.txt", "txt"},
      {"/home/f/old.msg", "/docs/*.txt", "/home/f/", "old.msg", "txt"},
      {"", "*.*", "", "*.*", ""},
      {"", "/x/*", "/x/", "*", ""},
  };
  for (const Case& c : cases) {
    // ChooseFile changes both texts, so each case works on copies.
    std::string file = c.file, pattern = c.pattern;
    chooser.answer = "/d/LETTER.TXT";
    ASSERT_TRUE(ChooseFile(file, pattern, {"Text files", "*.txt"}, true));
    EXPECT_EQ(chooser.asked.directory, c.dir) << c.file << c.pattern;
    EXPECT_EQ(chooser.asked.proposedName, c.name);
    EXPECT_EQ(chooser.asked.defaultExtension, c.ext);
    EXPECT_EQ(file, "/d/LETTER.TXT");
    // The pattern follows the choice, with its directory and its extension in the letter case it
    // was chosen with.
    EXPECT_EQ(pattern, "/d/*.TXT");
  }
  std::string file = "/a/b.c", pattern = "/a/*.c";
  chooser.answer = "/n/README";
  ASSERT_TRUE(ChooseFile(file, pattern, {"All", "*"}, false));
  // A chosen name without a dot leaves no extension to filter by, so the pattern becomes a plain
  // star.
  EXPECT_EQ(pattern, "/n/*");
  EXPECT_FALSE(chooser.asked.open);
  chooser.ok = false;
  EXPECT_FALSE(ChooseFile(file, pattern, {"All", "*"}, true));
  EXPECT_EQ(file, "/n/README") << "Cancel changes nothing";
  EXPECT_EQ(pattern, "/n/*");
  SetFileChooser(old);
  EXPECT_FALSE(ChooseFile(file, pattern, {"All", "*"}, true)) << "no chooser: cancelled";
}

}  // namespace

namespace {

// On POSIX, renaming over a file needs write permission for the directory and not for the file, so
// mode 0444 alone would not stop a replacement. The save has to respect the mode itself and leave
// no temporary behind.
TEST_F(SettingsTest, ReadOnlyParameterFileIsNotReplaced) {
  const std::string prm = Mail() + "NEWS.PRM";
  const std::string old = "user = fred\r\n";
  WriteFileBytes(prm, old);
  ::chmod(prm.c_str(), 0444);
  Load({});
  Settings.user = "changed";
  EXPECT_FALSE(SaveSetup());
  EXPECT_EQ(ReadFileBytes(prm), old);
  struct stat st;
  ASSERT_EQ(::stat(prm.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u) << "the file the user locked stays locked";
  ASSERT_EQ(prompter.boxes.size(), 1u);
  // The first 29 characters are the caption and the text with their dividers; the icon number
  // after them is not checked here.
  EXPECT_EQ(prompter.boxes[0].substr(0, 29), "Kestrel|Unable to save setup|");
  EXPECT_FALSE(FileExists(Mail() + "NEWS.$$$"));
}

// A value holding a line break (a file name, a pasted text) must not split
// into a second line that the next start reads as a setting of its own.
TEST_F(SettingsTest, LineBreaksInAValueNeverMakeNewLines) {
  // Each value carries text that would be a setting if it began a line. Values are cut at the
  // first LF: "Acme" keeps its CR, which is why two CRs stand before the LF in the file.
  Load({});
  Settings.organization = "Acme\r\nprotect";
  Settings.saveFilename = "/tmp/a\nmaildir = /elsewhere";
  Settings.lastForward = "x\rdbfile=/tmp/trace";  // a lone CR ends no line
  ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
  const std::string text = ReadFileBytes(ParameterFilePath);
  EXPECT_NE(text.find(Pad("organization") + "= Acme\r\r\n"), std::string::npos);
  EXPECT_NE(text.find(Pad("save-filename") + "= /tmp/a\r\n"), std::string::npos);
  EXPECT_NE(text.find(Pad("last-forward") + "= x\rdbfile=/tmp/trace\r\n"), std::string::npos);
  ResetSettings();
  Load({});
  // The second load is the real proof: neither "protect", "dbfile" nor "maildir" from inside the
  // values may have taken effect.
  EXPECT_FALSE(ProtectMode);
  EXPECT_FALSE(Settings.debug);
  EXPECT_EQ(ParameterFilePath, Mail() + "NEWS.PRM");
  EXPECT_EQ(Settings.saveFilename, "/tmp/a");
  EXPECT_EQ(Settings.lastForward, "x\rdbfile=/tmp/trace");
}

// Covers bytes above 127, a tab and the border at 127. The length must stay the same for these
// too, so there is no room for an escape sequence.
TEST_F(SettingsTest, PasswordBytesOutsideThePrintableRangeSurvive) {
  for (const std::string pw : {"p\xC3\xA4sswort", "tab\there", "\x7F\x80\xFF", "x"}) {
    const std::string s = ScrambleText(pw);
    EXPECT_EQ(s.size(), pw.size());
    EXPECT_EQ(UnscrambleText(s), pw);
  }
  // Printable passwords scramble as they always did.
  EXPECT_EQ(ScrambleText("secret"), "m0O8tw");
  // Odd bytes later in a password must not change how the first character is scrambled.
  EXPECT_EQ(ScrambleText("p\xC3\xA4sswort").substr(0, 1), ScrambleText("p"));
}

}  // namespace

namespace {

// The program's own environment: USER and MAILDIR mean other things here.
TEST_F(SettingsTest, ProgramEnvironmentLeavesOutUserAndMaildir) {
  // The default directory is set through XDG_DATA_HOME, so a MAILDIR that slipped through would
  // show up at once in MailDir.
  const std::string xdg = "XDG_DATA_HOME=" + dir.path() + "xdg";
  LoadSettings({}, SettingsEnvironment({"USER=root", "MAILDIR=" + dir.path() + "Maildir", xdg,
                                        "ORGANIZATION=Acme", "maildir_extra=1"}));
  EXPECT_EQ(MailDir, dir.path() + "xdg/kestrel/") << "the program's files stay out of the Maildir";
  EXPECT_EQ(ParameterFilePath, dir.path() + "xdg/kestrel/NEWS.PRM");
  EXPECT_EQ(Settings.user, "");
  EXPECT_EQ(Settings.organization, "Acme") << "other variables still count";
  // Only the exact names in capitals are dropped: longer names that begin the same way stay, and
  // so does a lower-case "user".
  EXPECT_EQ(SettingsEnvironment({"USERNAME=x", "MAILDIRS=y", "user=z"}),
            (std::vector<std::string>{"USERNAME=x", "MAILDIRS=y", "user=z"}));
}

}  // namespace

namespace {

// A secret service in memory; `refuse` makes every write fail.
struct MemoryStore : SecretStore {
  std::map<std::string, std::string> entries;
  bool refuse = false;
  // Lets a test show that the store was not even asked, which its entries alone would not tell.
  int reads = 0;
  bool Read(const std::string& key, std::string& value) override {
    ++reads;
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    value = it->second;
    return true;
  }
  bool Write(const std::string& key, const std::string& value) override {
    if (refuse) return false;
    entries[key] = value;
    return true;
  }
};

}  // namespace

// Takes one file through three stages: passwords in the file, passwords moved to the store, and a
// store that refuses. In each stage the passwords must be found in at least one of the two places.
TEST_F(SettingsTest, KeyringKeepsThePasswordsOutOfTheFile) {
  MemoryStore store;
  SecretStore* oldStore = SetSecretStore(&store);
  const std::string prm = Mail() + "NEWS.PRM";
  // Without "keyring" the store is never asked and the file keeps the
  // passwords as before.
  WriteFileBytes(prm, "user = fred\r\npop-password = \"" + ScrambleText("old pop") + "\"\r\n");
  Load({});
  Settings.smtpPassword = "smtp one";
  ASSERT_TRUE(SaveSetup());
  EXPECT_EQ(store.reads, 0);
  EXPECT_TRUE(store.entries.empty());
  EXPECT_NE(ReadFileBytes(prm).find("smtp-password"), std::string::npos);

  // Turned on: the passwords move to the store and their lines leave the file.
  Settings.keyring = 1;
  // "old pop" was read from the file and "smtp one" was set before the first save, so the move has
  // to cover loaded and newly typed passwords alike.
  Settings.nntpPassword = "news two";
  ASSERT_TRUE(SaveSetup());
  std::string file = ReadFileBytes(prm);
  for (const char* key : {"pop-password", "nntp-password", "smtp-password"})
    EXPECT_EQ(file.find(key), std::string::npos) << key << " left in\n" << file;
  EXPECT_NE(file.find(Pad("keyring") + "= 1\r\n"), std::string::npos) << file;
  EXPECT_EQ(store.entries["pop-password"], "old pop");
  EXPECT_EQ(store.entries["nntp-password"], "news two");
  EXPECT_EQ(store.entries["smtp-password"], "smtp one");
  ResetSettings();
  // The file now holds only the keyring switch and no password, so these values can come from
  // nowhere but the store.
  Load({});
  EXPECT_EQ(Settings.popPassword, "old pop");
  EXPECT_EQ(Settings.nntpPassword, "news two");
  EXPECT_EQ(Settings.smtpPassword, "smtp one");

  // A store that refuses: the passwords stay in the file (never lost) and
  // the user is told.
  store.refuse = true;
  Settings.popPassword = "new pop";
  prompter.boxes.clear();
  // The save still counts as successful, because the passwords reached the file; the one box only
  // tells the user where they are.
  ASSERT_TRUE(SaveSetup());
  EXPECT_EQ(prompter.boxes.size(), 1u);
  ResetSettings();
  // The file still asks for the keyring, but with no store the passwords written to the file have
  // to be used.
  SetSecretStore(nullptr);  // no service at the next start either
  Load({});
  EXPECT_EQ(Settings.popPassword, "new pop");
  EXPECT_EQ(Settings.nntpPassword, "news two");
  SetSecretStore(oldStore);
}

// The Setup dialog binds its check boxes and TLS choices through the store:
// each flag key names its byte; text keys and unknown ones name none.
TEST_F(SettingsTest, FlagSettingsByKey) {
  // Compares addresses and not values, because the dialog writes through the pointer and must hit
  // the very byte that is saved.
  EXPECT_EQ(SettingFlag("nntp-tls"), &Settings.nntpTls);
  EXPECT_EQ(SettingFlag("pop-tls"), &Settings.popTls);
  EXPECT_EQ(SettingFlag("smtp-tls"), &Settings.smtpTls);
  EXPECT_EQ(SettingFlag("pop-readonly"), &Settings.popReadonly);
  EXPECT_EQ(SettingFlag("fetch-start"), &Settings.fetchStart);
  EXPECT_EQ(SettingFlag("news-start"), &Settings.newsStart);
  EXPECT_EQ(SettingFlag("nntp-host"), nullptr);
  EXPECT_EQ(SettingFlag("no-such-key"), nullptr);
  // A key may answer to one of the two lookups or to neither, but not to both, or it would have
  // two places to store its value.
  for (const std::string& key : SettingKeys())
    EXPECT_FALSE(SettingFlag(key) && SettingText(key)) << key;
}

// A TLS choice shows a stored 3 or more as TLS from the start, and a choice
// left as shown keeps the stored byte exactly.
TEST_F(SettingsTest, TlsChoiceShownAndStored) {
  const std::pair<int, int> shown[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {255, 2}};
  for (const auto& [setting, choice] : shown)
    EXPECT_EQ(TlsChoiceOf(static_cast<std::uint8_t>(setting)), choice) << setting;
  struct Case {
    int shown, choice, stored;
  };
  // The fields are the stored byte, the choice made and the byte wanted. A stored 3 is shown as 2,
  // so choosing 2 keeps the 3, while choosing 1 replaces it. Choices outside 0 to 2, here -1 and
  // 3, change nothing.
  const Case stored[] = {{0, 0, 0}, {0, 1, 1}, {1, 2, 2}, {2, 0, 0}, {3, 2, 3}, {3, 1, 1},
                         {7, 0, 0}, {1, -1, 1}, {1, 3, 1}};
  for (const Case& c : stored)
    EXPECT_EQ(TlsSettingAfterChoice(static_cast<std::uint8_t>(c.shown), c.choice), c.stored)
        << c.shown << " chosen " << c.choice;
}

// The cache limit: the default is not written; a value read is kept and
// written back; the command line sets it (0: no cache); a huge one is bounded.
TEST_F(SettingsTest, CacheLimitReadWrittenAndBounded) {
  // The file has no cache line at first, so the default of 200 applies, and the save must not add
  // one.
  const std::string prm = Mail() + "NEWS.PRM";
  WriteFileBytes(prm, "user = fred\r\n");
  Load({});
  EXPECT_EQ(Settings.cacheLimitMb, 200u);
  ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
  EXPECT_EQ(ReadFileBytes(prm).find("cache-limit"), std::string::npos);
  WriteFileBytes(prm, "cache-limit = 500\r\n");
  ResetSettings();
  Load({});
  EXPECT_EQ(Settings.cacheLimitMb, 500u);
  ASSERT_TRUE(WriteSettingsFile(ParameterFilePath));
  EXPECT_NE(ReadFileBytes(prm).find(Pad("cache-limit") + "= 500\r\n"), std::string::npos);
  ResetSettings();
  // 0 is a value of its own and must not be mistaken for a missing setting, which would give 200.
  Load({"-cache-limit=0"});
  EXPECT_EQ(Settings.cacheLimitMb, 0u);
  // 99999999999 does not fit into 32 bits; the result is the upper bound of 1048576 and not a
  // wrapped remainder. The call returns the key it applied.
  EXPECT_EQ(ApplySettingLine("cache-limit = 99999999999"), "cache-limit");
  EXPECT_EQ(Settings.cacheLimitMb, 1u << 20);
}
