// The search of cached news in the header cache file: subjects and authors
// of the cached lines, the bodies of the kept articles through the
// full-text index, and the index kept in step as articles come and go.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "news/headercache.h"
#include "support/testsupport.h"

namespace {

constexpr const char* kServer = "h:119";

std::string Article(const std::string& subject, const std::string& body) {
  return "From: a@b (Al)\nSubject: " + subject + "\n\n" + body + "\n";
}

std::vector<std::pair<std::string, std::int32_t>> Found(HeaderCache& cache, const std::vector<std::string>& groups,
                                                        const std::string& line) {
  std::vector<std::pair<std::string, std::int32_t>> v;
  for (const CachedHit& h : cache.Search(kServer, groups, line)) v.emplace_back(h.group, h.number);
  return v;
}

class CacheSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
    ASSERT_TRUE(cache.Store(kServer, "g.one",
                            {{1, "Falcon news", "Al", "d1", "3"},
                             {2, "Hawk news", "\xc3\x89mile <e@x>", "d2", "3"},
                             {3, "Owls", "Bo", "d3", "3"}},
                            {1, 3}));
    ASSERT_TRUE(cache.Store(kServer, "g.two", {{7, "Kestrel", "Cy", "d7", "1"}}, {7, 7}));
    ASSERT_TRUE(cache.Store(kServer, "g.off", {{9, "Kestrel too", "Cy", "d9", "1"}}, {9, 9}));
  }
  TempDir dir;
  HeaderCache cache;
};

// Subjects and authors by substring in any case, bodies by word (or its
// beginning); only the groups asked for, in their order, then by number;
// all words must be found; the body hit carries its cached line.
TEST_F(CacheSearch, SubjectsAuthorsAndBodiesOfTheGroupsAsked) {
  ASSERT_TRUE(cache.PutArticle(kServer, "g.one", 3, Article("Owls", "The feathers of a barn owl.")));
  ASSERT_TRUE(cache.PutArticle(kServer, "g.two", 7, Article("Kestrel", "Hovering FEATHERS")));
  ASSERT_TRUE(cache.PutArticle(kServer, "g.off", 9, Article("Kestrel too", "feathers")));
  const std::vector<std::string> groups = {"g.two", "g.one", "g.none"};
  using Hits = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(Found(cache, groups, "NEWS"), (Hits{{"g.one", 1}, {"g.one", 2}}));
  EXPECT_EQ(Found(cache, groups, "\xc3\xa9mile"), (Hits{{"g.one", 2}}));
  EXPECT_EQ(Found(cache, groups, "feather"), (Hits{{"g.two", 7}, {"g.one", 3}}));
  EXPECT_EQ(Found(cache, groups, "feathers barn"), (Hits{{"g.one", 3}}));
  EXPECT_EQ(Found(cache, groups, "kestrel"), (Hits{{"g.two", 7}}));  // subject; g.off not asked
  EXPECT_TRUE(Found(cache, groups, "falcon hovering").empty());   // one word each: no match
  EXPECT_TRUE(Found(cache, groups, "   ").empty());
  // The header line is not searched as body ("Subject" is only in it).
  EXPECT_TRUE(Found(cache, groups, "subject").empty());
  const std::vector<CachedHit> hits = cache.Search(kServer, groups, "barn");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].inBody);
  EXPECT_EQ(hits[0].subject, "Owls");
  EXPECT_EQ(hits[0].author, "Bo");
  EXPECT_EQ(hits[0].date, "d3");
}

// What is typed is never taken for the index's query syntax.
TEST_F(CacheSearch, QuerySyntaxIsText) {
  ASSERT_TRUE(cache.PutArticle(kServer, "g.one", 1, Article("Falcon news", "say \"hi\" (or not) AND NEAR")));
  for (const char* line : {"\"hi\"", "(or", "AND", "NEAR(", "*", "-x", "a:b", "\"", "^hi"}) {
    SCOPED_TRACE(line);
    bool more = true;
    cache.Search(kServer, {"g.one"}, line, &more);  // no error, no crash
    EXPECT_FALSE(more);
  }
  EXPECT_EQ(Found(cache, {"g.one"}, "\"hi\" (or").size(), 1u);
}

// The index follows the articles: a copy replaced, expired, cancelled, or
// dropped by the limit takes its words with it; the cap sets `more`.
TEST_F(CacheSearch, IndexKeptInStepWithTheArticles) {
  ASSERT_TRUE(cache.PutArticle(kServer, "g.one", 1, Article("Falcon news", "alpha")));
  ASSERT_TRUE(cache.PutArticle(kServer, "g.one", 1, Article("Falcon news", "beta")));
  ASSERT_TRUE(cache.PutArticle(kServer, "g.one", 2, Article("Hawk news", "gamma")));
  ASSERT_TRUE(cache.PutArticle(kServer, "g.one", 3, Article("Owls", "delta")));
  EXPECT_TRUE(Found(cache, {"g.one"}, "alpha").empty());
  EXPECT_EQ(Found(cache, {"g.one"}, "beta").size(), 1u);
  cache.Expire(kServer, "g.one", 2, 3);  // 1 expired
  EXPECT_TRUE(Found(cache, {"g.one"}, "beta").empty());
  cache.KeepOnly(kServer, "g.one", {2, 3}, {3});  // 2 cancelled
  EXPECT_TRUE(Found(cache, {"g.one"}, "gamma").empty());
  EXPECT_EQ(Found(cache, {"g.one"}, "delta").size(), 1u);
  bool more = false;
  EXPECT_EQ(cache.Search(kServer, {"g.one"}, "o", &more, 1).size(), 1u);  // "Owls" and "Bo"... capped
  cache.Clear();
  EXPECT_TRUE(Found(cache, {"g.one"}, "delta").empty());
  // The index agrees with its rows after all that.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "HEADERS.DB").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO article_words(article_words, rank) VALUES('integrity-check', 1)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A cache file kept before the index existed: its articles are indexed on
// open.
TEST(CacheSearchFile, ArticlesOfAnOlderFileAreIndexed) {
  TempDir dir;
  const std::string path = dir / "HEADERS.DB";
  {
    HeaderCache cache;
    std::string error;
    ASSERT_TRUE(cache.Open(path, error)) << error;
    ASSERT_TRUE(cache.Store(kServer, "g", {{1, "s", "a", "", ""}}, {1, 1}));
    ASSERT_TRUE(cache.PutArticle(kServer, "g", 1, Article("s", "ptarmigan")));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER article_words_in; DROP TRIGGER article_words_out; DROP TABLE article_words",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(path, error)) << error;
  EXPECT_EQ(Found(cache, {"g"}, "ptarmigan").size(), 1u);
}

}  // namespace
