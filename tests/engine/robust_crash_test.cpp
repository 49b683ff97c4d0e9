// Sudden death and a full disk during every save that keeps user data:
// after a SIGKILL at any moment the directory holds the complete old or the
// complete new file, and the next start reads it without an error; on a
// full disk the save fails clearly and the old file stays as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/textfile.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "news/markjournal.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "base/hooks.h"
#include "robust/killloop.h"
#include "support/testsupport.h"

namespace {

// Number of kills asked of every kill loop here. The tests compare stats.kills with it, so a round
// that ends without a kill fails the test.
constexpr int kRounds = 150;

// Collects every error the engine reports while a check reads the files.
struct ErrorCatcher {
  std::string errors;
  TextHook oldReport, oldStatus;
  ErrorCatcher() {
    // The lambda captures this, so the catcher must stay where it was built for as long as the
    // hook is set; do not copy or move it. The hook it replaces is kept for the destructor.
    oldReport = SetReportErrorHook([this](std::string_view t) { errors += std::string(t) + "\n"; });
  }
  // Puts back the hook found at construction, so catchers that overlap must end in reverse order,
  // as nested local variables do.
  ~ErrorCatcher() { SetReportErrorHook(oldReport); }
};

// Stands in for the user: it keeps the text of each question so that a test can search it, and
// answers Cancel, so no save waits for input.
class RecordingPrompter : public Prompter {
 public:
  std::string seen;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    seen += std::string(caption) + ": " + std::string(text) + "\n";
    return Answer::Cancel;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

// Gives only sizes, which is enough to tell an empty or cut file from one of full length with
// wrong contents, without printing the file.
std::string Describe(const std::string& bytes, const std::string& oldBytes,
                     const std::string& newBytes) {
  return "file of " + std::to_string(bytes.size()) + " bytes, neither the old (" +
         std::to_string(oldBytes.size()) + ") nor the new (" + std::to_string(newBytes.size()) +
         ")";
}

void Report(const char* what, const robust::KillLoopStats& s) {
  std::printf("[ kills    ] %s: %d kills (%d during the save), one save %.0f us\n", what, s.kills,
              s.inSave, s.saveMicros);
}

// ----------------------------------------------------------- parameter file

struct ParameterFile {
  // Must stay ahead of path: members are initialised in the order of declaration, and path is
  // built from dir.
  TempDir dir;
  std::string path = dir / "NEWS.PRM";
  std::string oldBytes, newBytes;

  // The file name is joined on without a separator, so d must already end in one. Both globals are
  // set because SaveSetup takes no path of its own.
  static void Point(const std::string& d) {
    MailDir = d;
    ParameterFilePath = d + "NEWS.PRM";
  }
  // The values of the new save.
  void NewState() {
    // The order matters. The reset clears what an earlier step left in the global settings, the
    // read brings in the file now on disk, and only then are the new values set; set before the
    // read, the timeout of 45 would be replaced by the 30 in the old file.
    ResetSettings();
    Point(dir.path());
    ReadSettingsFile(path, false);
    Settings.organization = "New Organisation";
    Settings.popPassword = "n3w-secret";
    Settings.timeout = 45;
  }
  // Builds the two images that Check accepts. The old one is written by hand, and the new one is
  // what a real, undisturbed save makes of it, so the test needs no knowledge of the output
  // format. It relies on the save giving the same bytes every time.
  ParameterFile() {
    std::string old = "organization = Old Organisation\r\ntimeout = 30\r\n";
    // Lines the program does not know, which a rewrite must keep.
    for (int i = 0; i < 400; ++i)
      old += "x-unknown-" + std::to_string(i) + " = a value the program must keep intact\r\n";
    // About 21.5 KB: 400 unknown lines of 52 to 54 bytes each and the two known settings. That is
    // far above the 4096 bytes allowed in the full disk test, provided the rewrite keeps those
    // lines.
    oldBytes = old;
    WriteFileBytes(path, oldBytes);
    NewState();
    EXPECT_TRUE(WriteSettingsFile(path));
    newBytes = ReadFileBytes(path);
    EXPECT_NE(newBytes, oldBytes);
    // Number 399 is the last unknown line, so finding it shows that the rewrite carried the lines
    // through to the end.
    EXPECT_NE(newBytes.find("x-unknown-399"), std::string::npos);
  }
  // Returns an empty string when all is well, otherwise the reason. The bytes are compared first,
  // so the parsing below only ever sees one of the two whole images.
  std::string Check() const {
    std::string bytes = ReadFileBytes(path);
    if (bytes != oldBytes && bytes != newBytes) return Describe(bytes, oldBytes, newBytes);
    // Without the reset, an organization left over from an earlier read could hide a file that no
    // longer yields one.
    ResetSettings();
    Point(dir.path());
    if (!ReadSettingsFile(path, false)) return "the parameter file cannot be read";
    if (Settings.organization != "Old Organisation" && Settings.organization != "New Organisation")
      return "organization read back as \"" + Settings.organization + "\"";
    // The mask 077 covers the permission bits of group and others: 0600 gives 0 and passes, 0644
    // gives 044 and fails. The file holds the mail password, hence the test.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
      return "the parameter file is readable by others";
    return {};
  }
};

TEST(RobustCrash, ParameterFileSurvivesKill) {
  ParameterFile f;
  robust::KillPlan plan;
  plan.prepare = [&] {
    // Each round starts from the old image again. The mode is set to 0600 because Check also tests
    // permissions when the kill came before the new file took the old one's place.
    WriteFileBytes(f.path, f.oldBytes);
    ::chmod(f.path.c_str(), 0600);
  };
  plan.save = [&] {
    f.NewState();
    SaveSetup();
  };
  plan.check = [&] { return f.Check(); };
  plan.rounds = kRounds;
  auto stats = robust::KillLoop(plan);
  Report("SaveSetup", stats);
  EXPECT_EQ(stats.kills, kRounds);
  // At least one kill must have hit the save itself; if all fell outside it, the rounds would pass
  // without testing anything.
  EXPECT_GT(stats.inSave, 0);
}

TEST(RobustCrash, ParameterFileOnFullDisk) {
  ParameterFile f;
  WriteFileBytes(f.path, f.oldBytes);
  // The new file needs more than 4 KB; the old one stays as it is.
  int result = robust::SaveOnFullDisk(4096, [&] {
    RecordingPrompter prompter;
    SetPrompter(&prompter);
    f.NewState();
    // The lambda returns true for either bad outcome, a claimed success or a failure without the
    // message, so the 0 expected below means that the save failed and said so.
    bool ok = SaveSetup();
    // A save that failed without a word would be as bad as a lost file.
    return ok || prompter.seen.find("Unable to save setup") == std::string::npos;
  });
  EXPECT_EQ(result, 0) << "the save on a full disk claimed success or said nothing";
  EXPECT_EQ(ReadFileBytes(f.path), f.oldBytes);
  EXPECT_FALSE(FileExists(TemporaryPathFor(f.path))) << "temporary file left behind";
}

// ----------------------------------------------------------- mail folders

std::string Message(int i, std::size_t bodyLines, char status = 'N') {
  std::string m = "From sender" + std::to_string(i) + "@example.org Mon, 1 Mar 1999 10:00:00 +0000\r\n";
  m += "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@example.org>\r\n";
  m += "Subject: message " + std::to_string(i) + "\r\n";
  m += "Date: Mon, 1 Mar 1999 10:00:00 +0000\r\n";
  // The second line break makes the empty line that ends the headers. Status D marks a message as
  // deleted, which the compress tests count on.
  m += std::string("X-status: ") + status + "\r\n\r\n";
  for (std::size_t l = 0; l < bodyLines; ++l)
    m += "body line " + std::to_string(l) + " of message " + std::to_string(i) +
         " with some text to fill it out\r\n";
  return m;
}

struct Folder {
  TempDir dir;
  std::string path = dir / "MAIL0001.MFL";

  // Items a fresh scan lists, with the errors it reported.
  std::size_t Scan(std::string& errors) const {
    // Set before the store exists, so that errors from loading the folder list are caught as well
    // as those from the scan.
    ErrorCatcher catcher;
    MailStore store(dir.path());
    store.LoadFolders();
    // The directory holds one folder file. A backup or temporary file left by a killed save must
    // not show up as a second folder.
    if (store.folders.Count() != 1) {
      errors += "folder list has " + std::to_string(store.folders.Count()) + " entries\n";
      return 0;
    }
    store.SelectFolder(0);
    store.ScanFolder();
    errors += catcher.errors;
    return store.items.Count();
  }
};

TEST(RobustCrash, CompressFolderSurvivesKill) {
  Folder f;
  std::string oldBytes = "/title Kept Mail\r\n";
  std::size_t live = 0;
  for (int i = 0; i < 300; ++i) {
    // Every third message from 0 on is deleted: 100 of the 300, which leaves live at 200.
    bool gone = i % 3 == 0;
    oldBytes += Message(i, 10, gone ? 'D' : 'R');
    if (!gone) ++live;
  }
  std::string backup = ReplaceExtension(f.path, ".MFB");
  // A killed round can leave a backup or a temporary file. Both are removed, so that whatever the
  // check finds comes from the current round.
  auto prepare = [&] {
    WriteFileBytes(f.path, oldBytes);
    std::remove(backup.c_str());
    std::remove(TemporaryPathFor(f.path).c_str());
  };
  auto save = [&] {
    MailStore store(f.dir.path());
    store.LoadFolders();
    store.SelectFolder(0);
    store.CompressFolder();
  };
  // One undisturbed run gives the reference image for the new file. It also shows that compressing
  // really drops something and that the backup equals the old folder byte for byte.
  prepare();
  save();
  std::string newBytes = ReadFileBytes(f.path);
  ASSERT_LT(newBytes.size(), oldBytes.size());
  ASSERT_EQ(ReadFileBytes(backup), oldBytes);

  robust::KillPlan plan;
  plan.prepare = prepare;
  plan.save = save;
  plan.rounds = kRounds;
  plan.check = [&]() -> std::string {
    if (!FileExists(f.path)) return "the folder file is missing";
    std::string bytes = ReadFileBytes(f.path);
    if (bytes != oldBytes && bytes != newBytes) return Describe(bytes, oldBytes, newBytes);
    // The backup may be absent, since the kill can come before it is made, but if it exists it
    // must be whole.
    if (FileExists(backup) && ReadFileBytes(backup) != oldBytes) return "torn backup file";
    std::string errors;
    std::size_t n = f.Scan(errors);
    if (!errors.empty()) return "scan reported: " + errors;
    // The same count holds for both images: the old file still contains the 100 deleted messages,
    // but the scan must leave them out, so it lists 200 either way.
    if (n != live) return "scan lists " + std::to_string(n) + " items, not " + std::to_string(live);
    return {};
  };
  auto stats = robust::KillLoop(plan);
  Report("CompressFolder", stats);
  EXPECT_EQ(stats.kills, kRounds);
  EXPECT_GT(stats.inSave, 0);
}

// A compression killed after its backup step leaves the backup as a second
// link to the folder file itself. The next compression must still end with
// two separate files and no staging link beside them.
TEST(RobustCrash, CompressionCutShortAfterBackupLeavesNoLink) {
  Folder f;
  std::string oldBytes = "/title Kept Mail\r\n";
  for (int i = 0; i < 300; ++i) oldBytes += Message(i, 10, i % 3 == 0 ? 'D' : 'R');
  const std::string backup = ReplaceExtension(f.path, ".MFB");
  const std::string staging = backup + "$";
  auto compress = [&] {
    MailStore store(f.dir.path());
    store.LoadFolders();
    store.SelectFolder(0);
    return store.CompressFolder();
  };
  auto inode = [](const std::string& path) -> ino_t {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  int cutAtBackup = 0;
  robust::KillPlan plan;
  plan.prepare = [&] {
    for (const std::string& p : {f.path, backup, staging, TemporaryPathFor(f.path)}) std::remove(p.c_str());
    WriteFileBytes(f.path, oldBytes);
  };
  plan.save = [&] { compress(); };
  plan.rounds = kRounds;
  plan.check = [&]() -> std::string {
    if (inode(backup) != 0 && inode(backup) == inode(f.path)) ++cutAtBackup;
    const std::string before = ReadFileBytes(f.path);
    if (!compress()) return "the next compression failed";
    if (FileExists(staging)) return "the next compression left " + staging + " behind";
    if (inode(backup) == inode(f.path)) return "backup and folder are still one file";
    if (ReadFileBytes(backup) != before) return "the backup is not the folder as it was";
    return {};
  };
  auto stats = robust::KillLoop(plan);
  Report("CompressFolder cut after the backup", stats);
  EXPECT_EQ(stats.kills, kRounds);
  EXPECT_GT(cutAtBackup, 0) << "no kill landed between the backup and the commit";
}

TEST(RobustCrash, CompressFolderOnFullDisk) {
  Folder f;
  std::string oldBytes = "/title Kept Mail\r\n";
  for (int i = 0; i < 200; ++i) oldBytes += Message(i, 10, i % 4 == 0 ? 'D' : 'R');
  WriteFileBytes(f.path, oldBytes);
  // The 150 messages that stay need over 80 KB for their bodies alone, so 8192 bytes cannot hold
  // the compressed folder. The result of CompressFolder is passed on as it is, and 0 means it
  // reported failure.
  int result = robust::SaveOnFullDisk(8192, [&] {
    MailStore store(f.dir.path());
    store.LoadFolders();
    store.SelectFolder(0);
    return store.CompressFolder();
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(f.path), oldBytes);
  EXPECT_FALSE(FileExists(TemporaryPathFor(f.path)));
}

// Appending: the folder is its old content, followed by the whole new
// message or by nothing of it.
void AppendUnderKill(std::size_t bodyLines, const char* what) {
  Folder f;
  std::string oldBytes = "/title Incoming Mail\r\n" + Message(1, 5, 'R') + Message(2, 5, 'N');
  TempDir src;
  std::string source = src / "pop.tmp";
  std::string incoming = Message(3, bodyLines);
  // Cuts off the first line, the "From " separator. The sender and date are handed to the append
  // call separately instead.
  incoming = incoming.substr(incoming.find("\r\n") + 2);  // without the separator
  // 13 is the length of "X-status: N" with its line break. The search relies on Message using N by
  // default; if it found nothing, replace would throw.
  incoming.replace(incoming.find("X-status: N\r\n"), 13, "");
  WriteFileBytes(source, incoming);

  auto prepare = [&] { WriteFileBytes(f.path, oldBytes); };
  auto save = [&] {
    TextReader reader;
    // A source that cannot be opened leaves the folder unchanged; the trial run below would then
    // fail on its count of 3.
    if (!reader.Open(source)) return;
    MailFolder folder;
    folder.path = f.path;
    MailStore store(f.dir.path());
    store.AppendMessageFile(folder, "sender3@example.org", "Mon Mar  1 10:00:00 1999", reader);
  };
  prepare();
  save();
  std::string newBytes = ReadFileBytes(f.path);
  // An append must leave the old bytes as an exact prefix of the new file. The check below depends
  // on this to tell a torn tail from damaged old messages.
  ASSERT_EQ(newBytes.compare(0, oldBytes.size(), oldBytes), 0);
  std::string errors;
  ASSERT_EQ(f.Scan(errors), 3u);

  robust::KillPlan plan;
  plan.prepare = prepare;
  plan.save = save;
  plan.rounds = kRounds;
  plan.check = [&]() -> std::string {
    // What the next start finds: any reader of the folder first cuts off an
    // append that was interrupted.
    RecoverInterruptedAppend(f.path);
    // Once recovery has run, the journal must be gone, whether the append was cut back or had been
    // completed.
    if (FileExists(AppendJournalPath(f.path))) return "the append journal was left behind";
    std::string bytes = ReadFileBytes(f.path);
    if (bytes != oldBytes && bytes != newBytes) {
      if (bytes.compare(0, oldBytes.size(), oldBytes) != 0) return "the old messages were changed";
      return "a torn message of " + std::to_string(bytes.size() - oldBytes.size()) + " of " +
             std::to_string(newBytes.size() - oldBytes.size()) + " bytes was left at the end";
    }
    std::string errors;
    std::size_t n = f.Scan(errors);
    if (!errors.empty()) return "scan reported: " + errors;
    // Two messages if the append was undone, three if it was completed.
    if (n != 2 && n != 3) return "scan lists " + std::to_string(n) + " items";
    return {};
  };
  auto stats = robust::KillLoop(plan);
  Report(what, stats);
  EXPECT_EQ(stats.kills, kRounds);
}

TEST(RobustCrash, AppendSmallMessageSurvivesKill) { AppendUnderKill(40, "AppendMessageFile 3 KB"); }

TEST(RobustCrash, AppendMessageOnFullDisk) {
  Folder f;
  std::string oldBytes = "/title Incoming Mail\r\n" + Message(1, 5, 'R');
  WriteFileBytes(f.path, oldBytes);
  TempDir src;
  std::string source = src / "pop.tmp";
  std::string incoming = Message(2, 4000);
  WriteFileBytes(source, incoming.substr(incoming.find("\r\n") + 2));
  // The limit leaves 70000 bytes beyond the old folder, while the new body takes about 235 KB. The
  // append can therefore begin but not finish, which is the case where the folder has to be cut
  // back.
  int result = robust::SaveOnFullDisk(oldBytes.size() + 70000, [&] {
    TextReader reader;
    // True counts as the bad outcome, so a source that cannot be opened fails the test instead of
    // passing for a failed append.
    if (!reader.Open(source)) return true;
    return AppendMessageToFile(f.path, "sender2@example.org", "Mon Mar  1 10:00:00 1999", reader);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(f.path), oldBytes) << "a failed append must cut the folder back";
}

}  // namespace

namespace {
// A message far larger than one write: the kill often lands inside it, and
// the next reader of the folder cuts the torn message off.
TEST(RobustCrash, AppendLargeMessageSurvivesKill) {
  AppendUnderKill(5000, "AppendMessageFile 400 KB");
}
}  // namespace

// ----------------------------------------------------------- news files

namespace {

// A session with `groups` groups, every third one subscribed, with read
// state that differs by `shift`.
void FillGroups(NntpSession& session, int groups, int shift) {
  // The same session is filled again for each save, so both lists are emptied before the same
  // group names are inserted once more.
  session.allGroups.Clear();
  session.subscribedGroups.Clear();
  for (int i = 0; i < groups; ++i) {
    auto* g = new NewsGroup;
    g->name = "robust.group" + std::to_string(i);
    g->subscribed = i % 3 == 0;
    g->State().readTo = 1000 + i + shift;
    // Adds seven numbers above the mark: for group 0 with shift 0 the mark is 1000 and the numbers
    // are 1001, 1004 and so on to 1019. This gives each group a state with gaps, not just a single
    // mark.
    for (int n = 1; n < 20; n += 3) g->State().Add(1000 + i + shift + n);
    // A failed assertion leaves only this function, not its caller, so the test goes on with a
    // list that is partly filled.
    ASSERT_TRUE(session.allGroups.Insert(g));
    if (g->subscribed) session.subscribedGroups.Insert(g);
  }
}

struct NewsFiles {
  TempDir dir;
  // The session needs a connection to be constructed, but these tests never open it.
  LineConnection connection;
  std::string ini = dir / "NEWS.INI";
  std::string grp = dir / "NEWS.GRP";
};

// What a fresh start reads from a read-state or group-list file.
std::string LoadProblem(const std::string& path, bool groupList, std::size_t expected) {
  // Installed ahead of the load so that parse errors are collected. LoadReadState is judged by
  // those errors and by the number of groups, not by a return value.
  ErrorCatcher catcher;
  LineConnection connection;
  NntpSession fresh(connection);
  if (groupList) {
    if (!fresh.LoadGroupList(path)) return "the group list cannot be opened";
  } else {
    fresh.LoadReadState(path);
  }
  if (!catcher.errors.empty()) return "load reported: " + catcher.errors;
  if (fresh.allGroups.Count() != expected)
    return std::to_string(fresh.allGroups.Count()) + " groups read back";
  return {};
}

void NewsFileUnderKill(bool groupList) {
  NewsFiles f;
  const std::string& path = groupList ? f.grp : f.ini;
  NntpSession session(f.connection);
  auto save = [&](int shift) {
    FillGroups(session, 2000, shift);
    session.groupListDate = 950000 + shift;
    if (groupList) {
      // The new list differs from the old one by a group as well as by its date: 2001 groups
      // against 2000.
      if (shift) session.allGroups.Insert(new NewsGroup{"robust.zz.added" + std::to_string(shift)});
      session.SaveGroupList(path);
    } else {
      session.SaveReadState(path);
    }
  };
  // Shift 0 gives the old image and shift 7 the new one. The kill rounds repeat shift 7, so saving
  // the same state twice must give identical bytes.
  save(0);
  std::string oldBytes = ReadFileBytes(path);
  save(7);
  std::string newBytes = ReadFileBytes(path);
  ASSERT_NE(oldBytes, newBytes);

  robust::KillPlan plan;
  plan.prepare = [&] { WriteFileBytes(path, oldBytes); };
  plan.save = [&] { save(7); };
  plan.rounds = kRounds;
  plan.check = [&]() -> std::string {
    std::string bytes = ReadFileBytes(path);
    if (bytes != oldBytes && bytes != newBytes) return Describe(bytes, oldBytes, newBytes);
    // Only the new group list has the added group; the old list and both read-state images must
    // give 2000, unsubscribed groups included.
    return LoadProblem(path, groupList, bytes == newBytes && groupList ? 2001 : 2000);
  };
  auto stats = robust::KillLoop(plan);
  Report(groupList ? "SaveGroupList" : "SaveReadState", stats);
  EXPECT_EQ(stats.kills, kRounds);
  EXPECT_GT(stats.inSave, 0);

  // A full disk: the old file stays, and the failure is reported.
  WriteFileBytes(path, oldBytes);
  int result = robust::SaveOnFullDisk(8192, [&] {
    // Lives only as long as this one save, so no earlier error can be taken for the report being
    // looked for.
    ErrorCatcher catcher;
    save(7);
    return catcher.errors.find("Unable to save news groups") == std::string::npos;
  });
  EXPECT_EQ(result, 0) << "no error reported for the failed save";
  EXPECT_EQ(ReadFileBytes(path), oldBytes);
  EXPECT_FALSE(FileExists(TemporaryPathFor(path)));
}

TEST(RobustCrash, ReadStateFileSurvivesKillAndFullDisk) { NewsFileUnderKill(false); }
TEST(RobustCrash, GroupListFileSurvivesKillAndFullDisk) { NewsFileUnderKill(true); }

// Reading under kill -9: each mark goes to the journal as it is made, so the
// next start finds every mark made before the kill (the marks come in
// order: the state found is the one after some number of them), and all of
// them once the marks were done. Each run starts on the journal of an
// earlier run killed in its turn, which its start folds into NEWS.INI, and
// leaving the group saves NEWS.INI midway.
TEST(RobustCrash, ReadMarksSurviveKill) {
  NewsFiles f;
  const std::string journal = f.dir / "NEWS.JNL";
  const std::string oldIni = "a.group Y 1000 990-1000\r\nb.group Y 500 400-500\r\nc.group N 7\r\n";
  const std::string oldJournal = JournalRecord("c.group Y 9 3") + JournalRecord("b.group Y 500 400-499");
  constexpr int kEach = 40;  // marks in each of the two groups
  auto readIn = [](NntpSession& s, const char* group, int first, const std::function<void()>& marked) {
    s.SelectGroup(s.FindSubscribed(group));
    for (int i = 0; i < kEach; ++i) {
      auto summary = std::make_unique<ArticleSummary>();
      summary->number = first + i;
      s.summaries.Insert(std::move(summary));
    }
    for (int i = 0; i < kEach; ++i) {
      s.MarkWithXref(i, true);  // offline: the XHDR fails, the group's own mark stays
      marked();
    }
  };
  auto stateOf = [](const NntpSession& s) {
    std::string text;
    for (std::size_t i = 0; i < s.allGroups.Count(); ++i) text += ReadStateLineText(*s.allGroups.At(i)) + "\n";
    return text;
  };
  auto start = [&](NntpSession& s) {
    s.LoadReadState(f.ini);
    s.readStatePath = f.ini;
    s.StartJournal(journal);
  };
  // The states after 0, 1, ... marks.
  std::vector<std::string> states;
  {
    TempDir other;
    WriteFileBytes(other / "NEWS.INI", oldIni);
    WriteFileBytes(other / "NEWS.JNL", oldJournal);
    LineConnection c;
    NntpSession s(c);
    s.LoadReadState(other / "NEWS.INI");
    s.readStatePath = other / "NEWS.INI";
    s.StartJournal(other / "NEWS.JNL");
    states.push_back(stateOf(s));
    readIn(s, "b.group", 420, [&] { states.push_back(stateOf(s)); });
    readIn(s, "a.group", 980, [&] { states.push_back(stateOf(s)); });
  }
  ASSERT_EQ(states.size(), 2u * kEach + 1);

  robust::KillPlan plan;
  plan.prepare = [&] {
    WriteFileBytes(f.ini, oldIni);
    WriteFileBytes(journal, oldJournal);
    std::remove(TemporaryPathFor(f.ini).c_str());
  };
  plan.save = [&] {
    LineConnection c;
    NntpSession s(c);
    start(s);
    readIn(s, "b.group", 420, [] {});
    readIn(s, "a.group", 980, [] {});
  };
  plan.rounds = kRounds;
  int lossless = 0;  // kills after the marks were done
  plan.checkEnded = [&](bool marksDone) -> std::string {
    ErrorCatcher catcher;
    LineConnection c;
    NntpSession s(c);
    start(s);
    if (!catcher.errors.empty()) return "the start reported: " + catcher.errors;
    const std::string found = stateOf(s);
    if (std::find(states.begin(), states.end(), found) == states.end())
      return "the state found is none of the states of the run: " + found;
    if (marksDone && found != states.back()) return "marks lost after they were made: " + found;
    if (marksDone) ++lossless;
    if (FileExists(journal)) return "the journal was not folded by the start";
    return {};
  };
  auto stats = robust::KillLoop(plan);
  Report("reading with the journal", stats);
  EXPECT_EQ(stats.kills, kRounds);
  EXPECT_GT(stats.inSave, 0);
  EXPECT_GT(lossless, 0) << "no kill came after the marks";
}

// A read-state file that cannot even be created must not pass unnoticed:
// the read state of the session would be lost at exit without a word.
TEST(RobustCrash, ReadStateSaveThatCannotStartIsReported) {
  NewsFiles f;
  NntpSession session(f.connection);
  FillGroups(session, 3, 0);
  session.dirty = true;
  ErrorCatcher catcher;
  session.SaveReadState(f.dir / "missing-directory/NEWS.INI");
  EXPECT_FALSE(catcher.errors.empty()) << "the failed save said nothing";
}

// ----------------------------------------------------------- the mail queue

TEST(RobustCrash, QueuedMailSurvivesKill) {
  TempDir dir;
  ResetSettings();
  MailDir = dir.path();
  std::string body;
  // The 3000 lines come to about 68 KB, well over the 16384 bytes allowed in the full disk part at
  // the end.
  for (int i = 0; i < 3000; ++i) body += "queued body line " + std::to_string(i) + "\r\n";
  WriteFileBytes(dir / "post.msg", body);
  OutgoingMail mail;
  mail.to = "someone@example.org";
  mail.subject = "queued under kill";
  mail.bodyPath = dir / "post.msg";
  auto clear = [&] { std::filesystem::remove_all(QueueDirectory()); };
  auto entries = [&](const char* ext) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing directory gives an empty list instead of an exception. That
    // happens after clear, or when the kill comes before the queue directory is made.
    for (const auto& e : std::filesystem::directory_iterator(QueueDirectory(), ec))
      if (e.path().extension() == ext) names.push_back(e.path().string());
    return names;
  };
  clear();
  ASSERT_TRUE(QueueMail(mail));
  ASSERT_EQ(entries(".ctl").size(), 1u);
  // Reference bytes from an undisturbed run. Every later run queues the same mail and must give
  // the same control file, whatever its name is.
  const std::string ctlBytes = ReadFileBytes(entries(".ctl")[0]);
  const std::string bdyBytes = ReadFileBytes(ReplaceExtension(entries(".ctl")[0], ".bdy"));

  robust::KillPlan plan;
  plan.prepare = clear;
  plan.save = [&] { QueueMail(mail); };
  plan.rounds = kRounds;
  plan.check = [&]() -> std::string {
    std::vector<std::string> ctl = entries(".ctl");
    if (ctl.size() > 1) return "more than one queue entry";
    // The control file is what makes a queue entry. Without one the mail counts as not queued, and
    // a body left alone is accepted.
    if (ctl.empty()) return {};
    if (ReadFileBytes(ctl[0]) != ctlBytes) return "torn control file";
    // Holds only if the body is complete on disk before its control file appears; the other order
    // would let a kill leave an entry with a torn body.
    if (ReadFileBytes(ReplaceExtension(ctl[0], ".bdy")) != bdyBytes)
      return "a control file whose body is torn or missing";
    MailStore store(dir.path());
    if (SendQueued(false, store) != 1) return "the queue does not count its entry";
    return {};
  };
  auto stats = robust::KillLoop(plan);
  Report("QueueMail", stats);
  EXPECT_EQ(stats.kills, kRounds);
  EXPECT_GT(stats.inSave, 0);

  // Full disk: no entry, or a complete one; the failure is told.
  clear();
  int result = robust::SaveOnFullDisk(16384, [&] { return QueueMail(mail); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(entries(".ctl").empty());
}

}  // namespace
