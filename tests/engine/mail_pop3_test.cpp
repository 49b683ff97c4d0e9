// POP3 retrieval against the harness's Dovecot (and scripted peers for
// what a real server will not do on demand).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

class Pop3 : public ::testing::Test {
 protected:
  void SetUp() override {
    maildir_ = RequireEnv("KESTREL_POP_MAILDIR");
    Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv("KESTREL_POP_PORT");
    Settings.popUsername = RequireEnv("KESTREL_POP_USER");
    Settings.popPassword = RequireEnv("KESTREL_POP_PASS");
    Settings.popReadonly = 0;
    if (getenv("MAILTEST_DEBUG")) Settings.debug = true;
    ClearMailbox();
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
    // Names never used before (the server remembers old ones), in the order
    // the server is to number them.
    static long long serial = static_cast<long long>(std::time(nullptr)) * 100000;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      ++serial;
      char name[64];
      std::snprintf(name, sizeof name, "%lld.M%lldP%d.seed", serial, serial, static_cast<int>(::getpid()));
      std::string path = maildir_ + "/new/" + name;
      WriteFileBytes(path, messages[i]);
      ::chmod(path.c_str(), 0644);
    }
  }
  std::size_t OnServer() { return Files(maildir_ + "/new/").size() + Files(maildir_ + "/cur/").size(); }
  std::string Incoming() {
    return ReadFileBytes(store_.folders[static_cast<std::size_t>(store_.FindFolder("Incoming Mail"))].path);
  }
  void ScanIncoming() {
    store_.SelectFolder(store_.FindFolder("Incoming Mail"));
    store_.SetSortMode(ItemSortMode::Unsorted);
    store_.ScanFolder();
  }

  std::string maildir_;
  TempDir dir_;
  MailStore store_;
};

std::string Simple(int i, const std::string& extra = "") {
  return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@h>\nSubject: message " +
         std::to_string(i) + "\nDate: Mon, 1 Jan 2024 10:00:0" + std::to_string(i % 10) + " GMT\n" + extra +
         "\nbody of " + std::to_string(i) + "\n";
}

}  // namespace

TEST_F(Pop3, EmptyMailbox) {
  FetchResult r = FetchMail(store_, false);
  EXPECT_EQ(r.text, "You have no mail.");
  EXPECT_EQ(r.retrieved, 0);
}

TEST_F(Pop3, ThreeMessagesWithAwkwardLinesAreStoredAndDeleted) {
  Seed({"From: \"First Person\" <first@h>\nFrom: second@h\nSubject: two froms\nDate: Tue, 2 Jan 2024 10:00:00 GMT\n"
        "\nFrom the top\n.\n..two dots\n.hidden\nlast\n",
        "From: cap@h\nX-Status: A\nSubject: capital S\n\nx\n",
        "From: old@h\nX-status: R\nSubject: own status\n\ny\n"});
  FetchResult r = FetchMail(store_, false);
  EXPECT_EQ(r.text, "3 of 3 articles retrieved.");
  EXPECT_EQ(r.retrieved, 3);
  EXPECT_EQ(OnServer(), 0u);
  std::string folder = Incoming();
  EXPECT_NE(folder.find("From First Tue, 2 Jan 2024 10:00:00 GMT\r\n"
                        "From: \"First Person\" <first@h>\r\nFrom: second@h\r\nSubject: two froms\r\n"
                        "Date: Tue, 2 Jan 2024 10:00:00 GMT\r\nX-status: N\r\n\r\n"
                        ">From the top\r\n.\r\n..two dots\r\n.hidden\r\nlast\r\n"),
            std::string::npos)
      << folder;
  EXPECT_NE(folder.find("From cap@h \r\nFrom: cap@h\r\nX-Status: A\r\nSubject: capital S\r\n\r\n"),
            std::string::npos)
      << folder;
  EXPECT_NE(folder.find("X-status: N\r\nSubject: own status\r\n\r\n"), std::string::npos) << folder;
  ScanIncoming();
  ASSERT_EQ(store_.items.Count(), 3u);
  EXPECT_EQ(store_.items[1].status, 'A');
  EXPECT_EQ(store_.items[2].status, 'N');
}

// Received text never marks its stored message deleted (the automatic
// compression would erase it): not a sender beginning with "***", not an
// X-Status header with D in any spelling.
TEST_F(Pop3, ReceivedMailIsNeverStoredAsDeleted) {
  Seed({Simple(1).replace(0, Simple(1).find('\n'), "From: \"***URGENT*** Bank\" <bank@h>"), "From: ***@h\nSubject: bare\n\nx\n",
        Simple(3, "X-Status: D\n"), Simple(4, "x-status: D\n")});
  FetchResult r = FetchMail(store_, false);
  EXPECT_EQ(r.text, "4 of 4 articles retrieved.");
  ScanIncoming();
  EXPECT_EQ(store_.items.Count(), 4u) << Incoming();
  EXPECT_EQ(store_.CurrentFolder()->deletedCount, 0);
  EXPECT_FALSE(store_.CompressionDue());
  for (std::size_t i = 0; i < store_.items.Count(); ++i) EXPECT_EQ(store_.items[i].status, 'N') << i;
}

TEST_F(Pop3, ReadOnlySkipsSeenAndDeletesNothing) {
  Seed({Simple(1), Simple(2, "Status: RO\n"), Simple(3)});
  FetchResult r = FetchMail(store_, true);
  EXPECT_EQ(r.text, "2 of 3 articles retrieved.");
  EXPECT_EQ(OnServer(), 3u);
  ScanIncoming();
  ASSERT_EQ(store_.items.Count(), 2u);
  EXPECT_EQ(store_.items[0].subject, "message 1");
  EXPECT_EQ(store_.items[1].subject, "message 3");

  ClearMailbox();
  Seed({Simple(4, "Status: RO\n")});
  EXPECT_EQ(FetchMail(store_, true).text, "You have no mail.");
}

// Read-only, the server's unique ids (UIDL) tell what earlier fetches took:
// a second fetch takes nothing again. A Status header holding an R marks a
// message read whatever its other letters. The ids kept are only those
// still on the server.
TEST_F(Pop3, ReadOnlyRemembersWhatWasFetched) {
  Seed({Simple(1), Simple(2, "Status: OR\n"), Simple(3)});
  EXPECT_EQ(FetchMail(store_, true).text, "2 of 3 articles retrieved.");
  EXPECT_EQ(FetchMail(store_, true).text, "You have no mail.");
  EXPECT_EQ(OnServer(), 3u);
  Seed({Simple(4)});
  EXPECT_EQ(FetchMail(store_, true).text, "1 of 4 articles retrieved.");
  ScanIncoming();
  ASSERT_EQ(store_.items.Count(), 3u);
  EXPECT_EQ(store_.items[2].subject, "message 4");
  std::string ids = ReadFileBytes(dir_ / "pop.uid");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 3) << ids;

  ClearMailbox();
  Seed({Simple(5)});
  EXPECT_EQ(FetchMail(store_, true).text, "1 of 1 articles retrieved.");
  ids = ReadFileBytes(dir_ / "pop.uid");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
  EXPECT_TRUE(ids.starts_with(Settings.popUsername + "@" + Settings.popHost + " ")) << ids;
}

TEST_F(Pop3, WrongPasswordFetchesNothing) {
  Seed({Simple(1)});
  FetchResult r = FetchMail(store_, false, "not the password");
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(OnServer(), 1u);
  ScanIncoming();
  EXPECT_EQ(store_.items.Count(), 0u);
}

TEST_F(Pop3, ThousandMessages) {
  std::vector<std::string> messages;
  for (int i = 1; i <= 1000; ++i) messages.push_back(Simple(i, "X-Filler: " + std::string(200, 'f') + "\n"));
  Seed(messages);
  FetchResult r = FetchMail(store_, false);
  EXPECT_EQ(r.text, "1000 of 1000 articles retrieved.");
  EXPECT_EQ(OnServer(), 0u);
  ScanIncoming();
  ASSERT_EQ(store_.items.Count(), 1000u);
  EXPECT_EQ(store_.items[999].subject, "message 1000");
}

TEST_F(Pop3, IncomingFolderMadeAgainWhenDeleted) {
  Seed({Simple(1)});
  ASSERT_TRUE(store_.DeleteFolder(store_.FindFolder("Incoming Mail")));
  EXPECT_EQ(FetchMail(store_, false).text, "1 of 1 articles retrieved.");
  ScanIncoming();
  EXPECT_EQ(store_.items.Count(), 1u);
}

TEST_F(Pop3, CommandPromptsForMissingPasswordAndReports) {
  Seed({Simple(1)});
  struct Script : Prompter {
    std::vector<std::string> seen;
    std::string password;
    bool cancel = false;
    Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
      seen.push_back(std::string(caption) + "|" + std::string(text));
      return Answer::Ok;
    }
    bool Input(std::string_view caption, std::string_view prompt, std::string& text, std::size_t max,
               bool hidden) override {
      seen.push_back(std::string(caption) + "|" + std::string(prompt) + "|" + std::to_string(max) +
                     (hidden ? "|hidden" : ""));
      text = password;
      return !cancel;
    }
  } script;
  Prompter* old = SetPrompter(&script);
  script.password = Settings.popPassword;
  Settings.popPassword.clear();

  script.cancel = true;
  EXPECT_FALSE(RunFetchCommand(store_));
  EXPECT_EQ(OnServer(), 1u);

  script.cancel = false;
  int busy = 0;
  EXPECT_TRUE(RunFetchCommand(store_, [&](bool on) { busy += on ? 1 : 10; }));
  EXPECT_EQ(busy, 11);
  EXPECT_TRUE(Settings.popPassword.empty());
  SetPrompter(old);
  EXPECT_EQ(script.seen, (std::vector<std::string>{"POP password|Enter Password|80|hidden",
                                                   "POP password|Enter Password|80|hidden",
                                                   "Fetch Mail|1 of 1 articles retrieved."}));
  // Incoming Mail is on show, scanned.
  EXPECT_EQ(store_.currentFolderIndex, store_.FindFolder("Incoming Mail"));
  EXPECT_EQ(store_.items.Count(), 1u);
}

// A server that dies in the middle of the second message: the first one is
// stored and deleted, the second is neither stored nor deleted.
TEST(Pop3Scripted, ServerLostDuringRetrieve) {
  TempDir dir;
  MailDir = dir.path();
  ScriptedPeer peer([](PeerLink& link) {
    link.Send("+OK ready\r\n");
    link.ReadLine();
    link.Send("+OK\r\n");  // USER
    link.ReadLine();
    link.Send("+OK\r\n");  // PASS
    link.ReadLine();
    link.Send("+OK 2 200\r\n");  // STAT
    link.ReadLine();
    link.Send("+OK\r\nFrom: a@h\r\nSubject: whole\r\n\r\nfine\r\n.\r\n");
    link.ReadLine();
    link.Send("+OK deleted\r\n");  // DELE 1
    link.ReadLine();
    link.Send("+OK\r\nFrom: b@h\r\nSubject: torn\r\n\r\nhalf of it");
    link.Pause(50);
    link.Reset();
  });
  Settings.popHost = peer.HostText();
  MailStore store;
  store.EnsureStandardFolders();
  FetchResult r = FetchMail(store, false, "pw");
  peer.Join();
  EXPECT_EQ(r.text, "");
  std::string said = peer.Received(0);
  EXPECT_NE(said.find("RETR 2\r\n"), std::string::npos);
  EXPECT_EQ(said.find("DELE 2"), std::string::npos);
  store.SelectFolder(store.FindFolder("Incoming Mail"));
  store.ScanFolder();
  ASSERT_EQ(store.items.Count(), 1u);
  EXPECT_EQ(store.items[0].subject, "whole");
  EXPECT_EQ(ReadFileBytes(store.folders[static_cast<std::size_t>(store.currentFolderIndex)].path).find("torn"),
            std::string::npos);
}

// A server that falls silent in the middle of a message: the read times
// out once and the connection closes at once (nothing more is sent on a
// connection out of step); the result says which message and why.
TEST(Pop3Scripted, StalledServerIsNotWaitedForTwice) {
  TempDir dir;
  MailDir = dir.path();
  Settings.timeout = 2;
  bool closedAtOnce = false;
  ScriptedPeer peer([&](PeerLink& link) {
    link.Send("+OK ready\r\n");
    for (const char* reply : {"+OK\r\n", "+OK\r\n", "+OK 1 100\r\n"}) {
      link.ReadLine();
      link.Send(reply);
    }
    link.ReadLine();  // RETR 1
    link.Send("+OK\r\nSubject: stalled\r\n\r\nhalf");
    closedAtOnce = link.WaitForClose(3000);
  }, 1, 20000);
  Settings.popHost = peer.HostText();
  MailStore store;
  store.EnsureStandardFolders();
  FetchResult r = FetchMail(store, false, "pw");
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.notes, std::vector<std::string>{
                         "message 1: no data for 2 seconds in the middle of a reply; it was left on the server."});
  peer.Join();
  Settings.timeout = 600;
  EXPECT_TRUE(closedAtOnce) << "the client waited after the time-out";
  EXPECT_EQ(peer.Received(0).find("QUIT"), std::string::npos);
}

namespace {

// A POP3 mailbox for the size bounds. Message `endless` answers RETR with
// "+OK" and then `unit` in 64 KB writes until the client goes; the others
// are whole. `stat` is the STAT reply of each connection in turn.
struct BigBox {
  std::vector<std::string> stat;
  std::string list;
  int endless = 0;
  std::string unit;
};

void ServeBigBox(PeerLink& link, const BigBox& box, int connection) {
  link.Send("+OK ready\r\n");
  for (;;) {
    bool ok = false;
    std::string cmd = link.ReadLine(&ok);
    if (!ok) return;
    int n = cmd.size() > 5 ? std::atoi(cmd.c_str() + 5) : 0;
    if (cmd.rfind("USER", 0) == 0 || cmd.rfind("PASS", 0) == 0 || cmd.rfind("DELE", 0) == 0) {
      link.Send("+OK\r\n");
    } else if (cmd == "STAT") {
      link.Send(box.stat[static_cast<std::size_t>(std::min<int>(connection, static_cast<int>(box.stat.size()) - 1))]);
    } else if (cmd == "LIST") {
      link.Send("+OK\r\n" + box.list + ".\r\n");
    } else if (cmd.rfind("RETR", 0) == 0 && n == box.endless) {
      std::string block;
      while (block.size() < 64 * 1024) block += box.unit;
      link.Send("+OK\r\nFrom: big@h\r\nSubject: big\r\n\r\n");
      while (link.Send(block)) {
      }
      return;
    } else if (cmd.rfind("RETR", 0) == 0) {
      link.Send("+OK\r\nFrom: m" + std::to_string(n) + "@h\r\nSubject: message " + std::to_string(n) +
                "\r\n\r\nbody\r\n.\r\n");
    } else if (cmd == "QUIT") {
      link.Send("+OK bye\r\n");
      return;
    } else {
      link.Send("-ERR\r\n");
    }
  }
}

std::vector<std::string> CommandLines(const std::string& received) {
  std::vector<std::string> out = SplitLines(received);
  for (std::string& line : out)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

// A message over the size bound is left on the server, named with why, and
// the others are fetched: one that STAT and LIST announce too large is not
// asked for at all; one that turns out too large in the middle of its RETR
// (or sends a line without end) costs the connection, and a new one repeats
// the DELE of the first (the mailbox is unchanged) and fetches the rest,
// unless the mailbox changed meanwhile. Nothing of it is stored, and
// "pop.tmp" is gone.
TEST(Pop3Scripted, OversizedMessagesAreLeftOnTheServerAndTheOthersFetched) {
  const ReplyLimits saved = ServerLimits;
  const std::string same = "+OK 3 300\r\n";
  const std::vector<std::string> login = {"USER u", "PASS pw", "STAT"};
  struct Case {
    const char* name;
    BigBox box;
    long long messageLimit;
    std::size_t lineLimit;
    int connections;
    const char* result;
    std::vector<std::string> notes;
    std::vector<std::vector<std::string>> commands;  // after the login, per connection
    std::vector<std::string> subjects;               // stored
  };
  const std::vector<Case> cases = {
      {"announced 600 MB",
       {{"+OK 3 629145700\r\n"}, "1 629145600\r\n2 50\r\n3 50\r\n", 0, ""},
       512LL * 1024 * 1024,
       16 * 1024 * 1024,
       1,
       "2 of 3 articles retrieved.",
       {"message 1: 600 MB, larger than 512 MB; it was left on the server."},
       {{"LIST", "RETR 2", "DELE 2", "RETR 3", "DELE 3", "QUIT"}},
       {"message 2", "message 3"}},
      {"endless message",
       {{same}, "", 2, "more text\r\n"},
       1024 * 1024,
       16 * 1024 * 1024,
       2,
       "2 of 3 articles retrieved.",
       {"message 2: larger than 1 MB; it was left on the server."},
       {{"RETR 1", "DELE 1", "RETR 2"}, {"DELE 1", "RETR 3", "DELE 3", "QUIT"}},
       {"message 1", "message 3"}},
      {"endless line",
       {{same}, "", 2, "z"},
       64 * 1024 * 1024,
       256 * 1024,
       2,
       "2 of 3 articles retrieved.",
       {"message 2: a line longer than 262144 bytes; it was left on the server."},
       {{"RETR 1", "DELE 1", "RETR 2"}, {"DELE 1", "RETR 3", "DELE 3", "QUIT"}},
       {"message 1", "message 3"}},
      {"mailbox changed meanwhile",
       {{same, "+OK 4 400\r\n"}, "", 2, "more text\r\n"},
       1024 * 1024,
       16 * 1024 * 1024,
       2,
       "1 of 3 articles retrieved.",
       {"message 2: larger than 1 MB; it was left on the server.",
        "The mailbox changed meanwhile: the other messages are left for the next fetch."},
       {{"RETR 1", "DELE 1", "RETR 2"}, {"QUIT"}},
       {"message 1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    MailDir = dir.path();
    ServerLimits.mailMessage = k.messageLimit;
    ServerLimits.dataLine = k.lineLimit;
    std::atomic<int> connection{0};
    const BigBox box = k.box;
    ScriptedPeer peer([&](PeerLink& link) { ServeBigBox(link, box, connection++); }, k.connections, 5000);
    Settings.popHost = peer.HostText();
    Settings.popUsername = "u";
    Settings.popPassword = "pw";
    Settings.popReadonly = 0;
    MailStore store;
    store.EnsureStandardFolders();
    // The fetch command's box names each message left after the result.
    ScriptedPrompter prompter;
    Prompter* old = SetPrompter(&prompter);
    EXPECT_TRUE(RunFetchCommand(store));
    SetPrompter(old);
    peer.Join();
    std::string shown = "Fetch Mail|" + std::string(k.result);
    for (const std::string& note : k.notes) shown += "\n" + note;
    EXPECT_EQ(prompter.asked, std::vector<std::string>{shown});
    ASSERT_EQ(peer.Accepted(), k.connections);
    for (int c = 0; c < k.connections; ++c) {
      std::vector<std::string> expected = login;
      expected.insert(expected.end(), k.commands[static_cast<std::size_t>(c)].begin(),
                      k.commands[static_cast<std::size_t>(c)].end());
      EXPECT_EQ(CommandLines(peer.Received(static_cast<std::size_t>(c))), expected) << "connection " << c;
    }
    store.SelectFolder(store.FindFolder("Incoming Mail"));
    store.SetSortMode(ItemSortMode::Unsorted);
    store.ScanFolder();
    std::vector<std::string> subjects;
    for (std::size_t i = 0; i < store.items.Count(); ++i) subjects.emplace_back(store.items[i].subject);
    EXPECT_EQ(subjects, k.subjects);
    EXPECT_FALSE(FileExists(dir / "pop.tmp"));
  }
  ServerLimits = saved;
}

// A bare CR is data: Dovecot passes it through, so a message with old
// CR-only line ends and a line of "." inside would otherwise end early, and
// crafted text would answer the commands that follow it.
TEST_F(Pop3, BareCarriageReturnsAreDataNeverReplies) {
  Seed({"From: a@h\nSubject: old line ends\n\nhello\r.\rmore\r\nlast\n",
        "From: b@h\nSubject: crafted\n\nhi\r.\n+OK\n+OK\nfake\r.\n+OK\n",
        "From: c@h\nSubject: third\n\nbody\n"});
  FetchResult r = FetchMail(store_, false);
  EXPECT_EQ(r.text, "3 of 3 articles retrieved.");
  EXPECT_EQ(OnServer(), 0u);
  std::string folder = Incoming();
  EXPECT_NE(folder.find("X-status: N\r\n\r\nhello\r.\rmore\r\nlast\r\n"), std::string::npos) << folder;
  EXPECT_NE(folder.find("\r\n\r\nhi\r.\r\n+OK\r\n+OK\r\nfake\r.\r\n+OK\r\nFrom c@h"), std::string::npos)
      << folder;
  ScanIncoming();
  ASSERT_EQ(store_.items.Count(), 3u);
  EXPECT_EQ(store_.items[2].subject, "third");
}

// Replies that are not "+OK": nothing further but QUIT.
TEST(Pop3Scripted, RefusalsEndWithQuit) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // to greeting, USER, PASS, STAT, ...
    const char* lastCommand;           // the last command before QUIT
  };
  const std::vector<Case> cases = {
      {"greeting", {"-ERR go away\r\n"}, nullptr},
      {"user", {"+OK\r\n", "-ERR no\r\n"}, "USER u"},
      {"pass", {"+OK\r\n", "+OK\r\n", "+ok lowercase is not good\r\n"}, "PASS pw"},
      {"stat", {"+OK\r\n", "+OK\r\n", "+OK\r\n", "OK 1 1\r\n"}, "STAT"},
      {"retr", {"+OK\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 10\r\n", "-ERR gone\r\n"}, "RETR 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MailDir = dir.path();
    ScriptedPeer peer([&](PeerLink& link) {
      link.Send(c.replies[0]);
      for (std::size_t i = 1; i < c.replies.size(); ++i) {
        link.ReadLine();
        link.Send(c.replies[i]);
      }
      bool ok = true;
      std::string line = link.ReadLine(&ok);
      if (ok && line == "QUIT") link.Send("+OK bye\r\n");
    });
    Settings.popHost = peer.HostText();
    Settings.popUsername = "u";
    MailStore store;
    store.EnsureStandardFolders();
    EXPECT_EQ(FetchMail(store, false, "pw").text, "");
    peer.Join();
    std::string said = peer.Received(0);
    ASSERT_GE(said.size(), 6u);
    EXPECT_EQ(said.substr(said.size() - 6), "QUIT\r\n");
    std::string before = said.substr(0, said.size() - 6);
    if (c.lastCommand) { EXPECT_TRUE(before.size() >= 2 && before.ends_with(std::string(c.lastCommand) + "\r\n")) << said; }
    else EXPECT_EQ(before, "");
  }
}

// A proxy to the real server that cuts both connections once the second
// message is half-way through: Dovecot keeps it (no QUIT came), and the
// folder holds only the first one.
TEST_F(Pop3, ServerLostInTheMiddleOfRetrieve) {
  Seed({Simple(1), Simple(2, "X-Filler: " + std::string(5000, 'f') + "\n")});
  const std::string host = RequireEnv("KESTREL_POP_HOST");
  const int port = std::stoi(RequireEnv("KESTREL_POP_PORT"));
  ScriptedPeer proxy([&](PeerLink& link) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    ASSERT_EQ(::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string fromClient;
    std::size_t afterRetr2 = 0;
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{link.fd(), POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 5000) <= 0) break;
      if (p[0].revents) {
        long n = ::recv(link.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        fromClient.append(buf, static_cast<std::size_t>(n));
        ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (p[1].revents) {
        long n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        bool retr2 = fromClient.find("RETR 2\r\n") != std::string::npos;
        std::size_t pass = static_cast<std::size_t>(n);
        if (retr2) {
          pass = std::min<std::size_t>(pass, 2000 - std::min<std::size_t>(afterRetr2, 2000));
          afterRetr2 += pass;
        }
        if (pass) link.Send(std::string_view(buf, pass));
        if (retr2 && afterRetr2 >= 2000) break;
      }
    }
    ::close(server);  // the server sees the client vanish without QUIT
    link.Reset();
  });
  Settings.popHost = proxy.HostText();
  FetchResult r = FetchMail(store_, false);
  proxy.Join();
  EXPECT_EQ(r.text, "");
  ScanIncoming();
  ASSERT_EQ(store_.items.Count(), 1u);
  EXPECT_EQ(store_.items[0].subject, "message 1");
  EXPECT_EQ(Incoming().find("message 2"), std::string::npos);
  // Dovecot kept both: the DELE of the first was never committed by QUIT.
  EXPECT_EQ(OnServer(), 2u);
}

// A server that never ends a header listing: the fetch gives up instead of
// reading forever.
TEST(Pop3Scripted, EndlessHeaderListingIsCutOff) {
  TempDir dir;
  MailDir = dir.path();
  int blocks = 0;  // of 1,000 lines each, sent before the client hung up
  ScriptedPeer peer([&](PeerLink& link) {
    link.Send("+OK ready\r\n");
    for (int i = 0; i < 3; ++i) {
      link.ReadLine();
      link.Send(i == 2 ? "+OK 1 10\r\n" : "+OK\r\n");
    }
    // A server without UIDL: the fetch goes on with the Status headers.
    EXPECT_EQ(link.ReadLine(), "UIDL");
    link.Send("-ERR unknown command\r\n");
    EXPECT_EQ(link.ReadLine(), "TOP 1 0");
    std::string block;
    for (int i = 0; i < 1000; ++i) block += "X-Junk: more and more\r\n";
    link.Send("+OK\r\n");
    while (blocks < 2000 && link.Send(block)) ++blocks;
    link.Close();
  });
  Settings.popHost = peer.HostText();
  MailStore store;
  store.EnsureStandardFolders();
  EXPECT_EQ(FetchMail(store, true, "pw").text, "");
  peer.Join();
  EXPECT_EQ(peer.Received(0).find("RETR"), std::string::npos);
  EXPECT_LT(blocks, 2000);
}
