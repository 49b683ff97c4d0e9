/*
 * Checks the helpers that the rest of the program builds on: reading text in bounded pieces,
 * replacing a file through a temporary, a size-limited collection, number parsing, and the command
 * tables. The file tests work on real files in a fresh temporary directory and compare bytes, so
 * line ends count. The remaining tests need no files and call the functions or tables directly. No
 * test depends on another, but within a test the order matters, since readers, writers and string
 * views carry their position or state from one call to the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/collection.h"
#include "base/commands.h"
#include "base/safefile.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "support/testsupport.h"

TEST(TextReader, PiecesAndLineEnds) {
  TempDir dir;
  std::string big(600, 'x');
  // The last line has no line end, so the final read also covers a file that stops in mid-line.
  WriteFileBytes(dir / "f.txt", "abc\r\ndef\n" + big + "\r\n" + std::string(255, 'y') +
                                    "\r\nlast");
  TextReader r(16);
  ASSERT_TRUE(r.Open(dir / "f.txt"));
  std::string piece;
  bool complete;
  ASSERT_TRUE(r.ReadPiece(piece, 255, complete));
  EXPECT_EQ(piece, "abc");
  EXPECT_TRUE(complete);
  // The offset counts the line end too: three letters plus CR and LF make 5.
  EXPECT_EQ(r.Offset(), 5);
  ASSERT_TRUE(r.ReadPiece(piece, 255, complete));
  EXPECT_EQ(piece, "def");
  // With a limit of 255, the 600 characters arrive as 255, 255 and 90, and only the third piece
  // reports the line complete.
  std::size_t total = 0;
  int pieces = 0;
  do {
    ASSERT_TRUE(r.ReadPiece(piece, 255, complete));
    total += piece.size();
    ++pieces;
  } while (!complete);
  EXPECT_EQ(total, 600u);
  EXPECT_EQ(pieces, 3);
  ASSERT_TRUE(r.ReadPiece(piece, 255, complete));
  EXPECT_EQ(piece.size(), 255u);
  EXPECT_TRUE(complete) << "a full piece followed by its line end ends the line";
  ASSERT_TRUE(r.ReadLine(piece));
  EXPECT_EQ(piece, "last");
  EXPECT_FALSE(r.ReadLine(piece));
}

TEST(FileReplacer, ReplacesInOneStepAndKeepsOldOnFailure) {
  TempDir dir;
  std::string target = dir / "NEWS.PRM";
  WriteFileBytes(target, "old\r\n");
  {
    FileReplacer w;
    ASSERT_TRUE(w.Begin(target));
    // The temporary sits beside the target, with the target's extension replaced by $$$.
    EXPECT_EQ(w.TemporaryPath(), dir / "NEWS.$$$");
    w.WriteLine("new");
    w.Abort();
  }
  EXPECT_EQ(ReadFileBytes(target), "old\r\n");
  EXPECT_FALSE(FileExists(dir / "NEWS.$$$"));
  FileReplacer w;
  ASSERT_TRUE(w.Begin(target));
  w.WriteLine("new");
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(ReadFileBytes(target), "new\r\n");
  // A new file is the owner's alone (a replaced one keeps its mode).
  std::string fresh = dir / "NEW.INI";
  // The same writer is used again after its commit, this time for a target that does not exist yet
  // and gets no lines.
  ASSERT_TRUE(w.Begin(fresh));
  ASSERT_TRUE(w.Commit());
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileReplacer, NeverFollowsALinkPlantedAsTheTemporary) {
  TempDir dir;
  std::string target = dir / "NEWS.INI";
  std::string victim = dir / "victim";
  WriteFileBytes(victim, "keep\n");
  // The link occupies the very name the writer derives for NEWS.INI. Opening it in place would
  // send the new text into the victim file.
  ASSERT_EQ(symlink(victim.c_str(), (dir / "NEWS.$$$").c_str()), 0);
  FileReplacer w;
  ASSERT_TRUE(w.Begin(target));
  w.WriteLine("state");
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(ReadFileBytes(victim), "keep\n");
  EXPECT_EQ(ReadFileBytes(target), "state\r\n");
}

TEST(Collection, OverflowLeavesItUnchanged) {
  Collection<int> c;
  for (std::size_t i = 0; i < kCollectionLimit; ++i) ASSERT_TRUE(c.Append(int(i)));
  // Inserting at the front would shift every element, so finding 0 still in first place shows that
  // the refusal came before anything moved.
  EXPECT_FALSE(c.Insert(0, -1));
  EXPECT_TRUE(c.TakeOverflow());
  EXPECT_EQ(c.Count(), kCollectionLimit);
  EXPECT_EQ(c[0], 0);
}

TEST(ShortString, Numbers) {
  std::string_view v = "- 12 34x";
  // Each call consumes what it parsed from the view: the first takes the sign, the blank and 12,
  // the second skips a blank and takes 34, leaving the x.
  EXPECT_EQ(TakeLenientNumber(v), -12);
  EXPECT_EQ(TakeLenientNumber(v), 34);
  EXPECT_EQ(v, "x");
  long long n = 0;
  // Blanks are accepted before the number but not after it.
  EXPECT_FALSE(ParseWholeNumber("600 ", n));
  EXPECT_TRUE(ParseWholeNumber("  -300", n));
  EXPECT_EQ(n, -300);
  EXPECT_EQ(LeadingNumber("  211 5 1 5 g"), 211);
}

// Which window greys a command while it has the focus; the frame's own
// commands stay available whichever it is.
TEST(Commands, GreyedSetsOfTheWindows) {
  auto in = [](std::span<const int> set, int c) { return std::find(set.begin(), set.end(), c) != set.end(); };
  struct Case {
    int command;
    bool news, mail, composer;
  };
  // The flags follow the order news, mail, composer; true means the command is greyed there. A
  // command that changes its availability needs its row changed here.
  const Case cases[] = {
      {kCmdReconnect, false, true, true},     {kCmdFetchMail, false, false, true},
      {kCmdPrint, false, false, true},        {kCmdSendQueuedMail, false, false, false},
      {kCmdZapAll, false, true, true},        {kCmdDiscardUnsubscribed, false, true, true},
      {kCmdInsertFolder, true, false, true},  {kCmdCompressFolder, true, false, true},
      {kCmdReadAll, false, true, true},       {kCmdCatchUpAll, false, true, true},
      {kCmdReply, false, false, true},        {kCmdForward, false, false, true},
      {kCmdPost, false, true, true},          {kCmdSkip, false, true, true},
      {kCmdSave, false, false, true},         {kCmdDeleteArticle, true, false, true},
      {kCmdArchive, false, false, true},      {kCmdBounce, true, false, true},
      {kCmdFullHeaders, false, false, true},  {kCmdUnsorted, false, false, true},
      {kCmdEditCopy, false, false, false},    {kCmdTile, false, false, false},
      {kAccelF5, false, false, false},        {kAccelCtrlR, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in(NewsWindowGreyed(), c.command), c.news) << c.command;
    EXPECT_EQ(in(MailWindowGreyed(), c.command), c.mail) << c.command;
    EXPECT_EQ(GreyedInComposer(c.command), c.composer) << c.command;
  }
  for (int c : {kCmdSetup, kCmdExit, kCmdSaveSettings, kCmdNetworkSetup, kCmdPrinterSetup, kCmdFont,
                kCmdHelpIndex, kCmdHelpButtons, kCmdAbout}) {
    EXPECT_TRUE(IsFrameCommand(c)) << c;
    EXPECT_FALSE(in(NewsWindowGreyed(), c) || in(MailWindowGreyed(), c) || GreyedInComposer(c)) << c;
  }
  EXPECT_FALSE(IsFrameCommand(kCmdReconnect));
  EXPECT_FALSE(IsFrameCommand(kCmdPrint));
}

TEST(Commands, AcceleratorsAndKinds) {
  std::set<std::string> keys;
  std::set<int> commands;
  for (const Accelerator& a : kAccelerators) {
    // The insertion fails on a duplicate, so no key may appear twice in the table, and no command
    // may have two keys.
    EXPECT_TRUE(keys.insert(a.key).second) << a.key;
    EXPECT_TRUE(commands.insert(a.command).second) << a.key;
  }
  // This walks the numeric range, so a command given a number between these two must be checkable
  // as well.
  for (int c = kCmdFullHeaders; c <= kCmdUnsorted; ++c) EXPECT_TRUE(IsCheckableCommand(c)) << c;
  EXPECT_FALSE(IsCheckableCommand(kCmdBounce));
  EXPECT_FALSE(IsCheckableCommand(kCmdTile));
  for (int c : {kCmdEditCut, kCmdEditCopy, kCmdEditPaste, kCmdEditDelete}) EXPECT_TRUE(IsEditCommand(c)) << c;
  EXPECT_FALSE(IsEditCommand(kCmdTile));
}
