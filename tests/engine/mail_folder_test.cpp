#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/lowmem.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/mailitems.h"
#include "mail/mailstore.h"
#include "mail/mailtext.h"
#include "base/hooks.h"
#include "support/testsupport.h"

namespace {

// Collects what goes through ReportError.
struct ErrorLog {
  std::vector<std::string> texts;
  TextHook old;
  ErrorLog() {
    old = SetReportErrorHook([this](std::string_view t) { texts.emplace_back(t); });
  }
  ~ErrorLog() { SetReportErrorHook(old); }
};

// A store over a fresh directory holding one folder file with `body`.
struct FolderFixture {
  TempDir dir;
  MailStore store{dir.path()};
  std::string path;

  explicit FolderFixture(const std::string& contents = "/title Box\r\n") {
    path = dir / "MAIL0001.MFL";
    WriteFileBytes(path, contents);
    store.LoadFolders();
    store.SelectFolder(store.FindFolder("Box"));
  }
  std::string Bytes() const { return ReadFileBytes(path); }
  bool AppendText(const std::string& text, std::string sender = "A. Writer <aw@h>",
                  std::string date = "Mon, 1 Jan 2024 10:00:00 GMT") {
    std::string src = dir / "src.txt";
    WriteFileBytes(src, text);
    TextReader reader;
    EXPECT_TRUE(reader.Open(src));
    return store.AppendMessageFile(store.folders[0], sender, date, reader);
  }
};

std::string Msg(const std::string& from, const std::string& subject, const std::string& date,
                const std::string& status = "X-status: N", const std::string& body = "body") {
  std::string m = "From " + from + " " + date + "\r\nFrom: " + from + "\r\nSubject: " + subject +
                  "\r\nDate: " + date + "\r\n";
  if (!status.empty()) m += status + "\r\n";
  return m + "\r\n" + body + "\r\n";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> Subjects(MailStore& store) {
  std::vector<std::string> out;
  for (auto& item : store.items) out.push_back(item.subject);
  return out;
}

}  // namespace

TEST(MailFolderAppend, HeaderRulesAndQuoting) {
  FolderFixture f;
  std::string longLine = std::string(255, 'x') + "From here on" + std::string(333, 'y');
  ASSERT_TRUE(f.AppendText("From: A. Writer <aw@h>\r\nSubject: hi\r\n\r\nFrom the start\r\n" + longLine +
                           "\r\nend"));
  ASSERT_TRUE(f.AppendText("Subject: two\nX-status:\n\nline\n", "bob@h", "D"));
  EXPECT_EQ(f.Bytes(),
            "/title Box\r\n"
            "From A. Mon, 1 Jan 2024 10:00:00 GMT\r\n"
            "From: A. Writer <aw@h>\r\nSubject: hi\r\nX-status: N\r\n\r\n>From the start\r\n" +
                longLine +
                "\r\nend\r\n"
                "From bob@h D\r\nSubject: two\r\nX-status: N\r\n\r\nline\r\n");
  f.store.ScanFolder();
  ASSERT_EQ(f.store.items.Count(), 2u);
  f.store.SetSortMode(ItemSortMode::Unsorted);
  EXPECT_EQ(f.store.items[0].from, "A. Writer");
  EXPECT_EQ(f.store.items[0].status, 'N');
  EXPECT_EQ(f.store.items[1].subject, "two");
  EXPECT_EQ(f.store.items[1].date, "D");
}

TEST(MailFolderAppend, KeepsExistingStatusAndRepairsDamagedEnd) {
  // The previous message was cut off without a line end.
  FolderFixture f("/title Box\r\nFrom x d\r\nSubject: s\r\n\r\ncut off");
  ASSERT_TRUE(f.AppendText("X-Status: A\r\nSubject: k\r\n\r\nb\r\n", "s", "d"));
  EXPECT_EQ(f.Bytes(),
            "/title Box\r\nFrom x d\r\nSubject: s\r\n\r\ncut off\r\n"
            "From s d\r\nX-Status: A\r\nSubject: k\r\n\r\nb\r\n");
  f.store.ScanFolder();
  ASSERT_EQ(f.store.items.Count(), 2u);
}

TEST(MailFolderAppend, FailedWriteLeavesFolderAsItWas) {
  FolderFixture f(Msg("a@h", "one", "Mon, 1 Jan 2024 10:00:00 GMT").insert(0, "/title Box\r\n"));
  std::string before = f.Bytes();
  // The file may not grow past 4 KB: the append of a 64 KB message fails.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  std::string big = "Subject: big\r\n\r\n";
  for (int i = 0; i < 1000; ++i) big += std::string(64, 'z') + "\r\n";
  std::string src = f.dir / "src.txt";
  WriteFileBytes(src, big);
  TextReader reader;
  ASSERT_TRUE(reader.Open(src));
  setrlimit(RLIMIT_FSIZE, &small);
  bool ok = f.store.AppendMessageFile(f.store.folders[0], "s", "d", reader);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.Bytes(), before);
}

// Archived article lines: "From " is quoted in the header as in the body
// (a header line "From ..." without a colon would otherwise open a second
// message, and the first would lose its status line), and a line end inside
// a given line splits it as the folder reads it back.
TEST(MailFolderAppend, LineListQuotesEveryFromLineAndListsItem) {
  FolderFixture f;
  f.store.ScanFolder();
  std::vector<std::string> lines = {"From: Ann <ann@h>", "Subject: archived", "From a header line without colon",
                                    "Date: Tue, 2 Jan 2024 10:00:00 GMT", "", "From the body",
                                    "two\nFrom lines", "."};
  ASSERT_TRUE(f.store.AppendMessageLines(lines, "ignored", "ignored", &f.store.folders[0]));
  EXPECT_EQ(f.Bytes(),
            "/title Box\r\nFrom Ann Tue, 2 Jan 2024 10:00:00 GMT\r\nFrom: Ann <ann@h>\r\nSubject: archived\r\n"
            ">From a header line without colon\r\n"
            "Date: Tue, 2 Jan 2024 10:00:00 GMT\r\nX-status: N\r\n\r\n>From the body\r\ntwo\r\n>From lines\r\n"
            ".\r\n");
  ASSERT_EQ(f.store.items.Count(), 1u);
  EXPECT_EQ(f.store.items[0].subject, "archived");
  EXPECT_EQ(f.store.items[0].from, "Ann");
  // The listed item works like a scanned one, and can be deleted for good.
  f.store.SetItemStatus(0, 'R');
  EXPECT_NE(f.Bytes().find("X-status: R\r\n"), std::string::npos);
  f.store.ScanFolder();
  ASSERT_EQ(f.store.items.Count(), 1u);
  f.store.DeleteItem(0);
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), 0u);
  EXPECT_EQ(f.store.folders[0].deletedCount, 1);
  EXPECT_TRUE(f.store.AppendMessageLines(lines, "s", "d", nullptr));
}

// Text from outside (a received message, an archived article) never makes
// its stored message count as deleted: not by a sender whose name begins
// with "***", not by an X-Status header carrying D in any spelling.
TEST(MailFolderAppend, OutsideTextNeverMarksAMessageDeleted) {
  FolderFixture f;
  struct Case {
    std::string sender, header;
  } cases[] = {
      {"***URGENT*** Bank", "From: \"***URGENT*** Bank\" <bank@h>\r\nSubject: one\r\n"},
      {"***@h", "From: ***@h\r\nSubject: two\r\n"},
      {"plain@h", "From: plain@h\r\nX-Status: D\r\nSubject: three\r\n"},
      {"plain@h", "From: plain@h\r\nx-STATUS: D\r\nSubject: four\r\n"},
      {"plain@h", "From: plain@h\r\nX-status: D\r\nSubject: five\r\n"},
  };
  for (const Case& c : cases) ASSERT_TRUE(f.AppendText(c.header + "\r\nbody\r\n", c.sender));
  f.store.ScanFolder();
  ASSERT_TRUE(f.store.AppendMessageLines({"From: ***@h", "X-Status: D", "Subject: six", "", "b"}, "***x", "d",
                                         &f.store.folders[0]));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), 6u);
  EXPECT_EQ(f.store.folders[0].deletedCount, 0);
  EXPECT_FALSE(f.store.CompressionDue());
  EXPECT_NE(f.Bytes().find("\r\nFrom URGENT*** Mon, 1 Jan"), std::string::npos) << f.Bytes();
  EXPECT_NE(f.Bytes().find("\r\nFrom @h Mon, 1 Jan"), std::string::npos);
  // The user can still delete them.
  for (int i = 5; i >= 0; --i) f.store.DeleteItem(i);
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), 0u);
  EXPECT_EQ(f.store.folders[0].deletedCount, 6);
}

// A folded header line that happens to read " X-status: ..." is part of the
// line above it: every writer and the scan take only a status line that
// begins at column 0.
TEST(MailFolderAppend, ContinuationLineIsNoStatusLine) {
  FolderFixture f("/title Box\r\nFrom old@h d\r\nSubject: scanned\r\n X-status: D\r\n\r\nb\r\n");
  const std::string header = "Subject: what does\r\n X-status: mean?\r\n";
  ASSERT_TRUE(f.AppendText(header + "\r\nbody\r\n", "s@h", "d"));
  f.store.ScanFolder();
  std::vector<std::string> lines = {"Subject: what does", " X-status: mean?", "", "b"};
  ASSERT_TRUE(f.store.AppendMessageLines(lines, "s@h", "d", &f.store.folders[0]));
  EXPECT_NE(f.Bytes().find("From s@h d\r\n" + header + "X-status: N\r\n\r\nbody\r\n"), std::string::npos)
      << f.Bytes();
  EXPECT_NE(f.Bytes().find("Subject: what does\r\n X-status: mean?\r\nX-status: N\r\n\r\nb\r\n"),
            std::string::npos);
  f.store.ScanFolder();
  ASSERT_EQ(f.store.items.Count(), 3u);
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items[0].statusOffset, -1) << "the scanned message has no status line";
  // Deleting writes the real status line; the continuation stays as it was.
  f.store.DeleteItem(2);
  f.store.DeleteItem(1);
  f.store.ScanFolder();
  EXPECT_EQ(Subjects(f.store), std::vector<std::string>{"scanned"});
  EXPECT_EQ(f.store.folders[0].deletedCount, 2);
  EXPECT_NE(f.Bytes().find(" X-status: mean?\r\nX-status: D\r\n"), std::string::npos);

  // A copy of the scanned message gets its status line too.
  std::string copy = f.dir / "copy.txt";
  ASSERT_TRUE(f.store.CopyItemToFile(0, copy));
  EXPECT_EQ(ReadFileBytes(copy), "From old@h d\r\nSubject: scanned\r\n X-status: D\r\nX-status: N\r\n\r\nb\r\n");
}

TEST(MailFolderAppend, InterruptedAppendIsCutOffByTheNextReader) {
  std::string old = "/title Box\r\n" + Msg("a@h", "kept", "d1");
  FolderFixture f(old);
  ASSERT_TRUE(f.AppendText("Subject: whole\r\n\r\ntext\r\n"));
  EXPECT_FALSE(FileExists(AppendJournalPath(f.path))) << "a finished append leaves no journal";
  std::string whole = f.Bytes();

  // A process killed in the middle of an append leaves its journal and part
  // of the message; whoever reads the folder next cuts it off.
  WriteFileBytes(AppendJournalPath(f.path), std::to_string(whole.size()) + "\r\n");
  WriteFileBytes(f.path, whole + "From torn@h d3\r\nSubject: torn\r\n\r\nhalf a bo");
  f.store.ScanFolder();
  f.store.SetSortMode(ItemSortMode::Unsorted);
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"kept", "whole"}));
  EXPECT_EQ(f.Bytes(), whole);
  EXPECT_FALSE(FileExists(AppendJournalPath(f.path)));

  // The same at start-up, when the folder list is read.
  WriteFileBytes(AppendJournalPath(f.path), std::to_string(old.size()) + "\r\n");
  f.store.LoadFolders();
  EXPECT_EQ(f.Bytes(), old);
}

// A journal whose writer still holds the folder's lock belongs to an append
// under way (in another process): readers leave it and the message alone.
TEST(MailFolderAppend, JournalOfAWriterAtWorkIsLeftAlone) {
  std::string old = "/title Box\r\n" + Msg("a@h", "kept", "d1");
  FolderFixture f(old);
  const std::string growing = old + "From busy@h d2\r\nSubject: growing\r\n\r\nfirst half";
  WriteFileBytes(AppendJournalPath(f.path), std::to_string(old.size()) + "\r\n");
  WriteFileBytes(f.path, growing);
  int writer = ::open(f.path.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  f.store.ScanFolder();
  f.store.LoadFolders();
  EXPECT_FALSE(RecoverInterruptedAppend(f.path));
  EXPECT_EQ(f.Bytes(), growing);
  EXPECT_TRUE(FileExists(AppendJournalPath(f.path)));
  // The writer dies: its lock goes with it, and the next reader recovers.
  ::close(writer);
  f.store.SelectFolder(f.store.FindFolder("Box"));
  f.store.ScanFolder();
  EXPECT_EQ(f.Bytes(), old);
  EXPECT_FALSE(FileExists(AppendJournalPath(f.path)));
}

// Another process appends large messages while this one lists and scans
// the folder without a pause: every message reported stored is there.
TEST(MailFolderAppend, ReadersNeverCutAnotherProcesssAppend) {
  FolderFixture f;
  constexpr int kMessages = 120;
  std::string body = "Subject: big\r\n\r\n";
  while (body.size() < 100000) body += std::string(78, 'b') + "\r\n";
  const std::string src = f.dir / "big.txt";
  WriteFileBytes(src, body);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int stored = 0;
    for (int i = 0; i < kMessages; ++i) {
      TextReader reader;
      if (reader.Open(src) && AppendMessageToFile(f.path, "w@h", "d", reader)) ++stored;
    }
    ::_exit(stored == kMessages ? 0 : 1);
  }
  int status = 0, scans = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    f.store.LoadFolders();
    f.store.SelectFolder(0);
    f.store.ScanFolder();
    ++scans;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed to store a message";
  f.store.SelectFolder(0);
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), static_cast<std::size_t>(kMessages)) << "after " << scans << " scans";
  EXPECT_FALSE(FileExists(AppendJournalPath(f.path)));
}

TEST(MailFolderScan, DeletedCountingAndDamagedFiles) {
  std::string nul("Subject: has\0nul", 16);
  FolderFixture f("/title Box\r\n" + Msg("a@h", "live", "d1") + Msg("***gone", "starred", "d2") +
                  Msg("b@h", "dead", "d3", "X-status: D") + "From c@h d4\r\n" + nul + "\r\nX-sta\r\n\r\n" +
                  std::string(1 << 20, 'L') + "\r\nFrom d@h d5\r\nSubject: truncated\r\n\r\npart");
  f.store.ScanFolder();
  EXPECT_EQ(f.store.folders[0].deletedCount, 2);
  f.store.SetSortMode(ItemSortMode::Unsorted);
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"live", std::string("has\0nul", 7), "truncated"}));
  EXPECT_EQ(f.store.items[1].statusOffset, -1);
  EXPECT_EQ(f.store.items[2].date, "d5");

  FolderFixture empty;
  empty.store.ScanFolder();
  EXPECT_EQ(empty.store.items.Count(), 0u);

  // Without a title line the first message is still read.
  TempDir dir;
  WriteFileBytes(dir / "MAIL0002.MFL", Msg("z@h", "untitled", "d"));
  MailStore store(dir.path());
  store.LoadFolders();
  ASSERT_EQ(store.folders.Count(), 1u);
  EXPECT_EQ(store.folders[0].title, "[MAIL0002.MFL]");
  store.SelectFolder(0);
  store.ScanFolder();
  EXPECT_EQ(Subjects(store), std::vector<std::string>{"untitled"});
}

TEST(MailFolderScan, OverflowReportedOnceAndCompressionRefused) {
  std::string text = "/title Box\r\n";
  for (int i = 0; i < 5; ++i) text += Msg("a@h", "s" + std::to_string(i), "d");
  text += Msg("***x", "gone", "d");
  FolderFixture f(text);
  ErrorLog errors;
  int calls = 0;
  auto old = SetMemoryLowTest([&] { return ++calls > 2; });
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), 2u);
  EXPECT_EQ(f.store.folders[0].deletedCount, 1);
  EXPECT_EQ(errors.texts, std::vector<std::string>{"Memory is low - unable to fully scan folder"});
  std::string before = f.Bytes();
  EXPECT_FALSE(f.store.CompressFolder());
  SetMemoryLowTest(old);
  EXPECT_EQ(f.Bytes(), before);
}

TEST(MailFolderSort, OrdersAndTies) {
  FolderFixture f("/title Box\r\n" + Msg("bob", "lunch", "Mon, 1 Jan 2024 10:00:00 GMT") +
                  Msg("Al", "Re: Lunch", "Mon, 1 Jan 2024 10:00:00 GMT") +
                  Msg("cy", "Apples", "Sun, 31 Dec 2023 10:00:00 GMT"));
  f.store.ScanFolder();  // by date: equal dates, the one scanned later first
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"Apples", "Re: Lunch", "lunch"}));
  f.store.SetSortMode(ItemSortMode::BySubject);
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"Apples", "Re: Lunch", "lunch"}));
  f.store.SetSortMode(ItemSortMode::ByName);
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"Re: Lunch", "lunch", "Apples"}));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"lunch", "Re: Lunch", "Apples"}));
}

TEST(MailFolderSort, ThreadPlacement) {
  FolderFixture f("/title Box\r\n" + Msg("a", "Lunch plans", "d") + Msg("a", "Lunch plans today", "d") +
                  Msg("a", "Other", "d") + Msg("a", "RE: lunch plans", "d") + Msg("a", "Re:", "d") +
                  Msg("a", "Re: nothing like it", "d"));
  f.store.SetSortMode(ItemSortMode::ByThread);
  f.store.ScanFolder();
  // The reply is compared as " LUNCH PLANS" (blank kept): "LUNCH PLANS
  // TODAY" does not match it, "LUNCH PLANS" lies inside it.
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"Lunch plans", "RE: lunch plans", "Lunch plans today",
                                                         "Other", "Re:", "Re: nothing like it"}));
}

TEST(MailFolderStatus, InPlaceOneByteAndNeverOverLineEnd) {
  FolderFixture f("/title Box\r\n" + Msg("a", "one", "d", "X-status: N") + Msg("a", "short", "d", "X-status:") +
                  Msg("a", "none", "d", ""));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  std::string before = f.Bytes();
  f.store.SetItemStatus(0, 'R');
  f.store.SetItemStatus(1, 'R');  // a hand-edited short status line stays as it is
  f.store.SetItemStatus(2, 'R');  // no status line: nothing to write
  std::string after = f.Bytes();
  ASSERT_EQ(after.size(), before.size());
  std::size_t diffs = 0, at = 0;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) ++diffs, at = i;
  EXPECT_EQ(diffs, 1u);
  EXPECT_EQ(at, static_cast<std::size_t>(f.store.items[0].statusOffset + 10));
  EXPECT_EQ(f.store.ItemStatus(0), 'R');
  EXPECT_EQ(f.store.ItemStatus(1), ' ');
  EXPECT_EQ(f.store.ItemStatus(7), '?');

  f.store.DeleteItem(0);
  EXPECT_EQ(f.store.items.Count(), 2u);
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), 2u);
  EXPECT_EQ(f.store.folders[0].deletedCount, 1);
}

// The letter of an answered message, written when the answer has gone:
// into the file whichever folder is on show, and only while the message is
// still where it was marked.
TEST(MailFolderStatus, MarkWrittenLaterOnlyWhereTheMessageStillIs) {
  FolderFixture f("/title Box\r\n" + Msg("a", "one", "d") + Msg("b", "two", "d"));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  const StatusMark first = f.store.StatusMarkFor(0, 'A');
  const StatusMark second = f.store.StatusMarkFor(1, 'F');
  EXPECT_TRUE(f.store.StatusMarkFor(5, 'A').folderPath.empty());
  EXPECT_EQ(f.Bytes().find("X-status: A"), std::string::npos) << "nothing written when marked";

  EXPECT_EQ(f.store.ApplyStatusMark(second), 1);
  EXPECT_EQ(f.store.ItemStatus(1), 'F');
  // Another folder on show: the file is still written, no item to update.
  f.store.SelectFolder(-1);
  EXPECT_EQ(f.store.ApplyStatusMark(first), -1);
  EXPECT_NE(f.Bytes().find("Subject: one\r\nDate: d\r\nX-status: A"), std::string::npos);
  // The file was rewritten meanwhile (the message is elsewhere now): the
  // old place is not written.
  WriteFileBytes(f.path, "/title Box\r\n" + Msg("b", "two", "d", "X-status: F"));
  const std::string rewritten = f.Bytes();
  StatusMark again = first;
  again.letter = 'B';
  f.store.ApplyStatusMark(again);
  EXPECT_EQ(f.Bytes(), rewritten);
  EXPECT_EQ(f.store.ApplyStatusMark(StatusMark{}), -1);
}

// A message appended to the folder on show (a copy of what was sent, a
// posted or archived article) is announced so that the window lists it;
// one appended elsewhere is not.
TEST(MailFolderAppend, AppendsToTheFolderOnShowAreAnnounced) {
  FolderFixture f;
  ASSERT_TRUE(f.store.CreateFolder("Other"));
  f.store.SelectFolder(f.store.FindFolder("Box"));
  int announced = 0;
  f.store.appendedToCurrentFolder = [&] { ++announced; };
  ASSERT_TRUE(f.AppendText("Subject: sent\r\n\r\nbody\r\n"));
  EXPECT_EQ(announced, 1);
  const MailFolder box = f.store.folders[static_cast<std::size_t>(f.store.FindFolder("Box"))];
  const MailFolder other = f.store.folders[static_cast<std::size_t>(f.store.FindFolder("Other"))];
  ASSERT_TRUE(f.store.AppendMessageLines({"Subject: posted", "", "text"}, "me", "d", &box));
  EXPECT_EQ(announced, 2);
  ASSERT_TRUE(f.store.AppendMessageLines({"Subject: archived", "", "text"}, "me", "d", &other));
  EXPECT_EQ(announced, 2);
}

TEST(MailFolderCompress, PolicyBackupOrderAndNoGap) {
  std::string text = "/title Box\r\n";
  for (int i = 0; i < 16; ++i)
    text += Msg(std::string(1, char('p' - i % 8)) + "@h", "m" + std::to_string(i), "d",
                i < 4 ? "X-status: D" : "X-status: R");
  FolderFixture f(text.replace(text.find("X-status: D"), 11, "X-status: R"));
  f.store.ScanFolder();  // 3 deleted, 13 live: 13 div 4 = 3, not due
  EXPECT_FALSE(f.store.CompressionDue());
  f.store.DeleteItem(0);
  f.store.ScanFolder();  // 4 deleted, 12 live: due
  ASSERT_TRUE(f.store.CompressionDue());
  std::string original = f.Bytes();
  f.store.SetSortMode(ItemSortMode::ByName);
  std::vector<std::string> byName = Subjects(f.store);
  ASSERT_TRUE(f.store.ApplyCompressionPolicy());
  EXPECT_EQ(ReadFileBytes(f.dir / "MAIL0001.MFB"), original);
  EXPECT_FALSE(FileExists(f.dir / "MAIL0001.$$$"));
  ASSERT_EQ(f.store.items.Count(), 12u);
  EXPECT_EQ(f.store.folders[0].deletedCount, 0);
  std::string compressed = f.Bytes();
  EXPECT_TRUE(StartsWith(compressed, "/title Box\r\nFrom i@h d\r\n"));  // the name order

  // File order now follows the name order the list had.
  f.store.SetSortMode(ItemSortMode::Unsorted);
  EXPECT_EQ(Subjects(f.store), byName);

  // Second compression: the backup holds the state just before it.
  f.store.DeleteItem(0);
  ASSERT_TRUE(f.store.CompressFolder());
  EXPECT_EQ(ReadFileBytes(f.dir / "MAIL0001.MFB").size(), compressed.size());
  f.store.ScanFolder();
  EXPECT_EQ(f.store.items.Count(), 11u);
}

// A shared folder (mode 664) stays shared, and a folder file that is a link
// stays a link: the file it leads to is compressed and the backup holds that
// file's old contents.
TEST(MailFolderCompress, KeepsModeAndLinks) {
  const std::string text = "/title Box\r\n" + Msg("a@h", "keep", "d") + Msg("b@h", "gone", "d", "X-status: D");
  {
    FolderFixture f(text);
    ASSERT_EQ(::chmod(f.path.c_str(), 0664), 0);
    f.store.ScanFolder();
    ASSERT_TRUE(f.store.ApplyCompressionPolicy());
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(f.Bytes(), "/title Box\r\n" + Msg("a@h", "keep", "d"));
  }
  TempDir elsewhere;
  const std::string real = elsewhere / "shared.MFL";
  WriteFileBytes(real, text);
  FolderFixture f("");
  ::unlink(f.path.c_str());
  ASSERT_EQ(::symlink(real.c_str(), f.path.c_str()), 0);
  f.store.LoadFolders();
  f.store.SelectFolder(f.store.FindFolder("Box"));
  f.store.ScanFolder();
  ASSERT_TRUE(f.store.ApplyCompressionPolicy());
  struct stat st {};
  ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(ReadFileBytes(real), "/title Box\r\n" + Msg("a@h", "keep", "d"));
  EXPECT_EQ(ReadFileBytes(f.dir / "MAIL0001.MFB"), text);
  EXPECT_EQ(Subjects(f.store), std::vector<std::string>{"keep"});
}

TEST(MailFolderCompress, FailureAsksRetryAndKeepsFolder) {
  // The temporary name is taken by a directory: the compression cannot
  // start, the folder stays as it was and the user is asked.
  std::string text = "/title Box\r\n" + Msg("a", "keep", "d") + Msg("***x", "gone", "d");
  FolderFixture f(text);
  ASSERT_EQ(::mkdir((f.dir / "MAIL0001.$$$").c_str(), 0700), 0);
  struct Script : Prompter {
    int asked = 0;
    Answer Ask(std::string_view caption, std::string_view t, Buttons, Icon) override {
      ++asked;
      EXPECT_EQ(caption, "Compress mail folder");
      EXPECT_EQ(t, "Error - unable to compress.");
      return asked == 1 ? Answer::Retry : Answer::Cancel;
    }
    bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
  } script;
  Prompter* old = SetPrompter(&script);
  f.store.ScanFolder();
  EXPECT_FALSE(f.store.ApplyCompressionPolicy());
  SetPrompter(old);
  EXPECT_EQ(script.asked, 2);
  EXPECT_EQ(f.Bytes(), text);
  EXPECT_EQ(Subjects(f.store), std::vector<std::string>{"keep"});
}

TEST(MailFolderList, LoadCreateFindDelete) {
  TempDir dir;
  TempDir other;
  WriteFileBytes(other / "shared.MFL", "/title Shared one\r\n");
  WriteFileBytes(dir / "MAIL1111.MFL", "@" + other.path() + "shared.MFL\r\n");
  WriteFileBytes(dir / "MAIL2222.MFL", "@/nonexistent/x.MFL\r\n");
  WriteFileBytes(dir / "MAIL3333.MFL", "/title zebra\r\n");
  WriteFileBytes(dir / "MAIL4444.MFL", "/titled not a title\r\n");
  WriteFileBytes(dir / "MAIL5555.MFL", "@" + other.path() + "\r\n");  // a directory
  WriteFileBytes(dir / "notes.txt", "/title not a folder\r\n");
  MailStore store(dir.path());
  store.LoadFolders();
  std::vector<std::string> titles;
  for (auto& folder : store.folders) titles.push_back(folder.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Shared one", "zebra", "[MAIL2222.MFL]", "[MAIL4444.MFL]",
                                              "[MAIL5555.MFL]"}));
  EXPECT_EQ(store.folders[4].path, dir / "MAIL5555.MFL");
  EXPECT_EQ(store.folders[2].path, dir / "MAIL2222.MFL");
  EXPECT_EQ(store.folders[0].path, other / "shared.MFL");
  EXPECT_EQ(store.FindFolder("ZEBRA"), 1);
  EXPECT_EQ(store.FindFolder("zebr"), -1);

  std::string title(100, 't');
  ASSERT_TRUE(store.CreateFolder(title));
  int index = store.FindFolder(std::string(80, 'T'));
  ASSERT_GE(index, 0);
  const MailFolder& made = store.folders[static_cast<std::size_t>(index)];
  std::string name = made.path.substr(dir.path().size());
  EXPECT_TRUE(name.size() == 12 && StartsWith(name, "MAIL") && name.find_first_not_of("0123456789ABCDEF", 4) == 8)
      << name;
  EXPECT_EQ(ReadFileBytes(made.path), "/title " + std::string(80, 't') + "\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(made.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  store.EnsureStandardFolders();
  EXPECT_GE(store.FindFolder("Incoming Mail"), 0);
  EXPECT_GE(store.FindFolder("outgoing news"), 0);
  std::size_t count = store.folders.Count();
  store.EnsureStandardFolders();
  EXPECT_EQ(store.folders.Count(), count);

  // Deleting the shared folder erases the other file.
  store.SelectFolder(store.FindFolder("Shared one"));
  EXPECT_TRUE(store.DeleteFolder(store.FindFolder("Shared one")));
  EXPECT_FALSE(FileExists(other / "shared.MFL"));
  EXPECT_EQ(store.currentFolderIndex, -1);
  EXPECT_EQ(store.FindFolder("Shared one"), -1);
}

TEST(MailFolderCopy, CopyAndMovePadStatusAndStopAtNextMessage) {
  FolderFixture f("/title Box\r\nFrom a d\r\nSubject: one\r\nX-status: A\r\n\r\nx\r\n" +
                  Msg("b", "two", "d", ""));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  ASSERT_TRUE(f.store.CreateFolder("Target"));
  int target = f.store.FindFolder("Target");
  ASSERT_TRUE(f.store.MoveItem(0, f.store.folders[static_cast<std::size_t>(target)]));
  ASSERT_TRUE(f.store.MoveItem(1, f.store.folders[static_cast<std::size_t>(target)]));
  EXPECT_EQ(ReadFileBytes(f.store.folders[static_cast<std::size_t>(target)].path),
            "/title Target\r\nFrom a d\r\nSubject: one\r\nX-status: A\r\n\r\nx\r\n"
            "From b d\r\nFrom: b\r\nSubject: two\r\nDate: d\r\nX-status: N\r\n\r\nbody\r\n");
}

// Moving copies in the order given and stops at the first copy that fails;
// only what was copied is deleted, highest index first, so a message is
// never lost and never doubled.
TEST(MailFolderCopy, MoveStopsAtTheFirstFailureAndDeletesOnlyWhatWasCopied) {
  FolderFixture f("/title Box\r\n" + Msg("a", "one", "d") + Msg("b", "two", "d") + Msg("c", "three", "d") +
                  Msg("e", "four", "d"));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  ASSERT_TRUE(f.store.CreateFolder("Target"));
  const MailFolder target = f.store.folders[static_cast<std::size_t>(f.store.FindFolder("Target"))];
  std::vector<int> told;
  auto tell = [&told](int index) { told.push_back(index); };

  MoveOutcome all = MoveItems(f.store, {0, 2}, target, tell);
  EXPECT_EQ(all.moved, 2u);
  EXPECT_FALSE(all.failed);
  EXPECT_EQ(told, (std::vector<int>{2, 0}));
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"two", "four"}));
  const std::string moved = ReadFileBytes(target.path);
  EXPECT_EQ(Count(moved, "Subject: one"), 1);
  EXPECT_EQ(Count(moved, "Subject: three"), 1);

  // Someone else changed the folder: "four" is no longer where the scan
  // saw it, so its copy fails and nothing after it is tried.
  f.store.ScanFolder();
  ASSERT_EQ(Subjects(f.store), (std::vector<std::string>{"two", "four"}));
  std::string bytes = f.Bytes();
  bytes[static_cast<std::size_t>(f.store.items[1].start)] = 'X';
  WriteFileBytes(f.path, bytes);
  told.clear();
  MoveOutcome stopped = MoveItems(f.store, {0, 1}, target, tell);
  EXPECT_EQ(stopped.moved, 1u);
  EXPECT_TRUE(stopped.failed);
  EXPECT_EQ(told, (std::vector<int>{0}));
  EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"four"}));
  EXPECT_EQ(ReadFileBytes(target.path), moved + Msg("b", "two", "d"));

  // A target that cannot be written: nothing copied, nothing deleted.
  MailFolder nowhere = target;
  nowhere.path = f.dir / "no-such-dir/x.MFL";
  told.clear();
  MoveOutcome none = MoveItems(f.store, {0}, nowhere, tell);
  EXPECT_EQ(none.moved, 0u);
  EXPECT_TRUE(none.failed);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(f.store.items.Count(), 1u);
}

// The item line: the status letter, then from and subject cut to their
// columns, then the date, tab-separated; a refused message shows a blank.
TEST(MailItemLine, ColumnsAndTheirWidths) {
  FolderItem item;
  item.status = 'A';
  item.from = "Ann Writer <ann@h>";
  item.subject = "Lunch on Friday";
  item.date = "Mon, 1 Jan 2024";
  std::vector<int> widths;
  const ColumnFit firstFour = [&widths](std::string_view text, int width) {
    widths.push_back(width);
    return std::string(text.substr(0, 4));
  };
  EXPECT_EQ(ItemLine(item, firstFour), "A\tAnn \tLunc\tMon, 1 Jan 2024");
  EXPECT_EQ(widths, (std::vector<int>{kItemFromWidth, kItemSubjectWidth}));
  EXPECT_EQ(ItemLine(' ', "to@h", "", "", firstFour), " \tto@h\t\t");
}

TEST(MailItemLine, LetterAnAnswerWrites) {
  const std::pair<MailKind, char> cases[] = {
      {MailKind::New, 0}, {MailKind::Reply, 'A'}, {MailKind::Forward, 'F'}, {MailKind::Bounce, 'B'}};
  for (const auto& [kind, letter] : cases) EXPECT_EQ(AnswerStatusLetter(kind), letter) << int(kind);
}

TEST(MailFolderText, HeaderFieldsAndDisplayLines) {
  std::string longBody(300, 'w');
  FolderFixture f("/title Box\r\nFrom a d\r\nTo: me@h\r\nFrom: Ann <ann@h>\r\nX-Mailer: z\r\n"
                  "Message-ID: <1@h>\r\nToolbar: no\r\nSubject: hello\r\nX-status: N\r\n\r\nfirst\r\n" +
                  longBody + "\r\n" + Msg("b", "next", "d"));
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  f.store.SelectItem(0);
  f.store.LoadItemText();
  EXPECT_EQ(f.store.itemText.from, "Ann <ann@h>");
  EXPECT_EQ(f.store.itemText.to, "me@h");
  EXPECT_EQ(f.store.itemText.messageId, "<1@h>");
  EXPECT_EQ(f.store.itemText.subject, "hello");
  std::vector<std::string> lines(f.store.itemText.textLines.begin(), f.store.itemText.textLines.end());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "To: me@h");
  EXPECT_EQ(lines[1], "From: Ann <ann@h>");
  EXPECT_EQ(lines[2], "Toolbar: no");  // shown by its prefix, but not a To field
  EXPECT_EQ(lines[3], "Subject: hello");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "first");
  EXPECT_EQ(lines.back().find("From: b"), std::string::npos);

  f.store.LoadItemText({.wordWrap = true, .fullHeaders = true});
  std::vector<std::string> full(f.store.itemText.textLines.begin(), f.store.itemText.textLines.end());
  EXPECT_EQ(full[2], "X-Mailer: z");
  EXPECT_EQ(full.back(), std::string(300 - 240, 'w'));
}

// Separators, header lines and near-separators at every position around the
// scan's buffer boundaries: the scan finds exactly the messages a plain
// search of the bytes finds.
TEST(MailFolderScan, BufferBoundariesAgreeWithPlainSearch) {
  std::string text = "/title Box\r\n";
  for (int i = 0; i < 2000; ++i) {
    // Header lines of every length, so their CR LF falls on every side of
    // a buffer boundary.
    text += "From s" + std::to_string(i) + " date\r\nX-Pad: " + std::string(static_cast<std::size_t>(i % 97), 'q') +
            "\r\nSubject: n" + std::to_string(i) + "\r\n";
    if (i % 3 == 0) text += "X-status: R\r\n";
    text += "\r\n";
    text += std::string(static_cast<std::size_t>(i % 41), 'p') + "\r\n";
    text += (i % 2 ? "Fro\r\n" : "From\r\n");
    text += "F\r\nFrom: not a separator\r\n >From quoted\r\nxFrom y\r\n";
    if (i % 5 == 0) text += std::string(300 + i, 'L') + "\r\n";
  }
  FolderFixture f(text);
  f.store.SetSortMode(ItemSortMode::Unsorted);
  f.store.ScanFolder();
  std::vector<std::int64_t> expected;
  for (std::size_t p = 0; (p = text.find("From ", p)) != std::string::npos; ++p)
    if (p == 0 || text[p - 1] == '\n') expected.push_back(static_cast<std::int64_t>(p));
  ASSERT_EQ(f.store.items.Count(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FolderItem& item = f.store.items[i];
    ASSERT_EQ(item.start, expected[i]) << i;
    EXPECT_EQ(item.subject, "n" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(item.status, 'R');
      EXPECT_EQ(text.substr(static_cast<std::size_t>(item.statusOffset), 11), "X-status: R");
    } else {
      EXPECT_EQ(item.statusOffset, -1);
    }
  }
}

// The same at the first buffer boundary exactly: a separator, and the CR LF
// ending a header line, at each position around byte 8192.
TEST(MailFolderScan, SeparatorAndLineEndAtBufferEdge) {
  for (int shift = -8; shift <= 8; ++shift) {
    SCOPED_TRACE(shift);
    const std::string head = "/title Box\r\nFrom a d\r\nX-Pad: ";
    // Message two starts at 8192 + shift.
    std::string pad(static_cast<std::size_t>(8192 + shift) - head.size() - std::string("\r\nSubject: one\r\n\r\n").size(),
                    'p');
    std::string text = head + pad + "\r\nSubject: one\r\n\r\nFrom b d\r\nSubject: two\r\n\r\nx\r\n";
    // And a third whose Subject's CR sits at 16384 + shift.
    std::size_t third = text.size();
    std::string lead = "From c d\r\nX-Pad: ";
    std::string pad3(static_cast<std::size_t>(16384 + shift) - third - lead.size() - std::string("\r\nSubject: three").size(),
                     'q');
    text += lead + pad3 + "\r\nSubject: three\r\n\r\ny\r\n";
    ASSERT_EQ(text.find("From b d"), static_cast<std::size_t>(8192 + shift));
    ASSERT_EQ(text.find("three\r\n") + 5, static_cast<std::size_t>(16384 + shift));
    FolderFixture f(text);
    f.store.SetSortMode(ItemSortMode::Unsorted);
    f.store.ScanFolder();
    EXPECT_EQ(Subjects(f.store), (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_EQ(f.store.items.Count(), 3u);
    EXPECT_EQ(f.store.items[1].start, 8192 + shift);
    EXPECT_EQ(f.store.items[2].start, static_cast<std::int64_t>(third));
  }
}

namespace {

// The scan as a plain reader of 255-byte line pieces would do it: tests
// apply to the first piece of a line only.
struct PlainScan {
  std::vector<FolderItem> items;
  int deleted = 0;
};

PlainScan ScanByPieces(const std::string& path) {
  PlainScan out;
  TextReader reader;
  EXPECT_TRUE(reader.Open(path));
  struct Line {
    std::int64_t at;
    std::string head;
  };
  std::vector<Line> lines;
  std::string piece;
  bool complete = true, lineStart = true;
  for (std::int64_t at = reader.Offset(); reader.ReadPiece(piece, 255, complete); at = reader.Offset()) {
    if (lineStart) lines.push_back({at, piece});
    lineStart = complete;
  }
  std::size_t i = 0;
  auto separator = [&](std::size_t k) { return StartsWith(lines[k].head, "From "); };
  while (i < lines.size() && !separator(i)) ++i;
  while (i < lines.size()) {
    FolderItem item;
    item.start = lines[i].at;
    std::string_view rest = std::string_view(lines[i].head).substr(5);
    bool starred = StartsWith(rest, "***");
    std::string sepFrom(TakeWord(rest)), sepDate(rest);
    bool gotFrom = false, gotDate = false;
    for (++i; i < lines.size() && !separator(i); ++i) {
      const std::string& h = lines[i].head;
      if (h.empty()) break;
      std::string_view value = h;
      std::string name = ToLowerAscii(TakeWord(value));
      if (name == "from:") item.from = DisplayNameOf(value), gotFrom = true;
      else if (name == "subject:") item.subject = std::string(value);
      else if (name == "date:") item.date = std::string(value), gotDate = true;
      else if (name == "x-status:") item.statusOffset = lines[i].at, item.status = h.size() > 10 ? h[10] : ' ';
    }
    while (i < lines.size() && !separator(i)) ++i;
    if (!gotFrom) item.from = sepFrom;
    if (!gotDate) item.date = sepDate;
    if (starred || item.status == 'D') ++out.deleted;
    else out.items.push_back(item);
  }
  return out;
}

}  // namespace

// Random folders built from awkward lines (separators and "From " at byte
// 255 of long lines, CR LF, bare LF, lone CR, NUL, no final line end), of
// sizes that put every kind of line across the 8192-byte buffer edges: the
// scan lists exactly what a plain piece-by-piece reading finds.
TEST(MailFolderScan, AgreesWithPieceReadingOnRandomFolders) {
  const std::vector<std::string> pool = {
      "From a@h Mon, 1 Jan 2024 10:00:00 GMT", "From ***gone d", "From  two blanks", "From", "Fro", "F", "From:",
      "From: Ann <ann@h>", "Subject: s", "subject:x", "Date: Tue, 2 Jan 2024 10:00:00 GMT", "X-status: R",
      "x-STATUS: D", "X-status:", "X-status: ", "", "", "body text", ">From quoted", std::string("nul\0From ", 9),
      "lone\rFrom cr", std::string(255, 'w') + "From inside", std::string(254, 'w') + "\rFrom ",
      std::string(250, 'v'), std::string(1000, 'u') + "\nFrom long", "X-status: " + std::string(300, 'S'),
      "Subject: " + std::string(400, 'T')};
  std::mt19937 random(12345);
  TempDir dir;
  MailStore store(dir.path());
  const std::string path = dir / "MAIL0003.MFL";
  for (int round = 0; round < 300; ++round) {
    std::string text = round % 2 ? "/title Box\r\n" : "";
    std::size_t target = 2000 + random() % 40000;
    while (text.size() < target) {
      const std::string& line = pool[random() % pool.size()];
      unsigned end = random() % 10;
      text += line + (end == 0 ? "\n" : end == 1 ? "\r\r\n" : "\r\n");
    }
    if (random() % 2) text.resize(text.size() - 1 - random() % 3);  // a cut-off last line
    WriteFileBytes(path, text);
    store.LoadFolders();
    store.SetSortMode(ItemSortMode::Unsorted);
    store.SelectFolder(0);
    store.ScanFolder();
    PlainScan plain = ScanByPieces(path);
    SCOPED_TRACE(round);
    ASSERT_EQ(store.items.Count(), plain.items.size());
    EXPECT_EQ(store.folders[0].deletedCount, plain.deleted);
    for (std::size_t k = 0; k < plain.items.size(); ++k) {
      const FolderItem& got = store.items[k];
      const FolderItem& want = plain.items[k];
      ASSERT_EQ(got.start, want.start) << k;
      EXPECT_EQ(got.statusOffset, want.statusOffset) << k;
      EXPECT_EQ(got.status, want.status) << k;
      EXPECT_EQ(got.from, want.from) << k;
      EXPECT_EQ(got.subject, want.subject) << k;
      EXPECT_EQ(got.date, want.date) << k;
    }
  }
}

// Memory running low: listing keeps the folder it has just added and stops
// there; loading a message stops and says the text is cut short.
TEST(MailFolderList, LowMemoryKeepsWhatWasListedOrLoaded) {
  TempDir dir;
  for (const char* name : {"MAIL0001.MFL", "MAIL0002.MFL", "MAIL0003.MFL"})
    WriteFileBytes(dir / name, std::string("/title ") + name + "\r\n");
  MailStore store(dir.path());
  ErrorLog errors;
  int calls = 0;
  auto old = SetMemoryLowTest([&] { return ++calls >= 2; });
  store.LoadFolders();
  SetMemoryLowTest(old);
  EXPECT_EQ(store.folders.Count(), 2u);
  EXPECT_EQ(errors.texts, std::vector<std::string>{"Memory low - unable to load all folders"});

  errors.texts.clear();
  std::string body;
  for (int i = 0; i < 50; ++i) body += "line " + std::to_string(i) + "\r\n";
  FolderFixture f("/title Box\r\nFrom a d\r\nSubject: s\r\nX-status: N\r\n\r\n" + body);
  f.store.ScanFolder();
  f.store.SelectItem(0);
  calls = 0;
  old = SetMemoryLowTest([&] { return ++calls > 20; });
  f.store.LoadItemText();
  SetMemoryLowTest(old);
  EXPECT_EQ(errors.texts, std::vector<std::string>{"Low memory - Article truncated"});
  EXPECT_GT(f.store.itemText.textLines.Count(), 2u);
  EXPECT_LT(f.store.itemText.textLines.Count(), 50u);

}

// A 2 MB mail of 20,971 lines shows whole (it once stopped at line 16,375).
TEST(MailFolderList, LongMailShowsWhole) {
  std::string body;
  for (int i = 1; i <= 20971; ++i) body += "line " + std::to_string(i) + std::string(90, '.') + "\r\n";
  FolderFixture f("/title Box\r\nFrom a d\r\nSubject: s\r\nX-status: N\r\n\r\n" + body);
  ErrorLog errors;
  f.store.ScanFolder();
  f.store.SelectItem(0);
  f.store.LoadItemText({.width = 120});
  EXPECT_TRUE(errors.texts.empty());
  const auto& lines = f.store.itemText.textLines;
  ASSERT_GT(lines.Count(), 20971u);
  EXPECT_EQ(lines[lines.Count() - 1], "line 20971" + std::string(90, '.'));
}
