// The header cache file on its own: owner-only, a damaged file started
// afresh, a file of the older layout, expiry by the low-water mark,
// renumbering, and the size limit.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/textfile.h"
#include "news/headercache.h"
#include "support/testsupport.h"

namespace {

std::vector<CachedHeader> Headers(int lo, int hi, std::size_t subjectBytes = 10) {
  std::vector<CachedHeader> v;
  for (int n = lo; n <= hi; ++n) v.push_back({n, std::string(subjectBytes, 's') + std::to_string(n), "Al", "", "3"});
  return v;
}

std::vector<std::int32_t> Numbers(HeaderCache& cache, const std::string& group) {
  std::vector<std::int32_t> v;
  cache.ForEach("h:119", group, [&](const CachedHeader& h) { v.push_back(h.number); });
  return v;
}

TEST(HeaderCacheFile, OwnerOnlyAndDamagedFileStartedAfresh) {
  TempDir dir;
  const std::string path = (dir / "HEADERS.DB");
  WriteFileBytes(path, std::string(5000, 'x'));  // no cache of ours
  ::chmod(path.c_str(), 0644);
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(path, error)) << error;
  ASSERT_TRUE(cache.Store("h:119", "g", Headers(1, 3), {1, 3}));
  EXPECT_EQ(Numbers(cache, "g"), (std::vector<std::int32_t>{1, 2, 3}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link in its place is not followed.
  cache.Close();
  std::remove(path.c_str());
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), path.c_str()), 0);
  EXPECT_FALSE(cache.Open(path, error));
}

// Each line comes back as it went in, whatever the line before it held:
// longer, shorter, empty fields, 8-bit text.
TEST(HeaderCacheFile, LinesReadBackWhole) {
  TempDir dir;
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  const std::vector<CachedHeader> stored = {
      {1, std::string(300, 'x'), "A long author name of many bytes", "Mon, 1 Jan 2024 00:00:30 +0000", "120"},
      {2, "Re: short", "B", "", ""},
      {3, "", "", "", "7"},
      {4, "Caf\xc3\xa9 \xe2\x82\xac", "Ren\xc3\xa9", "Tue, 2 Jan 2024 00:00:00 +0000", "1"},
      {5, "Re: ids", "C", "", "2", "<5@h>", "<1@h> <4@h>", "C <c@h> (x)", "Xref: h g:5 o:9"},
  };
  ASSERT_TRUE(cache.Store("h:119", "g", stored, {1, 5}));
  std::vector<CachedHeader> read;
  cache.ForEach("h:119", "g", [&](const CachedHeader& h) { read.push_back(h); });
  ASSERT_EQ(read.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].number, stored[i].number);
    EXPECT_EQ(read[i].subject, stored[i].subject);
    EXPECT_EQ(read[i].author, stored[i].author);
    EXPECT_EQ(read[i].date, stored[i].date);
    EXPECT_EQ(read[i].lines, stored[i].lines);
    EXPECT_EQ(read[i].messageId, stored[i].messageId);
    EXPECT_EQ(read[i].references, stored[i].references);
    EXPECT_EQ(read[i].sender, stored[i].sender);
    EXPECT_EQ(read[i].xref, stored[i].xref);
  }
}

// A cache from before the lines kept their thread and score fields: its
// lines and ranges go (the next scan fetches them whole), its articles stay.
TEST(HeaderCacheFile, LinesOfTheOlderLayoutAreDroppedOnce) {
  TempDir dir;
  const std::string path = dir / "HEADERS.DB";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE groups(id INTEGER PRIMARY KEY, server TEXT NOT NULL, name TEXT NOT NULL,"
                           " lo INTEGER NOT NULL DEFAULT 1, hi INTEGER NOT NULL DEFAULT 0, used INTEGER NOT NULL"
                           " DEFAULT 0, checked INTEGER NOT NULL DEFAULT 0, UNIQUE(server, name));"
                           "CREATE TABLE headers(gid INTEGER NOT NULL, number INTEGER NOT NULL,"
                           " subject TEXT NOT NULL, author TEXT NOT NULL, date TEXT NOT NULL, lines TEXT NOT NULL,"
                           " PRIMARY KEY(gid, number)) WITHOUT ROWID;"
                           "CREATE TABLE articles(gid INTEGER NOT NULL, number INTEGER NOT NULL,"
                           " used INTEGER NOT NULL, body BLOB NOT NULL, PRIMARY KEY(gid, number));"
                           "INSERT INTO groups(id, server, name, lo, hi) VALUES(1, 'h:119', 'g', 1, 2);"
                           "INSERT INTO headers VALUES(1, 1, 'old', 'A', '', '1'), (1, 2, 'old', 'A', '', '1');"
                           "INSERT INTO articles VALUES(1, 1, 1, 'Subject: old\n\nbody\n');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(path, error)) << error;
  EXPECT_TRUE(cache.Covered("h:119", "g").Empty());
  EXPECT_TRUE(Numbers(cache, "g").empty());
  std::string article;
  EXPECT_TRUE(cache.GetArticle("h:119", "g", 1, article));
  ASSERT_TRUE(cache.Store("h:119", "g", {{1, "new", "A", "", "1", "<1@h>", "", "A <a@h>", ""}}, {1, 1}));
  cache.Close();
  ASSERT_TRUE(cache.Open(path, error)) << error;  // the new layout stays
  EXPECT_EQ(Numbers(cache, "g"), std::vector<std::int32_t>{1});
}

// The count a listing found is only reused while nothing changed the
// file: writes of this connection and commits of another one.
TEST(HeaderCacheFile, CountFollowsEveryChange) {
  TempDir dir;
  HeaderCache cache, other;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  ASSERT_TRUE(other.Open(dir / "HEADERS.DB", error)) << error;
  ASSERT_TRUE(cache.Store("h:119", "g", Headers(1, 10), {1, 10}));
  ASSERT_TRUE(cache.Store("h:119", "h", Headers(1, 3), {1, 3}));
  EXPECT_EQ(Numbers(cache, "g").size(), 10u);
  EXPECT_EQ(cache.Count("h:119", "g"), 10);
  EXPECT_EQ(cache.Count("h:119", "h"), 3);  // another group's listing is not reused
  ASSERT_TRUE(cache.Store("h:119", "g", Headers(11, 12), {11, 12}));
  EXPECT_EQ(cache.Count("h:119", "g"), 12);
  EXPECT_EQ(Numbers(cache, "g").size(), 12u);
  cache.KeepOnly("h:119", "g", {1, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(cache.Count("h:119", "g"), 10);
  EXPECT_EQ(Numbers(cache, "g").size(), 10u);
  cache.Expire("h:119", "g", 4, 12);
  EXPECT_EQ(cache.Count("h:119", "g"), 7);
  EXPECT_EQ(Numbers(cache, "g").size(), 7u);
  other.Expire("h:119", "g", 6, 12);  // committed by another connection
  EXPECT_EQ(cache.Count("h:119", "g"), 5);
  EXPECT_EQ(Numbers(cache, "g").size(), 5u);
  cache.Clear();
  EXPECT_EQ(cache.Count("h:119", "g"), 0);
}

// Listings of every size around the reader's batches (2,048 rows) come
// whole and in order; one stopped by the listing's own failure leaves the
// cache usable.
TEST(HeaderCacheFile, LongListingsWholeAndInOrder) {
  TempDir dir;
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  for (int rows : {1, 2047, 2048, 2049, 4096, 6200}) {
    SCOPED_TRACE(rows);
    const std::string group = "g" + std::to_string(rows);
    ASSERT_TRUE(cache.Store("h:119", group, Headers(1, rows), {1, rows}));
    std::vector<std::int32_t> numbers = Numbers(cache, group);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(cache.Count("h:119", group), rows);
  }
  struct Stop {};
  int seen = 0;
  EXPECT_THROW(cache.ForEach("h:119", "g6200",
                             [&](const CachedHeader& h) {
                               if (++seen == 3000) throw Stop{};
                               EXPECT_EQ(h.subject, std::string(10, 's') + std::to_string(h.number));
                             }),
               Stop);
  ASSERT_TRUE(cache.Store("h:119", "g6200", Headers(6201, 6201), {6201, 6201}));
  EXPECT_EQ(cache.Count("h:119", "g6200"), 6201);
  EXPECT_EQ(Numbers(cache, "g6200").back(), 6201);
}

TEST(HeaderCacheFile, ExpiryRenumberingAndJoinedRanges) {
  TempDir dir;
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  ASSERT_TRUE(cache.Store("h:119", "g", Headers(1, 10), {1, 10}));
  ASSERT_TRUE(cache.Store("h:119", "g", Headers(11, 12), {11, 12}));  // joins
  cache.Expire("h:119", "g", 5, 12);
  EXPECT_EQ(Numbers(cache, "g").front(), 5);
  EXPECT_EQ(cache.Covered("h:119", "g").lo, 5);
  EXPECT_EQ(cache.Covered("h:119", "g").hi, 12);
  // Another server's group of the same name is apart.
  EXPECT_TRUE(cache.Covered("other:119", "g").Empty());
  // A scan that does not join the covered range replaces it.
  ASSERT_TRUE(cache.Store("h:119", "g", Headers(40, 41), {40, 41}));
  EXPECT_EQ(Numbers(cache, "g"), (std::vector<std::int32_t>{40, 41}));
  // The server's top below what was cached: renumbered, dropped whole.
  cache.Expire("h:119", "g", 1, 20);
  EXPECT_TRUE(cache.Covered("h:119", "g").Empty());
  EXPECT_TRUE(Numbers(cache, "g").empty());
}

TEST(HeaderCacheFile, LimitDropsArticlesThenTheGroupOpenedLongestAgo) {
  TempDir dir;
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  cache.SetLimit(600 * 1024);
  ASSERT_TRUE(cache.Store("h:119", "old", Headers(1, 1000, 400), {1, 1000}));
  ASSERT_TRUE(cache.PutArticle("h:119", "old", 1, std::string(100000, 'a')));
  ASSERT_TRUE(cache.Store("h:119", "new", Headers(1, 1000, 400), {1, 1000}));
  std::string text;
  EXPECT_FALSE(cache.GetArticle("h:119", "old", 1, text));
  EXPECT_TRUE(cache.Covered("h:119", "old").Empty());
  EXPECT_EQ(cache.Count("h:119", "new"), 1000);
  EXPECT_LE(cache.FileBytes(), 600 * 1024);
  // An article over the bound is not kept.
  EXPECT_FALSE(cache.PutArticle("h:119", "new", 2, std::string(HeaderCache::kArticleMax + 1, 'b')));
}

}  // namespace
