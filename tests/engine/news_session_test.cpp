// The NNTP session against scripted peers: connect and login, the scan with
// its probe, chunks and failures, list lines, Xref marking and articles.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/lowmem.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/extract.h"
#include "news/headercache.h"
#include "news/session.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

using Responder = std::function<std::string(const std::string&)>;
// This mark is looked for at the end of a reply, so a responder can put text before it and have
// that text sent before the line is closed.
constexpr const char* kDrop = "<drop>";

// A news server that answers each command line with the responder's text;
// kDrop closes the connection instead.
std::unique_ptr<ScriptedPeer> Serve(std::string greeting, Responder respond, int connections = 1) {
  return std::make_unique<ScriptedPeer>([greeting, respond](PeerLink& link) {
    link.Send(greeting + "\r\n");
    for (;;) {
      bool ok = false;
      std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      std::string reply = respond(cmd);
      const std::string drop = kDrop;
      bool dropAfter = reply.size() >= drop.size() &&
                       reply.compare(reply.size() - drop.size(), drop.size(), drop) == 0;
      if (dropAfter) reply.resize(reply.size() - drop.size());
      if (!reply.empty()) link.Send(reply);
      if (dropAfter) return;
    }
  }, connections);
}

// Builds one overview line with tabs between the fields: number, subject, author, date, message
// id, empty references, 100 bytes, line count and Xref. Over(7, "Hi") begins "7\tHi\ta@b (Al)\t"
// and ends "\t3\tXref: h g:7". The defaults let a test spell out only the fields it checks.
std::string Over(int n, const std::string& subject, const std::string& from = "a@b (Al)",
                 const std::string& lines = "3", const std::string& date = "Sun, 01 Jan 2023 00:00:00 +0000") {
  return std::to_string(n) + "\t" + subject + "\t" + from + "\t" + date + "\t<" + std::to_string(n) +
         "@x>\t\t100\t" + lines + "\tXref: h g:" + std::to_string(n) + "\r\n";
}

// XOVER lines for every listed number within lo-hi.
std::string OverRange(const std::string& cmd, const std::function<bool(int)>& listed) {
  int lo = 0, hi = 0;
  // The probe "XOVER 0" also parses here, as lo 0 and hi 0, and would ask `listed` about article
  // 0. Responders therefore answer the probe before they call this function.
  sscanf(cmd.c_str(), "XOVER %d-%d", &lo, &hi);
  std::string out = "224 data follows\r\n";
  // Both ends belong to the range, so "XOVER 1-50" can give fifty lines.
  for (int n = lo; n <= hi; ++n)
    if (listed(n)) out += Over(n, "Subject " + std::to_string(n));
  return out + ".\r\n";
}

class NewsSession : public ::testing::Test {
 protected:
  void SetUp() override {
    oldStatus_ = SetStatusTextHook([this](std::string_view t) { status.emplace_back(t); });
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    saved_ = Settings;
    savedLimits_ = ServerLimits;
    Settings.timeout = 5;
  }
  void TearDown() override {
    if (session) session->Quit();
    session.reset();
    peer.reset();
    Settings = saved_;
    ServerLimits = savedLimits_;
    SetStatusTextHook(std::move(oldStatus_));
    SetReportErrorHook(std::move(oldError_));
    SetCancelRequestedHook(nullptr);
  }
  void Start(std::string greeting, Responder respond, int connections = 1) {
    peer = Serve(std::move(greeting), std::move(respond), connections);
    Settings.nntpHost = peer->HostText();
    session = std::make_unique<NntpSession>(connection);
  }
  bool Connect() {
    std::string failure;
    return session->Connect(failure);
  }
  // A subscribed current group with the given read-to mark.
  NewsGroup& Group(const std::string& name, std::int32_t readTo) {
    auto* g = new NewsGroup{name, true};
    session->allGroups.Insert(g);
    session->subscribedGroups.Insert(g);
    g->State().readTo = readTo;
    session->SelectGroup(session->FindSubscribed(name));
    return *g;
  }
  // misc.test of `count` articles on a server that answers the other
  // commands by `articles` ("" for none of its own), opened and scanned
  // unsorted with a header cache of its own in `dir`.
  void ScanCachedMiscTest(int count, Responder articles, const TempDir& dir, HeaderCache& cache) {
    const std::string n = std::to_string(count);
    Start("200 ok", [=](const std::string& cmd) -> std::string {
      if (cmd == "GROUP misc.test") return "211 " + n + " 1 " + n + " misc.test\r\n";
      if (cmd == "XOVER 0") return "224 none\r\n.\r\n";
      if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int) { return true; });
      if (cmd == "QUIT") return "205 bye\r\n";
      const std::string answer = articles(cmd);
      return answer.empty() ? "500 what\r\n" : answer;
    });
    std::string error;
    ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
    session->headerCache = &cache;
    session->summaries.sortMode = kSortUnsorted;
    ASSERT_TRUE(Connect());
    Group("misc.test", 0);
    session->ScanGroup();
    ASSERT_EQ(session->summaries.Count(), static_cast<std::size_t>(count));
  }
  std::vector<std::int32_t> Numbers() {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < session->summaries.Count(); ++i)
      out.push_back(session->summaries.At(i).number);
    return out;
  }
  std::vector<std::string> Commands() {
    peer->Join();
    std::vector<std::string> out;
    std::string all = peer->Received(0), line;
    for (char c : all) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  LineConnection connection;
  std::unique_ptr<ScriptedPeer> peer;
  std::unique_ptr<NntpSession> session;
  std::vector<std::string> status, errors;

 private:
  SettingsRecord saved_;
  ReplyLimits savedLimits_;
  TextHook oldStatus_, oldError_;
};

// Each row runs one connect against a new peer. A greeting of 200 or 201 is accepted, and any
// other here fails with the greeting itself as the failure text. AUTHINFO PASS follows only a 381.
// The answers 281 and 502 to the user name both let the connect succeed without a password.
TEST_F(NewsSession, ConnectGreetingsAndLogin) {
  struct Case {
    const char* greeting;
    const char* user;
    const char* userReply;  // to AUTHINFO USER
    const char* passReply;  // to AUTHINFO PASS
    bool ok;
    const char* failure;
    // The exact commands the peer must have seen. QUIT stands only in the rows that succeed,
    // because the test calls Quit only there.
    std::vector<std::string> sent;
  } cases[] = {
      {"200 ready", "", "", "", true, "200 ready", {"QUIT"}},
      {"201 no posting", "", "", "", true, "201 no posting", {"QUIT"}},
      {"400 go away", "", "", "", false, "400 go away", {}},
      {"ready", "", "", "", false, "ready", {}},
      {"200 ready", "me", "381 more", "281 ok", true, "200 ready",
       {"AUTHINFO USER me", "AUTHINFO PASS s3cret", "QUIT"}},
      {"200 ready", "me", "381 more", "481 bad", false, "481 bad",
       {"AUTHINFO USER me", "AUTHINFO PASS s3cret"}},
      {"200 ready", "me", "281 fine", "", true, "200 ready", {"AUTHINFO USER me", "QUIT"}},
      {"200 ready", "me", "502 no", "", true, "200 ready", {"AUTHINFO USER me", "QUIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting + std::string(" / ") + c.user + " " + c.userReply);
    status.clear();
    errors.clear();
    std::string userReply = c.userReply, passReply = c.passReply;
    Start(c.greeting, [=](const std::string& cmd) -> std::string {
      if (cmd.rfind("AUTHINFO USER", 0) == 0) return userReply + "\r\n";
      if (cmd.rfind("AUTHINFO PASS", 0) == 0) return passReply + "\r\n";
      if (cmd == "QUIT") return "205 bye\r\n";
      return "500 what\r\n";
    });
    // The login is read during Connect, so it can be set after Start. The password is set in each
    // row, and the rows with an empty user name show that the name alone decides whether AUTHINFO
    // is sent.
    Settings.nntpUsername = c.user;
    Settings.nntpPassword = "s3cret";
    std::string failure;
    EXPECT_EQ(session->Connect(failure), c.ok);
    if (!c.ok) {
      EXPECT_EQ(failure, c.failure);
    } else {
      EXPECT_EQ(session->Quit(), "205 bye");
    }
    // Commands waits for the script to end. In the refused rows no QUIT is sent, so this Close is
    // what ends it.
    connection.Close();
    EXPECT_EQ(Commands(), c.sent);
    // The password does go out on the wire in two rows, but it must not show up in the status
    // texts.
    for (const std::string& s : status) EXPECT_EQ(s.find("s3cret"), std::string::npos) << s;
    EXPECT_TRUE(errors.empty());
    // Without a session TearDown has nothing to quit on the connection closed above.
    session.reset();
  }
}

TEST_F(NewsSession, WindowOpenAndLazyConnect) {
  Start("200 hello there", [](const std::string& cmd) -> std::string {
    return cmd == "QUIT" ? "205 bye\r\n" : "500 what\r\n";
  });
  bool connected = false;
  EnsureNewsConnected(*session, connected);
  EXPECT_TRUE(connected);
  EXPECT_EQ(status.back(), "200 hello there");
  EnsureNewsConnected(*session, connected);  // no second connect
  CloseNews(*session);
  EXPECT_EQ(status.back(), "205 bye");
  peer->Join();
  EXPECT_EQ(peer->Accepted(), 1);
  // A failed open leaves the flag clear, so the next operation tries again.
  Settings.nntpHost = "127.0.0.1:1";
  connected = false;
  EXPECT_FALSE(OpenNews(*session, connected));
  EXPECT_FALSE(connected);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Unable to open NNTP\nConnecting to 127.0.0.1:1: [10061] Connection refused"}));
  connection.Close();
}

// One failure, one box: the fixed text first, the reason on the next line;
// within one busy period (a walk over the groups) no second attempt.
TEST_F(NewsSession, FailedOpenGivesOneBoxWithItsReason) {
  int discards = 0;
  auto oldDiscard = SetDiscardQueuedInputHook([&] { ++discards; });
  struct Case {
    const char* host;  // empty: the scripted peer
    const char* greeting;
    const char* box;
  };
  for (const Case& c : {Case{"127.0.0.1:1", "", "Unable to open NNTP\nConnecting to 127.0.0.1:1: [10061] Connection refused"},
                        Case{"no-such-host.invalid", "", "Unable to open NNTP\nUnable to locate no-such-host.invalid"},
                        Case{"", "502 no reading for you", "Unable to open NNTP\nThe server answered: 502 no reading for you"}}) {
    SCOPED_TRACE(c.box);
    errors.clear();
    discards = 0;
    if (*c.host) {
      Settings.nntpHost = c.host;
      session = std::make_unique<NntpSession>(connection);
    } else {
      Start(c.greeting, [](const std::string&) { return std::string("500 what\r\n"); });
    }
    bool connected = false;
    EXPECT_FALSE(OpenNews(*session, connected));
    EXPECT_FALSE(connected);
    EXPECT_EQ(errors, std::vector<std::string>{c.box});
    EXPECT_EQ(discards, 1) << "the keys typed meanwhile are thrown away";
    connection.Close();
    session.reset();
    peer.reset();
  }

  Settings.nntpHost = "127.0.0.1:1";
  session = std::make_unique<NntpSession>(connection);
  auto attempts = [&] {
    return std::count_if(status.begin(), status.end(), [](const std::string& s) { return s.rfind("Connecting to", 0) == 0; });
  };
  status.clear();
  errors.clear();
  bool connected = false;
  ShowBusy("Scanning", true);
  for (int group = 0; group < 3; ++group) EXPECT_FALSE(OpenNews(*session, connected));
  EndBusy();
  EXPECT_EQ(attempts(), 1);
  EXPECT_EQ(errors.size(), 1u);
  // The next operation tries again.
  ShowBusy("Scanning group", true);
  EXPECT_FALSE(OpenNews(*session, connected));
  EndBusy();
  EXPECT_EQ(attempts(), 2);
  EXPECT_EQ(errors.size(), 2u);
  SetDiscardQueuedInputHook(std::move(oldDiscard));
}

TEST_F(NewsSession, HostileRepliesDoNotBreakTheScan) {
  std::mt19937 rng(3);
  std::string noise;
  for (int i = 0; i < 4000; ++i) {
    char c = static_cast<char>(rng());
    noise += (c == '\n' || c == '\r') ? ' ' : c;
    if (i % 97 == 0) noise += "\r\n";
    if (i % 333 == 0) noise += "7\t\t\t\t\t\t\t\t\t\t\r\n-5\tneg\r\n99999999999\tbig\r\n";
  }
  Start("200 ok", [noise](const std::string& cmd) -> std::string {
    if (cmd == "GROUP g") return "211 x -5 99999999999 g\r\n";
    if (cmd == "GROUP h") return "211 10 1 20\r\n";
    if (cmd == "XOVER 0") return "224 x\r\n.\r\n";
    if (cmd.rfind("XOVER", 0) == 0) return "224 x\r\n" + noise + "\r\n.\r\n";
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("g", 5);
  session->ScanGroup();  // the count is no number: nothing is fetched
  EXPECT_EQ(g.readState->readTo, 5);
  NewsGroup& h = Group("h", 0);
  session->ScanGroup();
  EXPECT_EQ(h.readState->readTo, 20);
  for (std::size_t i = 0; i < session->summaries.Count(); ++i) {
    EXPECT_GE(session->summaries.At(i).number, 1);
    EXPECT_LE(session->summaries.At(i).Subject().size(), 255u);
  }
}

TEST_F(NewsSession, ConnectFailsWithoutServer) {
  // The test counts on nothing listening on this port of the local machine, so that the connect is
  // refused.
  Settings.nntpHost = "127.0.0.1:1";
  session = std::make_unique<NntpSession>(connection);
  std::string failure;
  EXPECT_FALSE(session->Connect(failure));
  EXPECT_EQ(failure, "Not allowed to connect");
  connection.Close();
  // With no connection there is no one to take leave of, and Quit returns an empty text.
  EXPECT_EQ(session->Quit(), "");
}

// Follows one scan from the stored marks to the commands on the wire. The group holds 5 to 124,
// the mark stands at 10, and below it 3 and 7 are unread. Number 3 lies before the first article
// and is dropped, so the walk starts at 7 and goes on in chunks of 50.
TEST_F(NewsSession, ScanReconcilesReadStateAndWalksChunks) {
  Start("200 ok", [](const std::string& cmd) -> std::string {
    if (cmd == "GROUP misc.test") return "211 120 5 124 misc.test\r\n";
    if (cmd == "XOVER 0") return "224 none\r\n.\r\n";
    // Multiples of ten are left out, to show what happens to numbers the server does not have.
    if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int n) { return n % 10 != 0; });
    if (cmd == "QUIT") return "205 bye\r\n";
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("misc.test", 10);
  g.readState->Add(3);  // expired: below first
  g.readState->Add(7);
  session->ScanGroup();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(session->overviewSupported);
  // A clear answer settles the probe, so later scans on this session need not send "XOVER 0"
  // again.
  EXPECT_FALSE(session->overviewProbePending);
  // The first chunk also brings 8 and 9, but they are below the mark and already read, so only 7
  // is listed from that stretch.
  std::vector<std::int32_t> expected{7};
  for (int n = 11; n <= 124; ++n)
    if (n % 10) expected.push_back(n);
  std::vector<std::int32_t> got = Numbers();
  // The list keeps the order of its sort mode, while this check is only about which articles are
  // in it.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(g.readState->readTo, 124);
  EXPECT_FALSE(g.readState->Contains(3));
  EXPECT_TRUE(g.IsRead(20)) << "a number the server did not list does not exist";
  session->Quit();
  std::vector<std::string> cmds = Commands();
  // Each chunk covers 50 numbers and the last one is cut at the group's end: 7 + 49 = 56, 57 + 49
  // = 106, and then 107 to 124 instead of 156.
  EXPECT_EQ(cmds, (std::vector<std::string>{"GROUP misc.test", "XOVER 0", "XOVER 7-56",
                                             "XOVER 57-106", "XOVER 107-124", "QUIT"}));
}

TEST_F(NewsSession, ScanClampsMarksAndStopsOnEmptyGroups) {
  std::string groupReply;
  Start("200 ok", [&](const std::string& cmd) -> std::string {
    if (cmd.rfind("GROUP", 0) == 0) return groupReply;
    if (cmd == "XOVER 0") return "224 none\r\n.\r\n";
    if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int) { return true; });
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  // Renumbered server: last below the stored mark.
  groupReply = "211 3 1 30 g\r\n";
  NewsGroup& g = Group("g", 500);
  session->ScanGroup();
  EXPECT_EQ(g.readState->readTo, 30);
  EXPECT_TRUE(Numbers().empty());
  // Empty group keeps its mark.
  groupReply = "211 0 31 30 g\r\n";
  session->ScanGroup();
  EXPECT_EQ(g.readState->readTo, 30);
  // First article above the mark: the mark moves up to first - 1.
  groupReply = "211 5 100 104 g\r\n";
  session->ScanGroup();
  EXPECT_EQ(Numbers().size(), 5u);
  EXPECT_EQ(g.readState->readTo, 104);
  // GROUP refused: reported, nothing changes.
  groupReply = "502 not for you\r\n";
  session->ScanGroup();
  EXPECT_EQ(errors, (std::vector<std::string>{"502 not for you"}));
  EXPECT_EQ(g.readState->readTo, 104);
  // The group is gone (411): no raw reply, the group is noted for the
  // offer to unsubscribe, once.
  errors.clear();
  groupReply = "411 no such group\r\n";
  session->ScanGroup();
  session->ScanGroup();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(session->vanishedGroups, std::vector<std::string>{"g"});
  EXPECT_EQ(g.readState->readTo, 104);
}

TEST_F(NewsSession, ProbeAnswersChooseTheMethod) {
  struct Case {
    const char* probe;
    bool overview;
  } cases[] = {{"224 ok\r\n.\r\n", true}, {"420 no current article\r\n", true},
               {"423 no articles in range\r\n", true}, {"500 unknown command\r\n", false},
               {"501 syntax\r\n", false}, {"480 login first\r\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    std::string probe = c.probe;
    Start("200 ok", [probe](const std::string& cmd) -> std::string {
      if (cmd == "GROUP g") return "211 2 1 2 g\r\n";
      if (cmd == "XOVER 0") return probe;
      if (cmd == "XOVER 1-2") return "224 x\r\n" + Over(1, "One") + Over(2, "Two") + ".\r\n";
      if (cmd == "XHDR SUBJECT 1-2") return "221 x\r\n1 One\r\n2 Two\r\n.\r\n";
      if (cmd == "XHDR FROM 1-2") return "221 x\r\n1 a@b (Al)\r\n2 a@b (Al)\r\n.\r\n";
      if (cmd == "XHDR LINES 1-2") return "221 x\r\n1 3\r\n2 (none)\r\n.\r\n";
      if (cmd == "XHDR DATE 1-2") return "221 x\r\n1 d1\r\n2 d2\r\n.\r\n";
      return "500 what\r\n";
    });
    ASSERT_TRUE(Connect());
    Group("g", 0);
    session->ScanGroup();
    EXPECT_EQ(session->overviewSupported, c.overview);
    EXPECT_EQ(session->overviewProbePending, probe.rfind("480", 0) == 0) << "asked again next time";
    ASSERT_EQ(session->summaries.Count(), 2u);
    EXPECT_EQ(session->summaries.At(0).author, "Al");
    EXPECT_EQ(session->summaries.At(1).Subject(), "Two");
    EXPECT_TRUE(errors.empty());
    session->Quit();
    session.reset();
  }
}

TEST_F(NewsSession, OverviewPipelinesAndCancelStopsAtTheChunk) {
  // The peer reads two XOVER commands before it answers the first: only a
  // client that sends ahead gets its replies.
  Settings.batching = true;
  peer = std::make_unique<ScriptedPeer>([](PeerLink& link) {
    link.Send("200 ok\r\n");
    EXPECT_EQ(link.ReadLine(), "GROUP g");
    link.Send("211 500 1 500 g\r\n");
    EXPECT_EQ(link.ReadLine(), "XOVER 0");
    link.Send("224 x\r\n.\r\n");
    std::string first = link.ReadLine();
    std::string second = link.ReadLine();
    EXPECT_EQ(first, "XOVER 1-50");
    EXPECT_EQ(second, "XOVER 51-100");
    link.Send(OverRange(first, [](int) { return true; }));
    link.Send(OverRange(second, [](int) { return true; }));
    // From here on the commands are answered one by one. The second scan sends no new probe, since
    // the first has been answered, and so "XOVER 0" needs no branch here.
    for (;;) {
      bool ok = false;
      std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      if (cmd == "GROUP g")
        link.Send("211 500 1 500 g\r\n");
      else
        link.Send(OverRange(cmd, [](int) { return true; }));
    }
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("g", 0);
  int asked = 0;
  // The hook says yes on its third call only. It is asked once after each chunk, so the scan keeps
  // three chunks, 3 * 50 = 150 articles, and has to stop at that one answer, because later calls
  // say no again.
  SetCancelRequestedHook([&] { return ++asked == 3; });
  session->ScanGroup();
  EXPECT_EQ(g.readState->readTo, 150);
  EXPECT_EQ(session->summaries.Count(), 150u);
  // The connection is still in step: the next scan starts after the mark.
  SetCancelRequestedHook(nullptr);
  session->ScanGroup();
  // If replies to chunks sent ahead had been left unread at the cancel, this scan would take them
  // for the answer to its GROUP command.
  EXPECT_EQ(g.readState->readTo, 500);
  EXPECT_EQ(session->summaries.Count(), 500u) << "the articles listed before stay unread";
  EXPECT_TRUE(errors.empty());
}

// A news server over a long round trip: GROUP is answered after `delayMs`,
// then the peer takes in whatever the client sends in the next 150 ms
// before it answers anything (`firstBurst`), and answers the commands in
// order from then on, each XOVER reply in pieces cut at odd places. Chunks
// list only every tenth article.
struct LongTripServer {
  // The wait before each GROUP reply, which stands for the round trip the client can measure.
  int delayMs = 40;
  int pieceDelayMs = 0;  // between the pieces of a reply
  std::string firstBurst;
  std::vector<std::string> commands;  // every command after the probe, in order
};

// Reads the socket itself, where the other scripts use the link's ReadLine, because it has to see
// how much the client sends before any reply. `last` serves as both the article count and the
// highest number. The records in `s` are written while the script runs, so a test reads them when
// the script has ended or has nothing left to answer.
void ServeLongTrip(PeerLink& link, LongTripServer& s, int last) {
  auto listed = [](int n) { return n % 10 == 0; };
  link.Send("200 ok\r\n");
  std::string buffer;
  // Takes in one portion of input. It returns false when nothing arrives in time, when the client
  // has closed and on an error.
  auto fill = [&](int timeoutMs) {
    pollfd p{link.fd(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char bytes[65536];
    ssize_t n = recv(link.fd(), bytes, sizeof bytes, 0);
    if (n <= 0) return false;
    buffer.append(bytes, static_cast<std::size_t>(n));
    return true;
  };
  // Cuts the next command off the front of the buffer and reads more only when no whole line is
  // there. Commands that arrived together are so handed out one at a time, in order.
  auto line = [&](std::string& out) {
    for (;;) {
      std::size_t lf = buffer.find("\r\n");
      if (lf != std::string::npos) {
        out = buffer.substr(0, lf);
        buffer.erase(0, lf + 2);
        return true;
      }
      if (!fill(5000)) return false;
    }
  };
  bool probed = false;
  std::string cmd;
  while (line(cmd)) {
    if (cmd == "QUIT") return;
    if (cmd == "GROUP g") {
      link.Pause(s.delayMs);
      link.Send("211 " + std::to_string(last) + " 1 " + std::to_string(last) + " g\r\n");
      continue;
    }
    if (cmd == "XOVER 0") {
      link.Send("224 x\r\n.\r\n");
      probed = true;
      continue;
    }
    // This holds just once: the push_back below fills the list, so later chunk commands, those of
    // a second scan included, are answered without this wait.
    if (probed && s.commands.empty()) {
      // The first chunk command: see what else comes before any reply.
      while (fill(150)) {
      }
      // The first command has already been cut out of the buffer, so it is put back in front for
      // the record. The buffer itself is kept, and the loop goes on to serve the commands in it.
      s.firstBurst = cmd + "\r\n" + buffer;
    }
    s.commands.push_back(cmd);
    std::string reply = OverRange(cmd, listed);
    // Cut inside the status line, inside a line, between CR and LF and
    // inside the final line.
    std::size_t cuts[] = {3, reply.size() / 2, reply.size() - 4, reply.size() - 1};
    std::size_t from = 0;
    for (std::size_t at : cuts) {
      // Skips a cut that would give an empty piece. The shortest reply, with no articles, has 21
      // bytes and is cut at 3, 10, 17 and 20: position 17 parts the CR from the LF of the status
      // line, and 20 leaves the last LF by itself.
      if (at <= from || at >= reply.size()) continue;
      link.Send(reply.substr(from, at - from));
      if (s.pieceDelayMs) link.Pause(s.pieceDelayMs);
      from = at;
    }
    link.Send(reply.substr(from));
  }
}

// Splits at each CR LF and drops an unfinished rest, so only commands that arrived whole are
// counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t lf; (lf = text.find("\r\n", from)) != std::string::npos; from = lf + 2)
    out.push_back(text.substr(from, lf - from));
  return out;
}

// The session against a LongTripServer, batching on.
class NewsSessionLongTrip : public NewsSession {
 protected:
  // Starts the server with articles 1 to `last`, connects and selects the
  // group "g" with nothing read.
  NewsGroup& StartLongTrip(int last) {
    Settings.batching = true;
    // The script uses `server` in this fixture. TearDown resets the peer before the fixture's
    // members are destroyed, so the record outlives the script.
    peer = std::make_unique<ScriptedPeer>([this, last](PeerLink& link) { ServeLongTrip(link, server, last); });
    Settings.nntpHost = peer->HostText();
    session = std::make_unique<NntpSession>(connection);
    // gtest allows ASSERT only in functions returning void, so a failed connect is noted here and
    // the test goes on.
    EXPECT_TRUE(Connect());
    return Group("g", 0);
  }
  LongTripServer server;
};

TEST_F(NewsSessionLongTrip, LongRoundTripKeepsTheChunksInFlightInOrder) {
  // 1,000 chunks: more than the first window may hold. Over the 40 ms
  // round trip the client sends ahead far more than a few chunks, but never
  // more command bytes than the socket buffers take without being read.
  constexpr int kLast = 50000;
  NewsGroup& g = StartLongTrip(kLast);
  session->ScanGroup();
  EXPECT_EQ(g.readState->readTo, kLast);
  ASSERT_EQ(session->summaries.Count(), std::size_t{kLast / 10});
  EXPECT_EQ(session->summaries.At(0).Subject(), "Subject 10");
  EXPECT_TRUE(errors.empty());
  session->Quit();
  peer->Join();

  std::vector<std::string> burst = Lines(server.firstBurst);
  EXPECT_GT(burst.size(), 100u) << "the round trip is covered";
  EXPECT_LE(server.firstBurst.size(), 16384u) << "no write can wait for an unread reply";
  ASSERT_EQ(server.commands.size(), std::size_t{kLast / 50});
  for (std::size_t i = 0; i < server.commands.size(); ++i) {
    std::string want = "XOVER " + std::to_string(i * 50 + 1) + "-" + std::to_string(i * 50 + 50);
    ASSERT_EQ(server.commands[i], want) << i;
  }
}

TEST_F(NewsSessionLongTrip, CancelOverALongRoundTripDrainsTheWindowAndStaysInStep) {
  // Cancel after the first chunk: the many chunks already asked for are
  // read and dropped, the mark stops at the first chunk, and the next scan
  // asks from there on the same connection.
  constexpr int kLast = 20000;
  NewsGroup& g = StartLongTrip(kLast);
  // The hook always says yes, so the scan ends at its first question, after chunk 1-50 with its
  // five articles.
  SetCancelRequestedHook([] { return true; });
  session->ScanGroup();
  SetCancelRequestedHook(nullptr);
  EXPECT_EQ(g.readState->readTo, 50);
  EXPECT_EQ(session->summaries.Count(), 5u);
  // The server records a command before it answers it, and the cancelled scan has read the replies
  // to all it sent, so the count no longer changes here.
  std::size_t askedFirst = server.commands.size();
  EXPECT_GT(askedFirst, 16u) << "the cancelled scan had a wide window";

  session->ScanGroup();
  EXPECT_EQ(g.readState->readTo, kLast);
  EXPECT_EQ(session->summaries.Count(), std::size_t{kLast / 10});
  // Makes sure the element read next exists.
  ASSERT_GT(server.commands.size(), askedFirst);
  // The next walk starts at the lowest unread article listed before.
  EXPECT_EQ(server.commands[askedFirst], "XOVER 10-59");
  EXPECT_TRUE(errors.empty());
}

TEST_F(NewsSessionLongTrip, SlowRepliesNarrowTheWindowOfTheNextScan) {
  // Each chunk trickles in over several milliseconds. The scan is still
  // exact, and the next scan on the connection starts from the speed
  // measured: a Cancel at its first chunk has only a few chunks to drain,
  // not the window a fast line over this round trip would take.
  constexpr int kLast = 5000;
  // The delay has to be set before the server starts. A reply is cut at up to four places, which
  // adds about 8 ms to each chunk.
  server.pieceDelayMs = 2;
  NewsGroup& g = StartLongTrip(kLast);
  session->ScanGroup();
  EXPECT_EQ(g.readState->readTo, kLast);
  ASSERT_EQ(session->summaries.Count(), std::size_t{kLast / 10});
  std::size_t firstScan = server.commands.size();
  EXPECT_EQ(firstScan, std::size_t{kLast / 50});

  // Forgets what was read, so the second scan starts again at article 1 and has all 100 chunks to
  // ask for.
  g.readState.reset();
  SetCancelRequestedHook([] { return true; });
  session->ScanGroup();
  SetCancelRequestedHook(nullptr);
  EXPECT_EQ(g.readState->readTo, 50);
  EXPECT_EQ(session->summaries.Count(), 5u);
  // Counts only the commands of the second scan. A client that had kept a wide window could have
  // sent up to 100 before its first chunk arrived.
  EXPECT_LT(server.commands.size() - firstScan, 40u);
  // Sends a command past the session, straight on the connection. Had the scan left a chunk reply
  // unread, the answer would begin with 224.
  EXPECT_EQ(Command(connection, "GROUP g").substr(0, 3), "211") << "still in step";
  EXPECT_TRUE(errors.empty());
}

// The first chunk, 1-50, always arrives whole, and the second fails in a different way in each
// row. The mark may move only as far as articles were really listed: two whole lines for 51 and 52
// take it to 52, and the broken line for 53 does not count.
TEST_F(NewsSession, FailuresInTheWalkKeepWhatWasListed) {
  struct Case {
    const char* name;
    std::string chunk2;  // the reply to XOVER 51-100
    std::int32_t readTo;
    std::size_t summaries;
    // A drop after part of the list is taken as an early end without a message, while a refused
    // chunk or a drop before any reply is reported once.
    std::size_t errors;
  } cases[] = {
      {"wrong code", "503 program fault\r\n", 50, 50, 1},
      {"drop in the data", "224 x\r\n" + Over(51, "a") + Over(52, "b") + "53\tpartial", 52, 52, 0},
      {"drop before the reply", kDrop, 50, 50, 1},
      {"number outside the chunk, then a drop",
       "224 x\r\n" + Over(51, "a") + Over(52, "b") + Over(180, "c") + "53\tpartial", 52, 52, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    std::string chunk2 = c.chunk2;
    Settings.batching = false;
    peer = std::make_unique<ScriptedPeer>([chunk2](PeerLink& link) {
      link.Send("200 ok\r\n");
      for (;;) {
        bool ok = false;
        std::string cmd = link.ReadLine(&ok);
        if (!ok) return;
        if (cmd == "GROUP g") {
          link.Send("211 200 1 200 g\r\n");
        } else if (cmd == "XOVER 0") {
          link.Send("224 x\r\n.\r\n");
        } else if (cmd == "XOVER 51-100") {
          // Leaving the script closes the line without a reply to this chunk.
          if (chunk2 == kDrop) return;
          link.Send(chunk2);
          if (chunk2.find("partial") != std::string::npos) return;
        } else {
          link.Send(OverRange(cmd, [](int) { return true; }));
        }
      }
    });
    Settings.nntpHost = peer->HostText();
    session = std::make_unique<NntpSession>(connection);
    ASSERT_TRUE(Connect());
    NewsGroup& g = Group("g", 0);
    session->ScanGroup();
    EXPECT_EQ(g.readState->readTo, c.readTo);
    EXPECT_EQ(session->summaries.Count(), c.summaries);
    EXPECT_EQ(errors.size(), c.errors);
    connection.Close();
    session.reset();
  }
}

// A walk cut short inside a range the reader had already read: the old
// read marks stay, the unread articles stay unread.
TEST_F(NewsSession, InterruptedScanKeepsEarlierReadMarks) {
  // In each row 510, 512 and 900 are unread below the mark of 1000, so the walk begins with
  // 510-559. Each row then stops it early in a different way, long before it reaches 1000 again.
  struct Case {
    const char* name;
    std::string firstChunk;  // the reply to XOVER 510-559
    bool cancel;
    int memoryAfter;  // summaries made before memory runs low (0: never)
  } cases[] = {
      {"cancel", "", true, 0},
      {"wrong code", "503 program fault\r\n", false, 0},
      {"drop in the data", "224 x\r\n" + Over(510, "a") + "511\tpartial", false, 0},
      {"low memory", "", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    std::string firstChunk = c.firstChunk;
    Start("200 ok", [firstChunk](const std::string& cmd) -> std::string {
      if (cmd == "GROUP g") return "211 1200 1 1200 g\r\n";
      if (cmd == "XOVER 0") return "224 x\r\n.\r\n";
      // An empty firstChunk stands for a normal answer, and such a command falls through to the
      // full list below.
      if (cmd == "XOVER 510-559" && !firstChunk.empty()) {
        if (firstChunk.find("partial") != std::string::npos) return firstChunk + kDrop;
        return firstChunk;
      }
      if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int) { return true; });
      return "500 what\r\n";
    });
    Settings.batching = false;
    ASSERT_TRUE(Connect());
    NewsGroup& g = Group("g", 1000);
    g.readState->Add(510);
    g.readState->Add(512);
    g.readState->Add(900);
    if (c.cancel) SetCancelRequestedHook([] { return true; });
    int made = 0;
    // With memoryAfter 1 the test answers no once and yes from the second call on. With 0 it never
    // reports low memory.
    auto old = SetMemoryLowTest([&] { return c.memoryAfter > 0 && ++made > c.memoryAfter; });
    session->ScanGroup();
    SetMemoryLowTest(old);
    SetCancelRequestedHook(nullptr);
    // The mark may not fall back to where the walk stopped, since that would turn hundreds of read
    // articles unread.
    EXPECT_EQ(g.readState->readTo, 1000);
    for (int n : {510, 512, 900}) EXPECT_FALSE(g.IsRead(n)) << n;
    // 511 lies inside the first chunk, 600 in a chunk that was not listed, and 1000 is the mark
    // itself. All three were read before and must stay so.
    for (int n : {511, 600, 1000}) EXPECT_TRUE(g.IsRead(n)) << n;
    connection.Close();
    session.reset();
  }
}

TEST_F(NewsSession, UnwritableOverviewRequestMarksNothingRead) {
  // The server drops the line while the probe is answered: the XOVER
  // requests cannot be written at all.
  peer = std::make_unique<ScriptedPeer>([](PeerLink& link) {
    link.Send("200 ok\r\n");
    link.ReadLine();
    link.Send("211 200 1 200 g\r\n");
    // Takes the probe and ends the script without an answer, which closes the line.
    link.ReadLine();
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("g", 20);
  g.readState->Add(5);
  session->ScanGroup();
  // Nothing was listed, so the mark stays at 20 and the unread article 5 below it is kept.
  EXPECT_EQ(g.readState->readTo, 20);
  EXPECT_FALSE(g.IsRead(5));
  EXPECT_TRUE(session->summaries.Count() == 0);
}

TEST_F(NewsSession, OverviewFieldsAndLongLines) {
  std::string longSubject(400, 's');
  std::string longXref(3000, 'x');
  Start("200 ok", [&](const std::string& cmd) -> std::string {
    if (cmd == "GROUP g") return "211 3 1 3 g\r\n";
    if (cmd == "XOVER 0") return "224 x\r\n.\r\n";
    if (cmd == "XOVER 1-3")
      return "224 x\r\n" + Over(1, longSubject, "Writer <w@h>", "12", "Mon, 2 Jan 2023") +
             "2\tTwo\tw@h\t(none)\t<2@x>\t\t10\t(none)\tXref: " + longXref + "\r\n" +
             "..3\tdotted\r\n" + Over(3, "Three") + ".\r\n";
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  Group("g", 0);
  session->summaries.sortMode = kSortUnsorted;
  session->ScanGroup();
  ASSERT_EQ(session->summaries.Count(), 3u) << "the rest of a long line is no new line";
  const ArticleSummary& a = session->summaries.At(0);
  EXPECT_EQ(a.Subject(), std::string(255, 's'));
  EXPECT_EQ(a.author, "Writer");
  EXPECT_EQ(a.lines, 12);
  EXPECT_EQ(a.Date(), "Mon, 2 Jan 2023");
  EXPECT_EQ(session->summaries.At(1).lines, -1);
  EXPECT_EQ(session->summaries.At(1).Date(), "");
  EXPECT_EQ(session->summaries.At(2).Subject(), "Three");
}

// Each overview line is read on its own: a short line after a full one has
// none of the earlier fields, a subject without encoded words is taken as it
// is after one that had some, and each From field gets its own name however
// often it comes.
TEST_F(NewsSession, OverviewLinesKeepNothingOfTheLineBefore) {
  const std::string encoded = "=?UTF-8?Q?J=C3=B6rg?= <j@h>";
  Start("200 ok", [&](const std::string& cmd) -> std::string {
    if (cmd == "GROUP g") return "211 5 1 5 g\r\n";
    if (cmd == "XOVER 0") return "224 x\r\n.\r\n";
    if (cmd == "XOVER 1-5")
      return "224 x\r\n" + Over(1, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", encoded, "12") + "2\tShort\r\n" +
             Over(3, "Plain", encoded) + Over(4, "Four", "j@h (Other)") + "5\tFive\tj@h\r\n.\r\n";
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  Group("g", 0);
  session->summaries.sortMode = kSortUnsorted;
  session->ScanGroup();
  ASSERT_EQ(session->summaries.Count(), 5u);
  struct Want {
    std::string subject, author, date;
    int lines;
  };
  const std::string date = "Sun, 01 Jan 2023 00:00:00 +0000";
  const Want want[5] = {{"Gr\xC3\xBC\xC3\x9F" "e", "J\xC3\xB6rg", date, 12},
                        {"Short", "", "", -1},
                        {"Plain", "J\xC3\xB6rg", date, 3},
                        {"Four", "Other", date, 3},
                        {"Five", "j@h", "", -1}};
  for (std::size_t i = 0; i < 5; ++i) {
    const ArticleSummary& a = session->summaries.At(i);
    EXPECT_EQ(a.Subject(), want[i].subject) << i;
    EXPECT_EQ(a.author, want[i].author) << i;
    EXPECT_EQ(a.Date(), want[i].date) << i;
    EXPECT_EQ(a.lines, want[i].lines) << i;
  }
}

TEST_F(NewsSession, HeaderPassesBatchedOrOneByOne) {
  for (bool batching : {true, false}) {
    SCOPED_TRACE(batching ? "batched" : "nobatch");
    Settings.batching = batching;
    auto reply = [](const std::string& cmd) -> std::string {
      if (cmd == "XHDR SUBJECT 1-3") return "221 x\r\n1 Widgets\r\n3 Re: Widgets\r\n.\r\n";
      if (cmd == "XHDR FROM 1-3") return "221 x\r\n1 <a@b>\r\n2 x\r\n3 C. D. <c@d>\r\n.\r\n";
      if (cmd == "XHDR LINES 1-3") return "221 x\r\n3 7\r\n.\r\n";
      if (cmd == "XHDR DATE 1-3") return "221 x\r\n1 (none)\r\n3 Tue\r\n.\r\n";
      return "500 what\r\n";
    };
    peer = std::make_unique<ScriptedPeer>([batching, reply](PeerLink& link) {
      link.Send("200 ok\r\n");
      link.ReadLine();
      link.Send("211 3 1 3 g\r\n");
      link.ReadLine();
      link.Send("500 unknown\r\n");
      if (batching) {
        // All four commands arrive before any reply is sent.
        std::vector<std::string> cmds;
        for (int i = 0; i < 4; ++i) cmds.push_back(link.ReadLine());
        for (const auto& c : cmds) link.Send(reply(c));
      } else {
        for (int i = 0; i < 4; ++i) link.Send(reply(link.ReadLine()));
      }
      link.ReadLine();
    });
    Settings.nntpHost = peer->HostText();
    session = std::make_unique<NntpSession>(connection);
    ASSERT_TRUE(Connect());
    NewsGroup& g = Group("g", 0);
    session->ScanGroup();
    ASSERT_EQ(session->summaries.Count(), 2u);
    EXPECT_EQ(session->summaries.At(0).author, "a@b");
    EXPECT_EQ(session->summaries.At(0).Date(), "");
    EXPECT_EQ(session->summaries.At(1).author, "C. D.");
    EXPECT_EQ(session->summaries.At(1).lines, 7);
    EXPECT_EQ(session->summaries.At(1).Date(), "Tue");
    EXPECT_EQ(g.readState->readTo, 3);
    EXPECT_TRUE(errors.empty());
    session->Quit();
    session.reset();
  }
}

// Articles 51-120 cancelled: a server answering the empty chunk with 420
// or 423 instead of an empty list has the chunk passed over, by XOVER and
// by XHDR (batched or not), without a message.
TEST_F(NewsSession, EmptyRangeRepliesArePassedOver) {
  auto listed = [](int n) { return n <= 50 || n > 120; };
  for (const char* empty : {"423 No articles in that range", "420 No article(s) selected"}) {
    for (int method = 0; method < 3; ++method) {
      SCOPED_TRACE(std::string(empty) + " method " + std::to_string(method));
      bool overview = method == 0;
      Settings.batching = method != 2;
      Start("200 ok", [&](const std::string& cmd) -> std::string {
        int lo = 0, hi = 0;
        if (cmd == "GROUP g") return "211 60 1 130 g\r\n";
        if (sscanf(cmd.c_str(), "XOVER %d-%d", &lo, &hi) == 2) {
          if (lo == 51) return std::string(empty) + "\r\n";
          return OverRange(cmd, listed);
        }
        char name[16] = "";
        if (sscanf(cmd.c_str(), "XHDR %15s %d-%d", name, &lo, &hi) == 3) {
          if (lo == 51) return std::string(empty) + "\r\n";
          std::string out = "221 x\r\n";
          for (int n = lo; n <= hi; ++n)
            if (listed(n)) out += std::to_string(n) + " " + name + " " + std::to_string(n) + "\r\n";
          return out + ".\r\n";
        }
        if (cmd == "QUIT") return "205 bye\r\n";
        return "500 what\r\n";
      });
      ASSERT_TRUE(Connect());
      session->overviewProbePending = false;
      session->overviewSupported = overview;
      session->summaries.sortMode = kSortUnsorted;
      NewsGroup& g = Group("g", 0);
      session->ScanGroup();
      std::vector<std::int32_t> want;
      for (int n = 1; n <= 130; ++n)
        if (listed(n)) want.push_back(n);
      EXPECT_EQ(Numbers(), want);
      EXPECT_EQ(g.readState->readTo, 130);
      EXPECT_TRUE(errors.empty()) << errors.front();
      if (!overview) { EXPECT_EQ(session->summaries.At(59).Subject(), "SUBJECT 130"); }
      session->Quit();
      std::vector<std::string> cmds = Commands();
      // Sent one by one, an empty subject pass asks for nothing more.
      if (method == 2) {
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "XHDR FROM 51-100"), 0);
      }
      session.reset();
      peer.reset();
    }
  }
}

TEST_F(NewsSession, HeaderPassDroppedMidwayKeepsTheChunk) {
  peer = std::make_unique<ScriptedPeer>([](PeerLink& link) {
    link.Send("200 ok\r\n");
    link.ReadLine();
    link.Send("211 120 1 120 g\r\n");
    link.ReadLine();
    link.Send("500 unknown\r\n");
    // Takes in all four XHDR commands of the chunk before it answers any of them.
    for (int i = 0; i < 4; ++i) link.ReadLine();
    std::string subjects = "221 x\r\n";
    for (int n = 1; n <= 50; ++n) subjects += std::to_string(n) + " S" + std::to_string(n) + "\r\n";
    // The subject list is whole, the author list breaks off inside its second line, and the last
    // two passes get no reply at all.
    link.Send(subjects + ".\r\n221 x\r\n1 a@b\r\n2 c");
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("g", 0);
  session->ScanGroup();
  EXPECT_EQ(session->summaries.Count(), 50u);
  EXPECT_EQ(g.readState->readTo, 50) << "the chunk was listed whole by the subject pass";
}

TEST_F(NewsSession, SilentServerDuringHeaderPassesIsWaitedForOnce) {
  // The batched XHDR commands go unanswered: after the time-out the scan
  // ends; it does not wait again for the replies of the other three.
  peer = std::make_unique<ScriptedPeer>([](PeerLink& link) {
    link.Send("200 ok\r\n");
    link.ReadLine();
    link.Send("211 10 1 10 g\r\n");
    link.ReadLine();
    link.Send("500 unknown\r\n");
    bool ok = true;
    while (ok) link.ReadLine(&ok);
  });
  Settings.nntpHost = peer->HostText();
  // The test has to sit out one whole time-out, so it is kept small.
  Settings.timeout = 1;
  Settings.batching = true;
  // The trace is switched on because `errors` shows only what the scan reports, while the trace
  // also shows time-outs met on the way.
  Settings.debug = true;
  TempDir dir;
  ASSERT_TRUE(OpenTraceFile(dir / "trace"));
  session = std::make_unique<NntpSession>(connection);
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("g", 0);
  session->ScanGroup();
  // The file is closed first, so that all of the trace is in it when it is read back.
  CloseTraceFile();
  Settings.debug = false;
  connection.Close();
  // No article was listed, so none may count as read.
  EXPECT_EQ(g.readState->readTo, 0);
  EXPECT_EQ(errors, (std::vector<std::string>{"599 Command time out"}));
  std::vector<std::string> trace;
  ASSERT_TRUE(ReadAllLines(dir / "trace", trace));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "599 Command time out"), 1);
}

// After a read timed out, the connection is closed at once: leaving the
// server does not wait for it a second time (and sends nothing more on a
// connection that is out of step).
TEST_F(NewsSession, QuitAfterATimeOutIsNotWaitedFor) {
  bool closedAtOnce = false;
  peer = std::make_unique<ScriptedPeer>([&](PeerLink& link) {
    link.Send("200 ok\r\n");
    bool ok = true;
    link.ReadLine(&ok);  // GROUP, never answered
    closedAtOnce = link.WaitForClose(4000);
  });
  Settings.nntpHost = peer->HostText();
  Settings.timeout = 2;
  session = std::make_unique<NntpSession>(connection);
  ASSERT_TRUE(Connect());
  Group("g", 0);
  session->ScanGroup();
  EXPECT_EQ(session->Quit(), "");
  peer.reset();
  EXPECT_TRUE(closedAtOnce) << "the client waited for the reply to QUIT";
}

TEST_F(NewsSession, LowMemoryLowersTheMark) {
  Start("200 ok", [](const std::string& cmd) -> std::string {
    if (cmd == "GROUP g") return "211 100 1 100 g\r\n";
    if (cmd == "XOVER 0") return "224 x\r\n.\r\n";
    if (cmd.rfind("XOVER", 0) == 0) return OverRange(cmd, [](int) { return true; });
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  NewsGroup& g = Group("g", 0);
  int made = 0;
  // Says yes from the 61st call on, so at most 60 summaries are made and the scan stops inside its
  // second chunk, 51-100.
  auto old = SetMemoryLowTest([&] { return ++made > 60; });
  session->ScanGroup();
  SetMemoryLowTest(old);
  EXPECT_EQ(errors, (std::vector<std::string>{"Memory is low - please read some articles first"}));
  // The articles not listed must stay above the mark, so that a later scan offers them again.
  EXPECT_LT(g.readState->readTo, 61);
  // In turn, nothing that was listed may lie above the mark.
  for (std::size_t i = 0; i < session->summaries.Count(); ++i)
    EXPECT_LE(session->summaries.At(i).number, g.readState->readTo);
}

TEST(NewsSummaries, SortModes) {
  auto make = [](int n, std::string subject, std::string author = "", std::string date = "") {
    auto s = std::make_unique<ArticleSummary>();
    s->number = n;
    s->SetSubject(std::move(subject));
    s->author = std::move(author);
    s->SetDate(std::move(date));
    return s;
  };
  SummaryList thread;
  thread.sortMode = kSortByThread;
  const char* subjects[] = {"Widgets", "Re: Widgets", "Gadgets", "Re: Widgets", "re: nothing"};
  for (int i = 0; i < 5; ++i) thread.Insert(make(i + 1, subjects[i]));
  std::vector<int> order;
  for (std::size_t i = 0; i < thread.Count(); ++i) order.push_back(thread.At(i).number);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3, 5}));

  SummaryList bySubject;
  bySubject.sortMode = kSortBySubject;
  for (auto [n, s] : std::vector<std::pair<int, std::string>>{{1, "Gamma"}, {2, "Beta"}, {3, "Re:  Beta"}, {4, "alpha"}})
    bySubject.Insert(make(n, s));
  order.clear();
  for (std::size_t i = 0; i < bySubject.Count(); ++i) order.push_back(bySubject.At(i).number);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1})) << "equal keys: the later article first";

  SummaryList byName;
  byName.sortMode = kSortByName;
  for (auto [n, a] : std::vector<std::pair<int, std::string>>{{1, "bob"}, {2, "Alice"}, {3, "BOB"}})
    byName.Insert(make(n, "", a));
  EXPECT_EQ(byName.At(0).number, 2);
  EXPECT_EQ(byName.At(1).number, 3);

  SummaryList byDate;
  byDate.sortMode = kSortByDate;
  byDate.Insert(make(1, "", "", "Mon, 02 Jan 2023 10:00:00 +0000"));
  byDate.Insert(make(2, "", "", "Sun, 01 Jan 2023 10:00:00 +0000"));
  byDate.Insert(make(3, "", "", "Mon, 02 Jan 2023 11:00:00 +0000"));
  order.clear();
  for (std::size_t i = 0; i < byDate.Count(); ++i) order.push_back(byDate.At(i).number);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));

  // Points in time past 2038 do not fit 32 bits: they still sort last.
  SummaryList wide;
  wide.sortMode = kSortByDate;
  wide.Insert(make(1, "", "", "Tue, 01 Jan 2041 00:00:00 +0000"));
  wide.Insert(make(2, "", "", "Thu, 01 Jan 1970 00:00:10 +0000"));
  wide.Insert(make(3, "", "", "Sat, 01 Jan 2000 00:00:00 +0000"));
  wide.Insert(make(4, "", "", "Sun, 01 Jan 2108 00:00:00 +0000"));
  order.clear();
  for (std::size_t i = 0; i < wide.Count(); ++i) order.push_back(wide.At(i).number);
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 4}));
}

TEST(NewsSummaries, ThreadPlacementMatchesTheRule) {
  // The rule written out plainly: after the last entry whose text (upper
  // case, without "RE:") occurs in the new one's or contains it.
  auto text = [](std::string s) {
    s = ToUpperAscii(s);
    if (s.rfind("RE:", 0) == 0) s.erase(0, 3);
    return s;
  };
  std::mt19937 rng(9);
  const char* words[] = {"Widgets", "gadgets", "WIDGET", "x", "", "Re:", " ", "Topic", "a b"};
  for (int round = 0; round < 50; ++round) {
    SummaryList list;
    list.sortMode = kSortByThread;
    std::vector<std::string> expected;
    for (int i = 0; i < 120; ++i) {
      std::string subject = (rng() % 2) ? "Re:" : "";
      if (rng() % 3 == 0) subject += " ";
      for (int w = rng() % 3; w >= 0; --w) subject += words[rng() % 9];
      std::size_t at = expected.size();
      if (ToUpperAscii(subject).rfind("RE:", 0) == 0) {
        std::string own = ToUpperAscii(subject).substr(3);
        for (std::size_t k = expected.size(); k-- > 0;) {
          std::string other = text(expected[k]);
          if (!own.empty() && !other.empty() &&
              (own.find(other) != std::string::npos || other.find(own) != std::string::npos)) {
            at = k + 1;
            break;
          }
        }
      }
      expected.insert(expected.begin() + static_cast<long>(at), subject);
      auto s = std::make_unique<ArticleSummary>();
      s->number = i + 1;
      s->SetSubject(subject);
      list.Insert(std::move(s));
      if (i == 60) list.Take(3), expected.erase(expected.begin() + 3);
    }
    ASSERT_EQ(list.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list.At(i).Subject(), expected[i]) << i;
  }
}

TEST_F(NewsSession, ListLinesAndXrefMarking) {
  Start("200 ok", [](const std::string& cmd) -> std::string {
    if (cmd == "XHDR XREF 7") return "221 x\r\n7 host g:7 other:70 unsub:9 bad\r\n.\r\n";
    if (cmd == "XHDR XREF 8") return "221 x\r\n8 (none)\r\n.\r\n";
    if (cmd == "XHDR XREF 9") return "430 no such\r\n";
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  auto* other = new NewsGroup{"other", true};
  session->allGroups.Insert(other);
  session->subscribedGroups.Insert(other);
  session->allGroups.Insert(new NewsGroup{"unsub", false});
  NewsGroup& g = Group("g", 6);
  session->summaries.sortMode = kSortUnsorted;
  for (int n : {7, 8, 9}) {
    g.MarkArticle(n, false);  // listed articles are unread
    auto s = std::make_unique<ArticleSummary>();
    s->number = n;
    s->SetSubject("Subj");
    s->author = std::string(40, 'A');
    s->lines = n == 7 ? 12 : -1;
    session->summaries.Insert(std::move(s));
  }
  EXPECT_EQ(session->ListLine(0, 1), " \t7 Subj");
  EXPECT_EQ(session->ListLine(0, 2), " \tSubj (12 lines)");
  EXPECT_EQ(session->ListLine(1, 2), " \tSubj");
  EXPECT_EQ(session->ListLine(0, 3), " \t" + std::string(31, 'A') + "\tSubj");
  EXPECT_EQ(session->ListLine(0, 4), " \t" + std::string(28, 'A') + "\t12\tSubj");
  EXPECT_EQ(session->ListLine(0, 9), " \t");
  EXPECT_EQ(session->ListLine(0, 1, 5), " \t7 S");
  EXPECT_EQ(session->ListLine(3, 1), "");
  session->MarkWithXref(0, true);
  EXPECT_TRUE(g.IsRead(7));
  EXPECT_EQ(session->ListLine(0, 1), std::string(kReadMarker) + "\t7 Subj");
  EXPECT_TRUE(other->readState && other->readState->readTo == 70);
  EXPECT_FALSE(session->allGroups.Find("unsub")->readState);
  session->MarkWithXref(1, true);
  session->MarkWithXref(2, true);
  EXPECT_TRUE(g.IsRead(9)) << "the current group is marked before the XHDR";
  EXPECT_EQ(errors, (std::vector<std::string>{"430 no such"}));
  session->MarkWithXref(0, false);
  EXPECT_FALSE(g.IsRead(7));
  EXPECT_FALSE(other->IsRead(70));
}

TEST_F(NewsSession, ArticleHeadersAndBody) {
  std::string article =
      "220 7 <m@x> article\r\n"
      "Path: a!b\r\n"
      "From: Date Writer <w@h>\r\n"
      "Subject:NoSpace\r\n"
      "Subject: Folded\r\n"
      "  continued\r\n"
      "Date: Mon, 2 Jan 2023\r\n"
      "Date-Received: later\r\n"
      "Message-ID: <m@x>\r\n"
      "Xref: h g:7\r\n"
      "\r\n"
      "..\r\n"
      "Uryyb\tjbeyq\r\n" +
      std::string(600, 'x') + "\r\n"
      "\r\n"
      ".\r\n";
  Start("200 ok", [&](const std::string& cmd) -> std::string {
    if (cmd == "ARTICLE 7") return article;
    if (cmd == "ARTICLE 8") return "220 8 <n@x>\r\nFrom: a@b\r\n.\r\n";
    if (cmd == "ARTICLE 9") return "430 no such article\r\n";
    if (cmd == "ARTICLE 10") return "220 10\r\nFrom: a@b\r\n\r\nline one\r\nline tw" + std::string(kDrop);
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  Group("g", 0);
  session->summaries.sortMode = kSortUnsorted;
  for (int n : {7, 8, 9, 10}) {
    auto s = std::make_unique<ArticleSummary>();
    s->number = n;
    session->summaries.Insert(std::move(s));
  }
  session->SelectSummary(0);
  session->LoadArticle({false, false, true, 80});
  const ArticleText& t = session->articleText;
  EXPECT_EQ(t.from, "Date Writer <w@h>");
  EXPECT_EQ(t.subject, "Folded");
  EXPECT_EQ(t.date, "later");
  EXPECT_EQ(t.messageId, "<m@x>");
  std::vector<std::string> lines(t.textLines.begin(), t.textLines.end());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "From: Date Writer <w@h>");
  EXPECT_EQ(lines[1], "Subject:NoSpace");
  EXPECT_EQ(lines[2], "Subject: Folded");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], ".");
  EXPECT_EQ(lines[7], "Hello   world") << "rot 13 and tabs in the body only";
  EXPECT_EQ(lines[8], std::string(255, 'k'));
  EXPECT_EQ(lines[10], std::string(90, 'k'));
  EXPECT_EQ(lines[11], "");

  session->SelectSummary(1);
  session->LoadArticle({false, true, false, 80});
  std::vector<std::string> noBody(session->articleText.textLines.begin(),
                                  session->articleText.textLines.end());
  EXPECT_EQ(noBody, (std::vector<std::string>{"From: a@b"}));

  session->SelectSummary(2);
  session->LoadArticle({false, false, false, 80});
  EXPECT_TRUE(session->articleText.Empty());
  EXPECT_EQ(errors, (std::vector<std::string>{"430 no such article"}));

  session->SelectSummary(3);
  session->LoadArticle({false, false, false, 80});
  std::vector<std::string> cut(session->articleText.textLines.begin(),
                               session->articleText.textLines.end());
  ASSERT_GE(cut.size(), 3u) << "what came before the drop is kept";
  EXPECT_EQ(cut[2], "line one");
}

// A news server whose greeting (empty `command`) or whose reply to
// `command` never ends: `head`, then 64 KB writes of `unit` repeated, until
// the client goes away.
std::unique_ptr<ScriptedPeer> ServeEndless(std::string command, std::string head, std::string unit) {
  return std::make_unique<ScriptedPeer>(
      [command, head, unit](PeerLink& link) {
        std::string block;
        while (block.size() < 64 * 1024) block += unit;
        if (!command.empty()) {
          link.Send("200 ok\r\n");
          for (;;) {
            bool ok = false;
            std::string cmd = link.ReadLine(&ok);
            if (!ok) return;
            if (cmd.rfind("GROUP", 0) == 0) {
              link.Send("211 3 1 3 g\r\n");
            } else if (cmd == "XOVER 0") {
              link.Send("224 x\r\n.\r\n");
            } else if (cmd.rfind(command, 0) == 0) {
              break;
            } else {
              link.Send("500 what\r\n");
            }
          }
        }
        link.Send(head);
        while (link.Send(block)) {
        }
      },
      1, 5000);
}

// Whatever never ends is cut off by a bound long before the time-out: the
// greeting by the status-line bound, an article by its size (said so) or by
// Cancel, a group list by the group limit or its line bound, a scan's
// overview by the articles it asked for. The
// connection is then abandoned, so the next command opens a new one.
TEST_F(NewsSession, RepliesThatNeverEndAreCutOff) {
  Settings.timeout = 60;
  ServerLimits.article = 1024 * 1024;
  ServerLimits.groupListLines = 1000;
  const std::string kArticleCut = "The article is longer than 1 MB: only its beginning is shown.";
  const std::string kArticleHead = "220 1 <a@b>\r\nFrom: a@b\r\nSubject: s\r\n";
  enum What { kGreeting, kArticle, kList, kScan };
  struct Case {
    const char* name;
    What what;
    std::string head, unit;
    bool cancel;
    std::string report;  // empty: none
    std::size_t dataLine = 4 * 1024 * 1024;
  };
  const std::vector<Case> cases = {
      {"greeting without line end", kGreeting, "200 ", "z", false, ""},
      {"article line without end", kArticle, kArticleHead + "\r\n", "z", false, kArticleCut},
      {"article header without end", kArticle, kArticleHead, "X-Junk: 1\r\n", false, kArticleCut},
      {"article body cancelled", kArticle, kArticleHead + "\r\n", "body line\r\n", true, ""},
      {"group list line without end", kList, "215 list\r\n", "z", false,
       "The connection to 127.0.0.1 was closed: a line longer than 262144 bytes.", 256 * 1024},
      {"group list without end", kList, "215 list\r\n", "", false,
       "The connection to 127.0.0.1 was closed: a group list of more than 1000 groups."},
      {"overview without end", kScan, "224 data\r\n", "99\tx\ta@b\td\t<9@x>\t\t100\t3\r\n", false,
       "The connection to 127.0.0.1 was closed: an overview of more lines than the articles asked for."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    errors.clear();
    ServerLimits.dataLine = k.dataLine;
    std::string command = k.what == kGreeting ? "" : k.what == kArticle ? "ARTICLE" : k.what == kList ? "LIST" : "XOVER";
    if (k.what == kList && k.unit.empty()) {
      // Distinct group names, one after another.
      peer = std::make_unique<ScriptedPeer>(
          [](PeerLink& link) {
            link.Send("200 ok\r\n");
            link.ReadLine();
            link.Send("215 list\r\n");
            std::string block;
            for (int n = 0;; ++n) {
              block += "g." + std::to_string(n) + " 1 1 y\r\n";
              if (block.size() >= 64 * 1024) {
                if (!link.Send(block)) return;
                block.clear();
              }
            }
          },
          1, 5000);
    } else {
      peer = ServeEndless(command, k.head, k.unit);
    }
    Settings.nntpHost = peer->HostText();
    LineConnection c;
    NntpSession news(c);
    int polls = 0;
    SetCancelRequestedHook([&] { return k.cancel && ++polls > 2000; });
    std::uint32_t start = TickCount();
    std::string failure;
    bool connected = news.Connect(failure);
    if (k.what == kGreeting) {
      EXPECT_FALSE(connected);
    } else if (k.what == kArticle) {
      ASSERT_TRUE(connected);
      ArticleSummary summary;
      summary.number = 1;
      news.currentSummary = &summary;
      EXPECT_FALSE(news.LoadArticle({false, false, false, 80})) << "an article cut off is not whole";
      EXPECT_EQ(news.articleText.from, "a@b") << "what came is kept";
      news.currentSummary = nullptr;
    } else if (k.what == kScan) {
      ASSERT_TRUE(connected);
      auto* g = new NewsGroup{"g", true};
      news.allGroups.Insert(g);
      news.subscribedGroups.Insert(g);
      news.SelectGroup(0);
      news.ScanGroup();
      EXPECT_EQ(news.summaries.Count(), 0u);
      EXPECT_EQ(g->State().readTo, 0) << "nothing listed, nothing read";
    } else {
      ASSERT_TRUE(connected);
      news.FetchGroupList();
      if (k.unit.empty()) {
        EXPECT_EQ(news.allGroups.Count(), 1000u) << "the groups up to the limit are kept";
        EXPECT_TRUE(news.groupListLoaded);
      }
    }
    EXPECT_LT(TickCount() - start, 30000u) << "cut off by a bound, not by the time-out";
    EXPECT_TRUE(c.Abandoned());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_TRUE(NewsConnectNeeded(news, true)) << "the next command connects again";
    if (k.report.empty()) { EXPECT_TRUE(errors.empty()) << errors.front(); }
    else EXPECT_EQ(errors, std::vector<std::string>{k.report});
    SetCancelRequestedHook(nullptr);
    peer.reset();
  }
}

// The server sends "first part", stops for longer than the time-out, then
// sends the rest. The load stops and says so, the article stays unread, and
// the next load runs on a new connection (its group selected again), so it
// shows its own article and not the tail of the first.
TEST_F(NewsSession, StalledArticleEndsTheConnectionAndTheNextLoadIsInStep) {
  Settings.timeout = 1;
  peer = std::make_unique<ScriptedPeer>(
      [](PeerLink& link) {
        link.Send("200 ok\r\n");
        for (;;) {
          bool ok = false;
          std::string cmd = link.ReadLine(&ok);
          if (!ok) return;
          if (cmd == "GROUP g") {
            link.Send("211 2 1 2 g\r\n");
          } else if (cmd == "ARTICLE 1") {
            link.Send("220 1 <1@x>\r\nFrom: one@x\r\n\r\nfirst part\r\n");
            link.Pause(1800);
            link.Send("the rest of one\r\n.\r\n");
          } else if (cmd == "ARTICLE 2") {
            link.Send("220 2 <2@x>\r\nFrom: two@x\r\n\r\narticle two\r\n.\r\n");
          } else if (cmd.rfind("XHDR XREF", 0) == 0) {
            link.Send("221 xref\r\n.\r\n");
          } else {
            link.Send("500 what\r\n");
          }
        }
      },
      3, 5000);
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  bool connected = false;
  NewsActionHooks hooks;
  hooks.ensureConnected = [&] { EnsureNewsConnected(*session, connected); };
  NewsGroup& g = Group("g", 0);
  session->summaries.sortMode = kSortUnsorted;
  for (int n : {1, 2}) {
    auto s = std::make_unique<ArticleSummary>();
    s->number = n;
    session->summaries.Insert(std::move(s));
  }
  ASSERT_TRUE(LoadArticleCommand(*session, 0, hooks));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "The connection to 127.0.0.1 was closed: no data for 1 second in the middle of a reply."});
  EXPECT_FALSE(g.IsRead(1) && g.State().readTo >= 1) << "a load cut off leaves the article unread";
  std::vector<std::string> first(session->articleText.textLines.begin(), session->articleText.textLines.end());
  EXPECT_EQ(first.back(), "first part");

  errors.clear();
  ASSERT_TRUE(LoadArticleCommand(*session, 1, hooks));
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::vector<std::string> second(session->articleText.textLines.begin(), session->articleText.textLines.end());
  EXPECT_EQ(session->articleText.from, "two@x");
  EXPECT_EQ(second.back(), "article two");

  // A loop over several articles (extraction) opens the connection again
  // by itself after one of them was cut off.
  errors.clear();
  std::vector<std::string> streamed;
  EXPECT_FALSE(session->StreamArticle(1, false, [&](std::string_view l) { streamed.emplace_back(l); }));
  EXPECT_EQ(streamed.back(), "first part");
  streamed.clear();
  EXPECT_TRUE(session->StreamArticle(2, false, [&](std::string_view l) { streamed.emplace_back(l); }));
  EXPECT_EQ(streamed.back(), "article two");
  EXPECT_EQ(errors.size(), 1u) << "the stall, once";
  session->Quit();
  peer->Join();
  ASSERT_EQ(peer->Accepted(), 3);
  EXPECT_EQ(peer->Received(1).substr(0, 20), "GROUP g\r\nARTICLE 2\r\n");
  EXPECT_EQ(peer->Received(2).substr(0, 20), "GROUP g\r\nARTICLE 2\r\n");
}

}  // namespace

// With the header cache a reopen asks only for the numbers past the cached
// ones, drops what fell below the server's first number, and asks for the
// list of numbers when the server counts fewer articles than the cache.
TEST_F(NewsSession, CachedReopenAsksOnlyForWhatIsNewAndDropsWhatIsGone) {
  auto low = std::make_shared<std::atomic<int>>(1);
  auto high = std::make_shared<std::atomic<int>>(10);
  auto count = std::make_shared<std::atomic<int>>(10);
  Start("200 ok", [=](const std::string& cmd) -> std::string {
    if (cmd == "GROUP misc.test")
      return "211 " + std::to_string(count->load()) + " " + std::to_string(low->load()) + " " +
             std::to_string(high->load()) + " misc.test\r\n";
    if (cmd == "XOVER 0") return "224 none\r\n.\r\n";
    if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int) { return true; });
    if (cmd == "LISTGROUP misc.test 6-12")
      return "211 6 6 12 misc.test\r\n6\r\n7\r\n9\r\n10\r\n11\r\n12\r\n.\r\n";
    if (cmd == "QUIT") return "205 bye\r\n";
    return "500 what\r\n";
  });
  TempDir dir;
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  session->headerCache = &cache;
  session->summaries.sortMode = kSortUnsorted;
  ASSERT_TRUE(Connect());
  Group("misc.test", 0);
  session->ScanGroup();
  EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  *low = 6, *high = 12, *count = 7;  // 1-5 expired, 11 and 12 new
  session->ScanGroup();
  EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{6, 7, 8, 9, 10, 11, 12}));
  *count = 6;  // 8 cancelled
  session->ScanGroup();
  EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{6, 7, 9, 10, 11, 12}));
  EXPECT_EQ(cache.Count(NntpHostText(), "misc.test"), 6);
  EXPECT_TRUE(errors.empty());
  session->Quit();
  std::vector<std::string> cmds = Commands();
  auto second = std::find(cmds.begin(), cmds.end(), "XOVER 1-10");
  ASSERT_NE(second, cmds.end());
  EXPECT_EQ(std::vector<std::string>(second + 1, cmds.end()),
            (std::vector<std::string>{"GROUP misc.test", "XOVER 11-12", "GROUP misc.test",
                                      "LISTGROUP misc.test 6-12", "QUIT"}));
}

// A group far larger than the old limit of 16,380 is listed whole, and its
// last article (a message of 20,971 lines) is selected and shown whole.
TEST_F(NewsSession, BigGroupAndLongArticleAreHeldWhole) {
  constexpr int kArticles = 20000, kBodyLines = 20971;
  std::string article = "220 20000 <big@x>\r\nFrom: a@b\r\nSubject: long\r\n\r\n";
  for (int i = 1; i <= kBodyLines; ++i) article += "body line " + std::to_string(i) + "\r\n";
  article += ".\r\n";
  Start("200 ok", [&](const std::string& cmd) -> std::string {
    if (cmd == "GROUP misc.big") return "211 20000 1 20000 misc.big\r\n";
    if (cmd == "XOVER 0") return "224 none\r\n.\r\n";
    if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int) { return true; });
    if (cmd == "ARTICLE 20000") return article;
    if (cmd == "QUIT") return "205 bye\r\n";
    return "500 what\r\n";
  });
  ASSERT_TRUE(Connect());
  Group("misc.big", 0);
  session->summaries.sortMode = kSortUnsorted;
  session->ScanGroup();
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(session->summaries.Count(), std::size_t(kArticles));
  session->SelectSummary(kArticles - 1);
  EXPECT_EQ(session->currentSummaryIndex, kArticles - 1);
  ASSERT_NE(session->currentSummary, nullptr);
  EXPECT_EQ(session->currentSummary->number, kArticles);
  EXPECT_TRUE(session->LoadArticle());
  EXPECT_TRUE(errors.empty()) << errors.front();
  const auto& lines = session->articleText.textLines;
  ASSERT_EQ(lines.Count(), std::size_t(2 + 1 + kBodyLines));  // two header lines, the blank line
  EXPECT_EQ(lines[lines.Count() - 1], "body line 20971");
}

// Sorting the summaries held gives, in every mode, the order a scan in that
// mode gives the same summaries (inserted in number order): equal keys,
// names that differ in case only, "Re:" and no date among them. Then the
// authors are held once.
TEST(SummaryListSort, EveryModeMatchesTheScanOrder) {
  struct Row {
    const char* subject;
    const char* author;
    const char* date;
  };
  const Row rows[] = {
      {"Alpha", "bob", "Mon, 2 Jan 2023 10:00:00 +0000"},
      {"Re: Beta", "Ann", "Mon, 2 Jan 2023 09:00:00 +0000"},
      {"Beta", "ann", ""},
      {"Re: Alpha", "Bob", "Mon, 2 Jan 2023 10:00:00 +0000"},
      {"RE:  alpha", "carl", "Sun, 1 Jan 2023 23:00:00 -0200"},
      {"Gamma", "bob", "Mon, 2 Jan 2023 08:00:00 +0000"},
      {"Re: Gamma", "", "Mon, 2 Jan 2023 08:00:00 +0000"},
      {"Alpha", "Ann", "garbage"},
  };
  auto make = [](std::int32_t number, const Row& r) {
    auto s = std::make_unique<ArticleSummary>();
    s->number = number;
    s->SetTexts(r.subject, r.date);
    s->author = r.author;
    return s;
  };
  auto numbers = [](const SummaryList& list) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i).number);
    return out;
  };
  SummaryList held;
  held.sortMode = kSortBySubject;
  std::int32_t number = 0;
  for (const Row& r : rows) held.Insert(make(++number, r));
  for (std::uint8_t mode : {kSortByDate, kSortByName, kSortBySubject, kSortByThread, kSortUnsorted, kSortByDate}) {
    SummaryList scanned;
    scanned.sortMode = mode;
    number = 0;
    for (const Row& r : rows) scanned.Insert(make(++number, r));
    held.Sort(mode);
    EXPECT_EQ(held.sortMode, mode);
    EXPECT_EQ(numbers(held), numbers(scanned)) << "mode " << int(mode);
  }
  EXPECT_EQ(held.At(0).Date(), "");
  const std::size_t pooled = InternedText::PoolSize();
  {
    SummaryList more;
    for (int i = 0; i < 100; ++i) more.Insert(make(i + 1, rows[i % 3]));
    EXPECT_EQ(InternedText::PoolSize(), pooled) << "the authors already held are not held again";
    more.Insert(make(200, Row{"s", "someone new", ""}));
    EXPECT_EQ(InternedText::PoolSize(), pooled + 1);
  }
  EXPECT_EQ(InternedText::PoolSize(), pooled) << "the last holder gone, the text goes";
}

// An article read whole is kept in the header cache as it came (its data
// lines as sent, dot-stuffing and a bare CR kept, a line past the 255-byte
// piece whole); when the server goes away, or cannot be reached at all, the
// kept copy is shown with the same display lines, also where a stuffed
// line longer than a piece falls into other pieces once unstuffed. One
// never read, or one cut off, has no copy.
TEST_F(NewsSession, ArticlesReadAreShownFromTheCacheWithoutAServer) {
  const std::string longLine(600, 'w');
  const std::string stuffedLong = ".." + std::string(300, 's');
  const std::string article1 = "220 1 <1@x>\r\nFrom: a@b (Al)\r\nSubject: kept\r\nXref: h misc.test:1\r\n" +
                               stuffedLong + "\r\n\r\n..dotted\r\n" + longLine + "\r\n" + stuffedLong +
                               "\r\ncr\r\r\nlast\r\n.\r\n";
  auto dropArticle = std::make_shared<std::atomic<bool>>(false);
  Start("200 ok", [=](const std::string& cmd) -> std::string {
    if (cmd == "GROUP misc.test") return "211 3 1 3 misc.test\r\n";
    if (cmd == "XOVER 0") return "224 none\r\n.\r\n";
    if (cmd.rfind("XOVER ", 0) == 0) return OverRange(cmd, [](int) { return true; });
    if (cmd == "ARTICLE 1") return dropArticle->load() ? kDrop : article1;
    if (cmd == "ARTICLE 3") return "220 3 <3@x>\r\nSubject: big\r\n\r\n" + std::string(5000, 'b') + "\r\n.\r\n";
    if (cmd == "QUIT") return "205 bye\r\n";
    return "500 what\r\n";
  }, 2);  // the second after the cut-off article
  TempDir dir;
  HeaderCache cache;
  std::string error;
  ASSERT_TRUE(cache.Open(dir / "HEADERS.DB", error)) << error;
  session->headerCache = &cache;
  session->summaries.sortMode = kSortUnsorted;
  ASSERT_TRUE(Connect());
  Group("misc.test", 0);
  session->ScanGroup();
  ASSERT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2, 3}));
  // Full headers, as the command will show it too.
  const ViewOptionsRecord savedView = ViewOptions;
  ViewOptions.fullHeaders = true;
  const ArticleLoadOptions options{ViewOptions.wordWrap, true, ViewOptions.rot13, kWrapColumn};

  session->SelectSummary(0);
  ASSERT_TRUE(session->LoadArticle(options));
  EXPECT_FALSE(session->articleOffline);
  const std::vector<std::string> shown = session->articleText.textLines.Items();
  std::string kept;
  ASSERT_TRUE(cache.GetArticle(NntpHostText(), "misc.test", 1, kept));
  EXPECT_EQ(kept, "From: a@b (Al)\nSubject: kept\nXref: h misc.test:1\n" + stuffedLong + "\n\n..dotted\n" +
                      longLine + "\n" + stuffedLong + "\ncr\r\nlast\n");

  // Cut off by the article bound: nothing kept.
  ServerLimits.article = 1000;
  session->SelectSummary(2);
  EXPECT_FALSE(session->LoadArticle(options));
  EXPECT_FALSE(cache.GetArticle(NntpHostText(), "misc.test", 3, kept));
  ServerLimits.article = 64 * 1024 * 1024;
  errors.clear();

  // The server drops the line on ARTICLE: the kept copy, no error.
  *dropArticle = true;
  session->SelectSummary(0);
  ASSERT_TRUE(session->LoadArticle(options));
  EXPECT_TRUE(session->articleOffline);
  EXPECT_EQ(session->articleText.textLines.Items(), shown);
  EXPECT_EQ(session->articleText.subject, "kept");
  EXPECT_TRUE(errors.empty()) << errors.front();

  // No server at all: the command shows the kept copy; an article never
  // read has none.
  session->Quit();
  peer.reset();
  bool connected = false;
  NewsActionHooks hooks;
  hooks.ensureConnected = [&] { EnsureNewsConnected(*session, connected); };
  ASSERT_TRUE(LoadArticleCommand(*session, 0, hooks));
  EXPECT_TRUE(session->articleOffline);
  EXPECT_EQ(session->articleText.textLines.Items(), shown);
  EXPECT_FALSE(LoadArticleCommand(*session, 1, hooks));
  EXPECT_FALSE(session->articleOffline);
  EXPECT_TRUE(session->articleText.textLines.Items().empty());
  ViewOptions = savedView;
}

// An article the server no longer has (423 for its number, 430 for an id)
// leaves the cache with its kept copy: the next listing from the cache has
// no line for it. Another failure (a time-out, a refusal) keeps it.
TEST_F(NewsSession, ArticleTheServerHasNoMoreLeavesTheCache) {
  TempDir dir;
  HeaderCache cache;
  ScanCachedMiscTest(3, [](const std::string& cmd) -> std::string {
    if (cmd == "ARTICLE 1") return "220 1 <1@x>\r\nSubject: kept\r\n\r\nbody\r\n.\r\n";
    if (cmd == "ARTICLE 2") return "423 No article with that number\r\n";
    if (cmd == "ARTICLE 3") return "502 Permission denied\r\n";
    return "";
  }, dir, cache);
  ASSERT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2, 3}));
  auto cached = [&] {
    std::vector<std::int32_t> numbers;
    cache.ForEach(NntpHostText(), "misc.test", [&](const CachedHeader& h) { numbers.push_back(h.number); });
    return numbers;
  };
  ASSERT_EQ(cached(), (std::vector<std::int32_t>{1, 2, 3}));
  const ArticleLoadOptions options{false, false, false, kWrapColumn};
  session->SelectSummary(0);
  ASSERT_TRUE(session->LoadArticle(options));
  std::string kept;
  EXPECT_TRUE(cache.GetArticle(NntpHostText(), "misc.test", 1, kept));
  session->SelectSummary(1);
  EXPECT_FALSE(session->LoadArticle(options));
  session->SelectSummary(2);
  EXPECT_FALSE(session->LoadArticle(options));
  EXPECT_EQ(cached(), (std::vector<std::int32_t>{1, 3}));
  EXPECT_TRUE(cache.GetArticle(NntpHostText(), "misc.test", 1, kept));
  errors.clear();
}

// Without a server, articles read before are extracted from their kept
// copies: the same lines as from the server, marked read, no error (the
// copies in other groups are left, with no server to ask).
TEST_F(NewsSession, ArticlesReadBeforeAreExtractedWithoutTheServer) {
  const std::string body = "begin 644 x.txt\r\n#86)C\r\n`\r\nend\r\n";
  TempDir dir;
  HeaderCache cache;
  ScanCachedMiscTest(2, [=](const std::string& cmd) -> std::string {
    if (cmd == "ARTICLE 1") return "220 1 <1@x>\r\nSubject: file\r\n\r\n" + body + ".\r\n";
    if (cmd == "XHDR XREF 1") return "221 Xref\r\n1 (none)\r\n.\r\n";
    return "";
  }, dir, cache);
  auto streamed = [&](std::vector<std::string>& lines) {
    NewsExtractItems items(*session, {0}, false);
    return items.ReadItem(0, [&](std::string_view l) { lines.emplace_back(l); });
  };
  std::vector<std::string> online;
  ASSERT_EQ(streamed(online), ExtractItemSource::Read::Done);  // from the server
  session->SelectSummary(0);
  ASSERT_TRUE(session->LoadArticle({false, false, false, kWrapColumn}));
  session->Quit();
  peer.reset();
  errors.clear();
  session->currentGroup->MarkArticle(1, false);
  EXPECT_TRUE(ExtractableOffline(*session, {0}));
  EXPECT_FALSE(ExtractableOffline(*session, {0, 1}));  // 2 was never read
  std::vector<std::string> offline;
  EXPECT_EQ(streamed(offline), ExtractItemSource::Read::Done);
  EXPECT_EQ(offline, online);
  EXPECT_TRUE(session->currentGroup->IsRead(1));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Without a server the group list's counts come from the header cache:
// the cached lines' range and number, less what was read.
TEST_F(NewsSession, CountsComeFromTheCacheWhenTheServerIsAway) {
  TempDir dir;
  HeaderCache cache;
  ScanCachedMiscTest(3, [](const std::string&) { return std::string(); }, dir, cache);
  NewsGroup& group = *session->currentGroup;
  group.MarkArticle(2, true);
  session->Quit();
  peer.reset();
  group.server = {};
  ASSERT_EQ(group.UnreadCount(), -1);
  bool connected = false;
  EXPECT_FALSE(OpenNews(*session, connected));
  EXPECT_EQ(group.UnreadCount(), 2);
  errors.clear();
}

// Subjects alike in their first sixteen bytes (past "Re:"), differing after
// them, in case only, in length or by a byte above 0x7F: every mode still
// gives the order of a scan, equal ones in falling number order.
TEST(SummaryListSort, LongSubjectsAlikeAtTheStartMatchTheScanOrder) {
  const char* subjects[] = {
      "A rather long subject line, part two", "Re: A rather long subject line, part one",
      "a RATHER long subject line, part two", "RE:   A rather long subject line, part two",
      "A rather long subject line",           "A rather long subject line, part \xC3\xA9",
      "A rather long subject",                "A rather long subject line, part one",
      "Re: a rather long subject line",       "A rather long subjecT line, part two!",
  };
  auto fill = [&](SummaryList& list, std::uint8_t mode) {
    list.sortMode = mode;
    std::int32_t number = 0;
    for (int round = 0; round < 3; ++round)
      for (const char* subject : subjects) {
        auto s = std::make_unique<ArticleSummary>();
        s->number = ++number;
        s->SetTexts(subject, "");
        s->author = "x";
        list.Insert(std::move(s));
      }
  };
  auto numbers = [](const SummaryList& list) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i).number);
    return out;
  };
  SummaryList held;
  fill(held, kSortByDate);
  for (std::uint8_t mode : {kSortBySubject, kSortByThread, kSortUnsorted, kSortBySubject}) {
    SummaryList scanned;
    fill(scanned, mode);
    const std::vector<std::int32_t> before = numbers(held);
    const std::vector<std::uint32_t> order = held.Sort(mode);
    EXPECT_EQ(numbers(held), numbers(scanned)) << "mode " << int(mode);
    ASSERT_EQ(order.size(), before.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(held.At(i).number, before[order[i]]) << "the old place of line " << i;
  }
}

// A summary's subject and date survive being set one after the other at
// every size around what the summary holds in itself, each change keeping
// the other text (which it reads from the summary's own bytes).
TEST(ArticleSummaryTexts, EitherTextChangesAndTheOtherStays) {
  for (std::size_t subjectSize : {0, 1, 45, 60, 89, 90, 91, 92, 300, 70000}) {
    for (std::size_t dateSize : {0, 1, 31, 60}) {
      const std::string subject(subjectSize, 's');
      const std::string date(dateSize, 'd');
      ArticleSummary summary;
      summary.SetTexts(subject, date);
      const std::string cutSubject = subject.substr(0, ArticleSummary::kTextMax);
      EXPECT_EQ(summary.Subject(), cutSubject) << subjectSize << "/" << dateSize;
      EXPECT_EQ(summary.Date(), date);
      summary.SetDate(date + "!");
      EXPECT_EQ(summary.Subject(), cutSubject);
      EXPECT_EQ(summary.Date(), date + "!");
      summary.SetSubject("Re: " + subject.substr(0, 10));
      EXPECT_EQ(summary.Subject(), "Re: " + subject.substr(0, 10));
      EXPECT_EQ(summary.Date(), date + "!");
      ArticleSummary moved = std::move(summary);
      EXPECT_EQ(moved.Date(), date + "!");
      moved.SetTexts("", "");
      EXPECT_TRUE(moved.Subject().empty() && moved.Date().empty());
    }
  }
}
