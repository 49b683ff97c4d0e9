// Mail filters on a real fetch from the harness's Dovecot.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "support/testsupport.h"

namespace {

// Runs a real POP3 fetch against a live server and checks what the filter rules do to the mail
// that arrives. Messages are written straight into the server's maildir, fetched through the
// global Settings into a store over a temporary directory, then read back folder by folder. The
// server mailbox is shared state outside the process, so the fixture empties it before and after
// each test.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

class FiltersPop3 : public ::testing::Test {
 protected:
  void SetUp() override {
    maildir_ = RequireEnv("KESTREL_POP_MAILDIR");
    Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv("KESTREL_POP_PORT");
    Settings.popUsername = RequireEnv("KESTREL_POP_USER");
    Settings.popPassword = RequireEnv("KESTREL_POP_PASS");
    // The test expects the fetch to empty the server mailbox, so read-only mode has to be off.
    Settings.popReadonly = 0;
    ClearMailbox();
    // The store is built without a directory, so MailDir has to be set before the folders are
    // loaded.
    MailDir = dir_.path();
    store_.LoadFolders();
    store_.EnsureStandardFolders();
  }
  void TearDown() override { ClearMailbox(); }
  void ClearMailbox() {
    for (const char* sub : {"/new/", "/cur/"})
      for (auto& name : Files(maildir_ + sub)) ::unlink((maildir_ + sub + name).c_str());
  }
  void Seed(const std::vector<std::string>& messages) {
    // Starts from the clock so that file names differ between runs, and being static it keeps
    // counting across calls: at time 1000 the first message gets 100050001.
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000 + 50000;
    for (const std::string& m : messages) {
      ++serial;
      const std::string path =
          maildir_ + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + "P" +
          std::to_string(::getpid()) + ".filters";
      WriteFileBytes(path, m);
      ::chmod(path.c_str(), 0644);
    }
  }
  // "subject status" of each live item of a folder, in file order.
  std::string Listed(const char* title) {
    // The seeded messages all carry the same date, and date order would list the later of two
    // equals first.
    store_.SetSortMode(ItemSortMode::Unsorted);
    store_.SelectFolder(store_.FindFolder(title));
    store_.ScanFolder();
    std::string out;
    for (std::size_t i = 0; i < store_.items.Count(); ++i)
      out += std::string(store_.items[i].subject) + " " + store_.items[i].status + "; ";
    return out;
  }
  std::string maildir_;
  TempDir dir_;
  MailStore store_;
};

// `extra` holds whole header lines, each with its own line end, because the newline after it forms
// the blank line that ends the header.
std::string Message(const std::string& from, const std::string& subject, const std::string& extra = "") {
  return "From: " + from + "\nSubject: " + subject + "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\n" + extra +
         "\nbody\n";
}

}  // namespace

// One message moved to a folder, one marked read, one deleted, one left as
// it came; the malformed rule is named in the fetch's notes and the others
// still count. Every message has left the server.
TEST_F(FiltersPop3, FetchMovesMarksAndDeletes) {
  ASSERT_TRUE(store_.CreateFolder("Lists"));
  WriteFileBytes(dir_ / "FILTERS.TXT",
                 "# filing\n"
                 "List-Id contains kestrel-users -> move Lists\n"
                 "Subject whatever x -> delete\n"
                 "From matches /^newsletter@/i -> read\n"
                 "Subject matches \\bviagra\\b -> delete\n");
  Seed({Message("friend@h", "hello"), Message("ann@h", "release notes", "List-Id: <kestrel-users.lists>\n"),
        Message("Newsletter@shop", "weekly"), Message("x@spam", "Cheap VIAGRA now")});
  FetchResult r = FetchMail(store_, false);
  EXPECT_EQ(r.text, "4 of 4 articles retrieved.");
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "FILTERS.TXT line 3: unknown operator \"whatever\" (contains, is or matches); the rule is "
                         "ignored."}));
  EXPECT_TRUE(Files(maildir_ + "/new/").empty() && Files(maildir_ + "/cur/").empty());
  EXPECT_EQ(Listed("Incoming Mail"), "hello N; weekly R; ");
  // Reads the folder that Listed has just selected and scanned, so this must come before "Lists"
  // is listed.
  EXPECT_EQ(store_.CurrentFolder()->deletedCount, 2);  // the moved one and the deleted one
  EXPECT_EQ(Listed("Lists"), "release notes N; ");
  EXPECT_NE(ReadFileBytes(dir_ / "FILTERS.TXT").find("# filing"), std::string::npos);
}
