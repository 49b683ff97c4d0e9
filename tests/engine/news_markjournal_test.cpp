// The journal of read marks ("NEWS.JNL"): read back as far as it is sound,
// every kind of change recovered by the next start, removed by each save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/textfile.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/markjournal.h"
#include "news/session.h"
#include "support/testsupport.h"

namespace {

using Lines = std::vector<std::string>;

TEST(MarkJournal, ReadAsFarAsItIsSound) {
  const Lines lines = {"a.one Y 10 3-4", "b.two N", "c.three Y 7 " + std::string(300, '1')};
  std::string whole;
  for (const std::string& l : lines) whole += JournalRecord(l);
  const std::size_t second = whole.find('\n') + 1;
  std::string flipped = whole;
  flipped[second + 12] ^= 1;  // inside the second record's line
  std::string badHex = whole;
  badHex[second] = 'G';
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t sound;
  };
  const Case cases[] = {
      {"whole", whole, 3},
      {"cut inside the last record", whole.substr(0, whole.size() - 20), 2},
      {"last line feed missing", whole.substr(0, whole.size() - 1), 2},
      {"zeros after the records (a power cut)", whole + std::string(4096, '\0'), 3},
      {"a changed byte in the second record", flipped, 1},
      {"no checksum in the second record", badHex, 1},
      {"an empty line first", "\n" + whole, 0},
      {"a NEWS.INI line without a checksum", "a.one Y 10\n" + whole, 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseJournal(c.bytes), Lines(lines.begin(), lines.begin() + static_cast<long>(c.sound)));
  }
}

// Records are written at once and synced at most kSyncDelay after they came.
TEST(MarkJournal, SyncedWithinTheDelay) {
  TempDir dir;
  ReadMarkJournal j;
  j.SetPath(dir / "NEWS.JNL");
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  ASSERT_TRUE(j.Append("a.one Y 1", t0));
  EXPECT_FALSE(j.Unsynced()) << "the first record after a quiet time is synced at once";
  ASSERT_TRUE(j.Append("a.one Y 2", t0 + milliseconds(300)));
  EXPECT_TRUE(j.Unsynced());
  EXPECT_TRUE(j.SyncWhenDue(t0 + seconds(1)));
  EXPECT_FALSE(j.SyncWhenDue(t0 + ReadMarkJournal::kSyncDelay));
  EXPECT_FALSE(j.Unsynced());
  EXPECT_EQ(j.ReadBack(), (Lines{"a.one Y 1", "a.one Y 2"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "NEWS.JNL").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  j.Remove();
  EXPECT_FALSE(FileExists(dir / "NEWS.JNL"));

  // A link in its place is not followed: no journal then.
  TempDir other;
  ASSERT_EQ(::symlink((other / "target").c_str(), (dir / "NEWS.JNL").c_str()), 0);
  EXPECT_FALSE(j.Append("a.one Y 3", t0 + seconds(10)));
  EXPECT_FALSE(FileExists(other / "target"));
}

// A session as the news window makes it, over NEWS.INI in `dir`.
struct Session {
  LineConnection connection;  // never connected
  NntpSession session{connection};
  explicit Session(const TempDir& dir) {
    session.LoadReadState(dir / "NEWS.INI");
    session.readStatePath = dir / "NEWS.INI";
    session.StartJournal(dir / "NEWS.JNL");
  }
  std::string State() const {
    std::string text;
    for (std::size_t i = 0; i < session.allGroups.Count(); ++i) {
      std::string line = ReadStateLineText(*session.allGroups.At(i));
      if (!line.empty()) text += line + "\n";
    }
    return text;
  }
};

// Each kind of change made after the last save is found by the next start
// when the run ended without its save; the start saves and drops the journal.
TEST(MarkJournal, EveryChangeIsRecoveredByTheNextStart) {
  TempDir dir;
  auto old = SetReportErrorHook([](std::string_view) {});  // XHDR fails offline
  const std::string original =
      "a.read Y 100 90-100\r\nb.plain Y \r\nc.old N 50\r\nd.gone N 30\r\ne.sub Y 40\r\n";
  WriteFileBytes(dir / "NEWS.INI", original);
  std::string lost;
  {
    Session run(dir);
    NntpSession& s = run.session;
    s.allGroups.Insert(new NewsGroup{"f.new"});
    s.SetSubscribed("f.new", true);
    s.SetSubscribed("e.sub", false);
    s.SelectGroup(s.FindSubscribed("a.read"));  // leaving no group: no save
    for (std::int32_t n : {90, 91, 95, 120}) {
      auto summary = std::make_unique<ArticleSummary>();
      summary->number = n;
      s.summaries.Insert(std::move(summary));
    }
    for (int i = 0; i < 4; ++i) s.MarkWithXref(i, true);  // XHDR fails offline: only this group
    s.MarkWithXref(1, false);
    s.allGroups.Find("c.old")->subscribed = false;
    s.SetSubscribed("d.gone", false);
    s.DiscardUnsubscribed(true);  // c.old and d.gone leave NEWS.INI
    ASSERT_TRUE(FileExists(dir / "NEWS.JNL"));
    lost = run.State();
    EXPECT_EQ(ReadFileBytes(dir / "NEWS.INI"), original) << "saved already";
  }  // ends without a save, as under kill -9
  Session next(dir);
  EXPECT_EQ(next.State(), lost);
  EXPECT_EQ(lost, "a.read Y 120 91-94 96-119\nb.plain Y \nf.new Y \n");
  EXPECT_FALSE(FileExists(dir / "NEWS.JNL")) << "folded and removed at the start";
  EXPECT_EQ(Session(dir).State(), lost) << "NEWS.INI itself holds it now";
  EXPECT_FALSE(next.session.dirty);

  // A save to NEWS.INI drops the journal; marks after it start a new one.
  next.session.SelectGroup(0);
  next.session.MarkAllRead();
  ASSERT_TRUE(FileExists(dir / "NEWS.JNL"));
  next.session.SaveReadState(dir / "NEWS.INI");
  EXPECT_FALSE(FileExists(dir / "NEWS.JNL"));
  SetReportErrorHook(old);
}

// The journal stays small: past its fold size, the frame's next call of
// SaveReadStateWhenDue saves it into the file without waiting for the delay.
TEST(MarkJournal, ALargeJournalIsFoldedIntoTheFile) {
  TempDir dir;
  std::string scattered = "big.group Y 40000";
  for (int n = 2; n < 20000; n += 2) scattered += " " + std::to_string(n);
  WriteFileBytes(dir / "NEWS.INI", scattered + "\r\n");
  Session run(dir);
  NntpSession& s = run.session;
  bool folded = false;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    s.SetSubscribed("big.group", i % 2 != 0);  // each record is the whole long line
    s.SaveReadStateWhenDue(t0);                // the delay is never reached
    ASSERT_LE(s.Journal().Size(), NntpSession::kJournalFoldSize);
    folded = folded || !StartsWith(ReadFileBytes(dir / "NEWS.INI"), "big.group Y ");
  }
  EXPECT_TRUE(folded);
}

}  // namespace
