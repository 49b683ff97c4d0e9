// POP3 retrieval through a proxy that cuts, stalls or corrupts the
// conversation with the real server at every step. Whatever breaks, the
// fetch ends within its time-out, and no message is lost: each one is still
// on the server or stored whole in "Incoming Mail" (a message is deleted on
// the server only once it is in the folder). A clean fetch afterwards
// brings in everything that was left.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "robust/faultmatrix.h"
#include "robust/killloop.h"
#include "support/testsupport.h"

namespace {

using robust::Direction;
using robust::FaultAction;
using robust::FaultPoint;
using robust::FilesIn;
using robust::FolderFiles;

constexpr int kMessages = 3;
constexpr int kBodyLines = 40;

std::string MaildirPath() { return RequireEnv("KESTREL_POP_MAILDIR"); }

void EmptyMailbox() {
  for (const char* sub : {"/new", "/cur", "/tmp"})
    for (const std::string& f : FilesIn(MaildirPath() + sub)) std::remove(f.c_str());
}

std::string Marker(int i) { return "END-OF-MESSAGE-" + std::to_string(i); }

// The test messages: a few header lines, a body with a leading-dot line
// (stuffed by the server), a line with bare CRs and a last line that proves
// the body is whole.
void SeedMailbox() {
  EmptyMailbox();
  for (int i = 1; i <= kMessages; ++i) {
    std::string m = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                    "@example.org>\nTo: tester@example.org\nSubject: fault test " +
                    std::to_string(i) + "\nDate: Mon, 1 Mar 1999 10:00:0" + std::to_string(i) +
                    " +0000\nMessage-ID: <fault" + std::to_string(i) + "@example.org>\n\n";
    // Line 9 holds bare CRs with a dot between them, which the server
    // passes through: data, never the end of the message.
    for (int l = 0; l < kBodyLines; ++l)
      m += (l == 5 ? "." : "") + std::string("line ") + std::to_string(l) + (l == 9 ? "\r.\rmore" : "") + "\n";
    m += Marker(i) + "\n";
    // Fresh names each time: the server remembers the names it has seen.
    static long serial = 0;
    std::string path = MaildirPath() + "/new/" + std::to_string(::time(nullptr)) + ".M" +
                       std::to_string(++serial) + "P" + std::to_string(::getpid()) + ".robust";
    WriteFileBytes(path, m);
    ::chown(path.c_str(), 65534, 65534);
    ::chmod(path.c_str(), 0644);
  }
}

// Messages still on the server, by their marker.
std::vector<int> OnServer() {
  std::vector<int> present;
  for (int i = 1; i <= kMessages; ++i) {
    for (const char* sub : {"/new", "/cur"})
      for (const std::string& f : FilesIn(MaildirPath() + sub))
        if (ReadFileBytes(f).find(Marker(i)) != std::string::npos) present.push_back(i);
  }
  return present;
}

// How often each message is stored whole in the folder files of `dir`
// (a message counts when its separator and its marker are both there).
std::vector<int> StoredCounts(const std::string& dir) {
  std::vector<int> counts(kMessages + 1, 0);
  for (const std::string& f : FolderFiles(dir)) {
    std::string bytes = ReadFileBytes(f);
    for (int i = 1; i <= kMessages; ++i) {
      std::size_t at = 0;
      while ((at = bytes.find(Marker(i) + "\r\n", at)) != std::string::npos) {
        ++counts[i];
        ++at;
      }
    }
  }
  return counts;
}

struct Cell {
  FaultPoint point;
  bool readOnly = false;
};

void PrintTo(const Cell& c, std::ostream* os) {
  PrintTo(c.point, os);
  if (c.readOnly) *os << " read-only";
}

std::vector<Cell> Cells() {
  // Lines of one retrieved message: the header, the blank line, the body,
  // the marker.
  const int messageLines = 6 + 1 + kBodyLines + 1;
  std::vector<Cell> cells = {
      {{"greeting", "", Direction::FromServer, 0}},
      {{"user_reply", "USER", Direction::FromServer, 0}},
      {{"pass_reply", "PASS", Direction::FromServer, 0}},
      {{"stat_reply", "STAT", Direction::FromServer, 0}},
      {{"retr_status", "RETR 2", Direction::FromServer, 0}},
      {{"retr_header", "RETR 2", Direction::FromServer, 2}},
      {{"retr_body", "RETR 2", Direction::FromServer, 20}},
      {{"retr_marker", "RETR 2", Direction::FromServer, messageLines}},
      {{"retr_end", "RETR 2", Direction::FromServer, messageLines + 1}},
      {{"dele_reply", "DELE 1", Direction::FromServer, 0}},
      {{"quit_reply", "QUIT", Direction::FromServer, 0}},
      {{"retr_command", "DELE 1", Direction::FromClient, 0}},
      {{"top_status", "TOP 2", Direction::FromServer, 0}, true},
      {{"top_header", "TOP 2", Direction::FromServer, 3}, true},
      // Read-only, the unique ids tell what earlier fetches took.
      {{"uidl_reply", "UIDL", Direction::FromServer, 0}, true},
      {{"uidl_list", "UIDL", Direction::FromServer, 2}, true},
  };
  return cells;
}

class Pop3Fault : public ::testing::TestWithParam<std::tuple<Cell, FaultAction>> {};

TEST_P(Pop3Fault, NoMessageLost) {
  const Cell cell = std::get<0>(GetParam());
  const FaultAction action = std::get<1>(GetParam());
  SeedMailbox();
  TempDir dir;
  ResetSettings();
  MailDir = dir.path();
  robust::FaultWire wire("KESTREL_POP_HOST", "KESTREL_POP_PORT", cell.point.tls);
  Settings.popHost = wire.HostText();
  Settings.popUsername = RequireEnv("KESTREL_POP_USER");
  Settings.timeout = 2;
  if (cell.point.tls) Settings.popTls = 2;
  robust::ReportedErrors errors;

  wire.Arm(cell.point, action);
  MailStore store(dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  auto t0 = std::chrono::steady_clock::now();
  FetchResult result = FetchMail(store, cell.readOnly, RequireEnv("KESTREL_POP_PASS"));
  double seconds = robust::SecondsSince(t0);
  EXPECT_TRUE(wire.Fired()) << "the fault point was never reached";
  // A hang shows as many time-outs in a row; one or two are the error path.
  EXPECT_LT(seconds, 4 * Settings.timeout + 5) << "fetch took " << seconds << " s";
  if (action != FaultAction::Pass && wire.Fired() && cell.point.name != "quit_reply" &&
      cell.point.name != "retr_body" && cell.point.name != "tls_retr_body") {
    // The exchange broke before its end: the fetch must not report success
    // for more than it stored.
    std::vector<int> stored = StoredCounts(dir.path());
    int storedNow = 0;
    for (int i = 1; i <= kMessages; ++i) storedNow += stored[i] > 0;
    EXPECT_LE(result.retrieved, storedNow);
  }
  // A connection that broke before QUIT is a failed fetch, never success.
  if ((action == FaultAction::Cut || action == FaultAction::Stall) &&
      cell.point.name != "quit_reply") {
    EXPECT_TRUE(result.text.empty()) << "reported \"" << result.text << "\"";
  }
  wire.DropAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server ends the session

  // Nothing lost: each message on the server or stored whole.
  std::vector<int> stored = StoredCounts(dir.path());
  std::vector<int> left = OnServer();
  for (int i = 1; i <= kMessages; ++i) {
    bool there = std::find(left.begin(), left.end(), i) != left.end();
    EXPECT_TRUE(there || stored[i] > 0) << "message " << i << " was deleted but not stored";
  }
  // No torn message in the folder: every separator belongs to a whole one.
  std::size_t separators = 0;
  for (const std::string& f : FolderFiles(dir.path())) {
    std::string bytes = ReadFileBytes(f);
    for (std::size_t at = 0; (at = bytes.find("\r\nFrom ", at)) != std::string::npos; ++at)
      ++separators;
    if (bytes.compare(0, 5, "From ") == 0) ++separators;
  }
  int whole = 0;
  for (int i = 1; i <= kMessages; ++i) whole += stored[i];
  EXPECT_EQ(static_cast<int>(separators), whole) << "a partial message was stored";

  // A clean fetch brings the rest in (read-only cells leave mail on the server).
  if (!cell.readOnly) {
    FetchResult again = FetchMail(store, false, RequireEnv("KESTREL_POP_PASS"));
    EXPECT_FALSE(again.text.empty()) << "the clean fetch failed: " << errors.text;
    stored = StoredCounts(dir.path());
    for (int i = 1; i <= kMessages; ++i) EXPECT_GE(stored[i], 1) << "message " << i;
    EXPECT_TRUE(OnServer().empty());
  } else {
    // Read-only: a clean fetch takes what the broken one did not (a message
    // whose id came garbled may come twice, none is missed), and the fetch
    // after it takes nothing again.
    FetchResult again = FetchMail(store, true, RequireEnv("KESTREL_POP_PASS"));
    EXPECT_FALSE(again.text.empty()) << "the clean fetch failed: " << errors.text;
    stored = StoredCounts(dir.path());
    for (int i = 1; i <= kMessages; ++i) {
      EXPECT_GE(stored[i], 1) << "message " << i;
      EXPECT_LE(stored[i], 2) << "message " << i;
    }
    EXPECT_EQ(FetchMail(store, true, RequireEnv("KESTREL_POP_PASS")).text, "You have no mail.");
    EXPECT_EQ(OnServer().size(), static_cast<std::size_t>(kMessages));
  }
  EmptyMailbox();
}

INSTANTIATE_TEST_SUITE_P(Matrix, Pop3Fault, robust::FaultMatrix(Cells()), robust::CellName<Cell>);

// The same over TLS from the first byte: the stream cut (no close_notify)
// or stalled at the greeting and in the middle of a message.
std::vector<Cell> TlsCells() {
  std::vector<Cell> cells = {
      {{"tls_greeting", "", Direction::FromServer, 0, true}},
      {{"tls_retr_body", "RETR 2", Direction::FromServer, 20, true}},
      {{"tls_dele_reply", "DELE 1", Direction::FromServer, 0, true}},
  };
  return cells;
}

INSTANTIATE_TEST_SUITE_P(TlsMatrix, Pop3Fault, robust::TlsFaultMatrix(TlsCells()), robust::CellName<Cell>);

// Sudden death during a fetch: the reader is killed at a random moment of
// the exchange. Each message is then still on the server or stored whole in
// the folder (the server forgets the DELEs of a session that never sent
// QUIT), and the folder scans without an error.
TEST(Pop3Kill, NoMessageLostWhenKilledDuringFetch) {
  TempDir dir;
  ResetSettings();
  MailDir = dir.path();
  Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv("KESTREL_POP_PORT");
  Settings.popUsername = RequireEnv("KESTREL_POP_USER");
  Settings.timeout = 5;
  const std::string password = RequireEnv("KESTREL_POP_PASS");
  robust::KillPlan plan;
  plan.prepare = [&] {
    SeedMailbox();
    for (const std::string& f : FilesIn(dir.path().substr(0, dir.path().size() - 1))) std::remove(f.c_str());
  };
  plan.save = [&] {
    MailStore store(dir.path());
    store.LoadFolders();
    store.EnsureStandardFolders();
    FetchMail(store, false, password);
  };
  plan.rounds = 40;
  plan.check = [&]() -> std::string {
    std::vector<int> stored = StoredCounts(dir.path());
    std::vector<int> left = OnServer();
    for (int i = 1; i <= kMessages; ++i)
      if (stored[i] == 0 && std::find(left.begin(), left.end(), i) == left.end())
        return "message " + std::to_string(i) + " was deleted but not stored";
    robust::ReportedErrors errors;
    MailStore store(dir.path());
    store.LoadFolders();
    int incoming = store.FindFolder(kIncomingMailTitle);
    if (incoming >= 0) {
      store.SelectFolder(incoming);
      store.ScanFolder();
    }
    if (!errors.text.empty()) return "scan reported: " + errors.text;
    return {};
  };
  auto stats = robust::KillLoop(plan);
  std::printf("[ kills    ] FetchMail: %d kills (%d during the fetch), one fetch %.0f us\n",
              stats.kills, stats.inSave, stats.saveMicros);
  EXPECT_EQ(stats.kills, plan.rounds);
  EXPECT_GT(stats.inSave, 0);
  EmptyMailbox();
}

// With "pop-once", a deleting fetch killed at any moment and a whole fetch
// after it store every message exactly once: none lost, none twice (with
// the setting at 0 the Parts' rule allows "fetched again").
TEST(Pop3Kill, KilledFetchThenAWholeOneStoresEachMessageOnce) {
  TempDir dir;
  ResetSettings();
  MailDir = dir.path();
  Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv("KESTREL_POP_PORT");
  Settings.popUsername = RequireEnv("KESTREL_POP_USER");
  Settings.timeout = 5;
  Settings.popOnce = 1;
  const std::string password = RequireEnv("KESTREL_POP_PASS");
  auto fetch = [&] {
    MailStore store(dir.path());
    store.LoadFolders();
    store.EnsureStandardFolders();
    return FetchMail(store, false, password);
  };
  robust::KillPlan plan;
  plan.prepare = [&] {
    SeedMailbox();
    for (const std::string& f : FilesIn(dir.path().substr(0, dir.path().size() - 1))) std::remove(f.c_str());
  };
  plan.save = [&] { fetch(); };
  plan.rounds = 60;
  plan.check = [&]() -> std::string {
    FetchResult whole = fetch();
    if (whole.text.empty()) return "the fetch after the kill failed";
    std::vector<int> stored = StoredCounts(dir.path());
    for (int i = 1; i <= kMessages; ++i)
      if (stored[i] != 1) return "message " + std::to_string(i) + " stored " + std::to_string(stored[i]) + " times";
    if (!OnServer().empty()) return "a message is still on the server";
    if (::access((dir.path() + "pop.del").c_str(), F_OK) == 0) return "pop.del kept ids the server has deleted";
    return {};
  };
  auto stats = robust::KillLoop(plan);
  std::printf("[ kills    ] FetchMail once: %d kills (%d during the fetch), one fetch %.0f us\n", stats.kills,
              stats.inSave, stats.saveMicros);
  EXPECT_EQ(stats.kills, plan.rounds);
  EXPECT_GT(stats.inSave, 0);
  EmptyMailbox();
}

// With "pop-once", a deleting fetch killed with SIGKILL at each step of the
// conversation, then a whole fetch: every message stored exactly once, none
// left on the server. At each step the proxy holds the server's reply (or
// the next line of it) and the fetch, in a child process, is killed while
// it waits there; so every step is met, whatever the machine's speed.
TEST(Pop3Kill, KilledAtEveryStepThenAWholeFetchStoresEachMessageOnce) {
  const int messageLines = 6 + 1 + kBodyLines + 1;
  const std::vector<FaultPoint> steps = {
      {"user_reply", "USER", Direction::FromServer, 0},
      {"pass_reply", "PASS", Direction::FromServer, 0},
      {"stat_reply", "STAT", Direction::FromServer, 0},
      {"uidl_list", "UIDL", Direction::FromServer, 2},
      {"retr1_status", "RETR 1", Direction::FromServer, 0},
      {"retr1_body", "RETR 1", Direction::FromServer, 20},
      {"retr1_end", "RETR 1", Direction::FromServer, messageLines + 1},
      {"dele1_reply", "DELE 1", Direction::FromServer, 0},
      {"retr2_status", "RETR 2", Direction::FromServer, 0},
      {"dele2_reply", "DELE 2", Direction::FromServer, 0},
      {"retr3_end", "RETR 3", Direction::FromServer, messageLines + 1},
      {"dele3_reply", "DELE 3", Direction::FromServer, 0},
      {"quit_reply", "QUIT", Direction::FromServer, 0},
  };
  const std::string password = RequireEnv("KESTREL_POP_PASS");
  int met = 0;
  for (const FaultPoint& step : steps) {
    SCOPED_TRACE(step.name);
    SeedMailbox();
    TempDir dir;
    ResetSettings();
    MailDir = dir.path();
    Settings.popUsername = RequireEnv("KESTREL_POP_USER");
    Settings.timeout = 30;  // the child waits at the step until it is killed
    Settings.popOnce = 1;
    robust::FaultWire wire("KESTREL_POP_HOST", "KESTREL_POP_PORT");
    Settings.popHost = wire.HostText();
    wire.Arm(step, FaultAction::Stall);
    auto fetch = [&] {
      MailStore store(dir.path());
      store.LoadFolders();
      store.EnsureStandardFolders();
      return FetchMail(store, false, password);
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      fetch();
      ::_exit(0);
    }
    // Until the fetch waits at the step (or ends without meeting it).
    bool ended = false;
    for (int i = 0; i < 6000 && !wire.Fired() && !ended; ++i) {
      int status = 0;
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended && !wire.Fired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(wire.Fired()) << "the fetch never came to the step";
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    met += wire.Fired();
    wire.DropAll();

    // The whole fetch, through the same proxy (the fault fired once; the ids
    // kept are the server's by its name), again until the server has ended
    // the killed session, which may hold the mailbox a moment.
    Settings.timeout = 5;
    FetchResult whole;
    for (int attempt = 0; attempt < 100 && whole.text.empty(); ++attempt) {
      whole = fetch();
      if (whole.text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(whole.text.empty()) << "the fetch after the kill failed";
    const std::vector<int> stored = StoredCounts(dir.path());
    for (int i = 1; i <= kMessages; ++i) EXPECT_EQ(stored[i], 1) << "message " << i;
    EXPECT_TRUE(OnServer().empty()) << "a message is still on the server";
    EXPECT_NE(::access((dir.path() + "pop.del").c_str(), F_OK), 0) << "pop.del kept ids the server has deleted";
  }
  EXPECT_EQ(met, static_cast<int>(steps.size()));
  EmptyMailbox();
}

}  // namespace
