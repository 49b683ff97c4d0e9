// The header cache against the harness's INN: a reopen lists the cached
// lines and asks only for what is new, read articles come back with "show
// read", cancelled articles leave the cache, and a group opens from the
// cache alone when there is no server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "net/lineconnection.h"
#include "news/headercache.h"
#include "news/nntpio.h"
#include "news/post.h"
#include "news/session.h"
#include "support/delayproxy.h"
#include "support/testsupport.h"

namespace {

class NewsCacheInn : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings;
    savedMailDir_ = MailDir;
    MailDir = dir.path();
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    host_ = RequireEnv("KESTREL_NNTP_HOST");
    port_ = RequireEnv("KESTREL_NNTP_PORT");
    proxy_ = std::make_unique<DelayProxy>(host_, static_cast<std::uint16_t>(std::stoi(port_)), 0);
    Settings.nntpHost = "127.0.0.1:" + std::to_string(proxy_->Port());
    Settings.user = "cacher" + std::to_string(getpid());
    Settings.site = "kestrel.test";
    Settings.fullname = "Cache Tester";
    Settings.timeout = 30;
    std::string error;
    ASSERT_TRUE(cache.Open(HeaderCachePath(), error)) << error;
    session = std::make_unique<NntpSession>(connection);
    session->headerCache = &cache;
    std::string failure;
    ASSERT_TRUE(session->Connect(failure)) << failure;
  }
  void TearDown() override {
    if (connection.IsConnected()) session->Quit();
    session.reset();
    SetReportErrorHook(oldError_);
    Settings = saved_;
    MailDir = savedMailDir_;
  }
  std::string NewGroup() {
    std::string name = "test.cache" + std::to_string(getpid()) + "x" +
                       std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
    std::string innDir = RequireEnv("KESTREL_INN_DIR");
    std::string runDir = innDir.substr(0, innDir.rfind('/'));
    std::string source = __FILE__;
    std::string root = source.substr(0, source.rfind("/tests/"));
    std::string cmd = root + "/scripts/servers newgroup " + runDir + " " + name + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return name;
  }
  // Posts articles `from`-`to` ("cached N") and returns their Message-IDs.
  std::vector<std::string> PostRange(const std::string& group, int from, int to, const std::string& control = "",
                                     const std::vector<std::string>& targets = {}) {
    std::vector<std::string> ids;
    WriteFileBytes(dir / "body.txt", "body\n");
    for (int n = from; n <= to; ++n) {
      PostHeader h;
      h.newsgroups = group;
      h.subject = control.empty() ? "cached " + std::to_string(n) : "cmsg cancel " + targets[n - from];
      if (!control.empty()) h.control = "cancel " + targets[n - from];
      EXPECT_EQ(PostArticle(h, dir / "body.txt", "", *session), "") << n;
      std::vector<std::string> log;
      EXPECT_TRUE(ReadAllLines(MailDir + "news.log", log));
      for (const std::string& l : log)
        if (l.rfind("Message-ID: ", 0) == 0) ids.push_back(l.substr(12));
      std::remove((MailDir + "news.log").c_str());
    }
    return ids;
  }
  // Opens the group (as Enter on its line does) and returns the numbers
  // listed and the bytes the server sent for it.
  std::vector<std::int32_t> Reopen(const std::string& group, long long* bytes = nullptr) {
    if (!session->allGroups.Find(group)) session->allGroups.Insert(new NewsGroup{group});
    session->SetSubscribed(group, true);
    session->summaries.sortMode = kSortUnsorted;
    long long before = proxy_->BytesToClients();
    session->SelectGroup(session->FindSubscribed(group));
    session->ScanGroup();
    // The proxy has passed on what was read: the reply is in before the scan ends.
    if (bytes) *bytes = proxy_->BytesToClients() - before;
    std::vector<std::int32_t> numbers;
    for (std::size_t i = 0; i < session->summaries.Count(); ++i) numbers.push_back(session->summaries.At(i).number);
    return numbers;
  }
  static std::vector<std::int32_t> Range(int lo, int hi, std::set<int> without = {}) {
    std::vector<std::int32_t> v;
    for (int n = lo; n <= hi; ++n)
      if (!without.count(n)) v.push_back(n);
    return v;
  }

  TempDir dir;
  HeaderCache cache;
  LineConnection connection;
  std::unique_ptr<NntpSession> session;
  std::vector<std::string> errors;

 private:
  SettingsRecord saved_;
  std::string savedMailDir_;
  TextHook oldError_;
  std::string host_, port_;
  std::unique_ptr<DelayProxy> proxy_;
};

TEST_F(NewsCacheInn, ReopenListsTheCacheAndAsksOnlyForNewArticles) {
  const std::string group = NewGroup();
  PostRange(group, 1, 30);
  long long firstBytes = 0, bytes = 0;
  ASSERT_EQ(Reopen(group, &firstBytes), Range(1, 30));
  for (int n = 1; n <= 10; ++n) session->currentGroup->MarkArticle(n, true);

  // Nothing new: the cached unread lines, and little more than GROUP's reply.
  EXPECT_EQ(Reopen(group, &bytes), Range(11, 30));
  EXPECT_LT(bytes, 200) << "first scan " << firstBytes;
  EXPECT_EQ(session->summaries.At(0).Subject(), "cached 11");
  EXPECT_EQ(session->summaries.At(0).author, "Cache Tester");

  // Read articles come back from the cache when asked for.
  session->showRead = true;
  EXPECT_EQ(Reopen(group, &bytes), Range(1, 30));
  EXPECT_LT(bytes, 200);
  session->showRead = false;

  // New posts: only they are fetched.
  PostRange(group, 31, 35);
  EXPECT_EQ(Reopen(group, &bytes), Range(11, 35));
  EXPECT_LT(bytes, firstBytes / 3);
  EXPECT_EQ(session->summaries.At(24).Subject(), "cached 35");

  // Another run on the same file: the cache is kept between runs.
  HeaderCache again;
  std::string error;
  ASSERT_TRUE(again.Open(HeaderCachePath(), error)) << error;
  session->headerCache = &again;
  EXPECT_EQ(Reopen(group, &bytes), Range(11, 35));
  EXPECT_LT(bytes, 200);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Cancelled articles leave the cache and the list. INN keeps its GROUP
// numbers as they were (count and low-water mark) until its overview
// expiry runs, so the check by LISTGROUP is what finds them: made due at
// every open here.
TEST_F(NewsCacheInn, CancelledArticlesLeaveTheCache) {
  cache.SetCheckInterval(0);
  const std::string group = NewGroup();
  std::vector<std::string> ids = PostRange(group, 1, 12);
  ASSERT_EQ(ids.size(), 12u);
  ASSERT_EQ(Reopen(group), Range(1, 12));
  PostRange(group, 1, 4, "cancel", {ids[0], ids[1], ids[5], ids[6]});
  EXPECT_EQ(Reopen(group), Range(3, 12, {6, 7}));
  EXPECT_EQ(cache.Count(NntpHostText(), group), 8);
  // With new posts beside the cancels too.
  PostRange(group, 13, 14);
  PostRange(group, 1, 1, "cancel", {ids[9]});
  EXPECT_EQ(Reopen(group), Range(3, 14, {6, 7, 10}));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// No server: the group's list comes from the cache alone.
TEST_F(NewsCacheInn, OfflineOpenListsTheCache) {
  const std::string group = NewGroup();
  PostRange(group, 1, 6);
  ASSERT_EQ(Reopen(group), Range(1, 6));
  session->currentGroup->MarkArticle(2, true);
  session->Quit();
  session->summaries.Clear();
  ASSERT_TRUE(session->ListCached());
  std::vector<std::int32_t> numbers;
  for (std::size_t i = 0; i < session->summaries.Count(); ++i) numbers.push_back(session->summaries.At(i).number);
  EXPECT_EQ(numbers, Range(1, 6, {2}));
  // A group never cached has nothing to show.
  session->allGroups.Insert(new NewsGroup{"test.never.cached"});
  session->SetSubscribed("test.never.cached", true);
  session->SelectGroup(session->FindSubscribed("test.never.cached"));
  EXPECT_FALSE(session->ListCached());
}

// An article read is kept; with the connection gone the same article opens
// from the cache with the same display lines, one never read does not.
TEST_F(NewsCacheInn, ArticleReadOpensFromTheCacheWithoutTheServer) {
  const std::string group = NewGroup();
  PostRange(group, 1, 3);
  ASSERT_EQ(Reopen(group), Range(1, 3));
  const ArticleLoadOptions options{.fullHeaders = true};
  session->SelectSummary(1);
  ASSERT_TRUE(session->LoadArticle(options));
  ASSERT_FALSE(session->articleOffline);
  const std::vector<std::string> shown = session->articleText.textLines.Items();
  ASSERT_FALSE(shown.empty());
  session->Quit();
  ASSERT_TRUE(session->LoadArticle(options));
  EXPECT_TRUE(session->articleOffline);
  EXPECT_EQ(session->articleText.textLines.Items(), shown);
  EXPECT_EQ(session->articleText.subject, "cached 2");
  session->SelectSummary(2);
  EXPECT_FALSE(session->LoadCachedArticle(options));
  EXPECT_FALSE(session->articleOffline);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
