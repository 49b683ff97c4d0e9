/*
 * Drives LineConnection and the reply and data helpers built on it against scripted peers, and
 * checks what the caller gets back, what the user is shown and what the trace holds. The fixture's
 * hooks collect status and error texts in vectors, so a test runs an exchange and then compares
 * those vectors, the bytes the peer received and the trace. Settings, limits, hooks and the
 * network start count are shared by the whole process: the fixture saves and restores the first
 * three and expects the count back at zero. The tests without the fixture need no connection, and
 * those that set a hook put the old one back themselves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

// Catches the hooks and the trace for one test and puts everything back.
class NetFixture : public ::testing::Test {
 protected:
  // Each hook setter returns the hook it replaces, which is kept for TearDown. The new hooks
  // capture this, so they must not stay installed after the fixture is gone.
  void SetUp() override {
    oldStatus_ = SetStatusTextHook([this](std::string_view t) { status.emplace_back(t); });
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    savedTimeout_ = Settings.timeout;
    savedLimits_ = ServerLimits;
    savedDebug_ = Settings.debug;
    // DebugLog writes nothing while debug is off, so the tests that compare the trace depend on
    // this.
    Settings.debug = true;
    // Comes last because a fatal failure here skips the test body but still runs TearDown, which
    // needs the saved values and hooks already filled in.
    ASSERT_TRUE(OpenTraceFile(dir / "trace.txt"));
  }
  // Runs after the test body, when its local connections are already destroyed, so the count
  // checked at the end includes what their destructors gave back.
  void TearDown() override {
    CloseTraceFile();
    Settings.timeout = savedTimeout_;
    ServerLimits = savedLimits_;
    Settings.debug = savedDebug_;
    SetStatusTextHook(std::move(oldStatus_));
    SetReportErrorHook(std::move(oldError_));
    EXPECT_EQ(NetworkStartCount(), 0) << "every Open needs its Close";
  }
  // Closes the trace before reading it, so the file is complete, and lets later lines go to a
  // second file. The result holds what was logged up to this call; a second call would read
  // trace.txt again and miss everything since.
  std::string Trace() {
    CloseTraceFile();
    std::string t = ReadFileBytes(dir / "trace.txt");
    OpenTraceFile(dir / "trace2.txt");
    return t;
  }

  TempDir dir;
  std::vector<std::string> status;
  std::vector<std::string> errors;

 private:
  TextHook oldStatus_, oldError_;
  std::uint16_t savedTimeout_ = 600;
  ReplyLimits savedLimits_;
  bool savedDebug_ = false;
};

}  // namespace

// The host text names the peer's own port, and that port wins over the 119 passed beside it, which
// is only a default. The start count goes from 0 to 1 with Open and back to 0 with Close.
TEST_F(NetFixture, OpenShowsLookupAndPortAndCountsTheUser) {
  ScriptedPeer peer([](PeerLink& link) { link.WaitForClose(); });
  LineConnection c;
  EXPECT_FALSE(c.IsConnected()) << "a new connection is closed";
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  EXPECT_EQ(NetworkStartCount(), 1);
  EXPECT_TRUE(NetworkInUse());
  // Fatal, because the checks below index the vector and would read past its end if a text were
  // missing.
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0], "Looking up " + peer.HostText());
  // The port the text names is shown once.
  EXPECT_EQ(status[1], "Connecting to 127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_TRUE(c.IsConnected());
  c.Close();
  EXPECT_EQ(NetworkStartCount(), 0);
  EXPECT_FALSE(c.IsConnected());
  // It may be opened again.
  ScriptedPeer again([](PeerLink& link) { link.WaitForClose(); });
  // Here the text names no port, so the argument decides.
  ASSERT_TRUE(c.Open("127.0.0.1", again.Port()));
  c.Close();
}

// The shown text has exactly one port whether or not the input names it, and the trailing dot of a
// host name is dropped. An IPv6 address keeps its brackets, which hold its own colons apart from
// the port: "[::1]" with 119 gives "[::1]:119".
TEST(HostAndPortText, NamesThePortOnce) {
  struct Case {
    const char* text;
    std::uint16_t port;
    const char* shown;
  };
  for (const Case& c : {Case{"127.0.0.1:9", 9, "127.0.0.1:9"}, Case{"news.example", 119, "news.example:119"},
                        Case{"news.example.:2119", 2119, "news.example:2119"},
                        Case{"[2001:db8::1]:563", 563, "[2001:db8::1]:563"}, Case{"[::1]", 119, "[::1]:119"}})
    EXPECT_EQ(HostAndPortText(c.text, c.port), c.shown) << c.text;
}

// Open can fail at the lookup or at the connect. Either way it must give back its network start
// and its descriptor, since the caller has no open connection to close.
TEST_F(NetFixture, FailedOpensLeaveNothingBehind) {
  LineConnection c;
  // The .invalid domain is reserved for names that do not exist, so the failure does not depend on
  // a real host.
  EXPECT_FALSE(c.Open("no-such-host.invalid", 119));
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to locate no-such-host.invalid"});
  EXPECT_EQ(NetworkStartCount(), 0);
  EXPECT_FALSE(NetworkStarted());

  int port;
  {
    // This peer is made only to obtain a port number, which is copied out before the peer is
    // destroyed.
    ScriptedPeer gone([](PeerLink&) {}, 0);
    port = gone.Port();
  }  // listener closed: the port refuses
  EXPECT_FALSE(c.Open("127.0.0.1", static_cast<std::uint16_t>(port)));
  // The error code stays readable on the socket after Open has failed and released the descriptor.
  EXPECT_EQ(c.Socket().lastError, 10061);
  EXPECT_EQ(c.Socket().handle, -1) << "the descriptor of a failed attempt is released";
  EXPECT_EQ(NetworkStartCount(), 0);
}

// All connections share one start count, so each may take back only its own share. The count is 1
// with news open, still 1 after the failed Open, 2 with a second open connection, and 1 again when
// that one is destroyed.
TEST_F(NetFixture, ClosingOneConnectionLeavesTheOthersRunning) {
  ScriptedPeer peer([](PeerLink& link) {
    link.ReadLine();
    link.Send("211 still here\r\n");
    link.WaitForClose();
  });
  LineConnection news;
  ASSERT_TRUE(news.Open(peer.HostText(), 119));
  {
    LineConnection mail;
    EXPECT_FALSE(mail.Open("no-such-host.invalid", 110));
    mail.Close();  // after a failed Open
    // A second Close must change nothing: lowering the count again would take it from 1 to 0 while
    // news is still open.
    mail.Close();
    EXPECT_EQ(NetworkStartCount(), 1);
    // Declared before the connection that uses it and so destroyed after it: the connection closes
    // first, which is what this script waits for.
    ScriptedPeer other([](PeerLink& link) { link.WaitForClose(); });
    LineConnection forgotten;
    ASSERT_TRUE(forgotten.Open(other.HostText(), 25));
    EXPECT_EQ(NetworkStartCount(), 2);
  }  // destroyed while open: its count goes with it
  EXPECT_EQ(NetworkStartCount(), 1);
  EXPECT_TRUE(NetworkStarted());
  EXPECT_EQ(Command(news, "GROUP x"), "211 still here");
  news.Close();
}

TEST_F(NetFixture, ContinuationLinesAreSkippedAndNotTraced) {
  ScriptedPeer peer([](PeerLink& link) {
    link.Send("220 ready\r\n");
    link.ReadLine();
    link.Send("250-first\r\n250-second\r\n");
    // Splits the reply in two, so the reader has to go on waiting after the continuation lines
    // instead of settling for what has already arrived.
    link.Pause(30);
    link.Send("250 done\r\n");
    link.WaitForClose();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 25));
  EXPECT_EQ(ReadReply(c), "220 ready");
  EXPECT_EQ(Command(c, "EHLO me"), "250 done");
  c.Close();
  EXPECT_EQ(Trace(), "220 ready\nEHLO me\n250 done\n");
}

// A continuation line cut off by a time-out or a close is no reply: the
// result is the synthetic line, never the fragment.
TEST_F(NetFixture, CutOffContinuationLineGivesTheSyntheticReply) {
  Settings.timeout = 1;
  struct Case {
    const char* name;
    bool close;
    const char* reply;
    // Number of error texts expected from the read itself. A time-out gives the 599 line and
    // leaves the report to the caller, while a lost connection is reported at once.
    std::size_t reports;
  };
  const std::vector<Case> cases = {
      {"silent after the fragment", false, "599 Command time out", 0},
      {"closed after the fragment", true, "580 Not connected", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    errors.clear();
    bool close = k.close;
    ScriptedPeer peer([close](PeerLink& link) {
      // The first line is complete and the second has no line end, so the reader holds a fragment
      // when the silence or the close comes.
      link.Send("250-first\r\n250-cut");
      if (!close) link.WaitForClose();
    });
    LineConnection c;
    ASSERT_TRUE(c.Open(peer.HostText(), 25));
    // Join waits until the script has ended, and the short sleep gives the close time to arrive,
    // so the read meets the fragment and the end of the connection together.
    if (close) {
      peer.Join();
      ::usleep(50000);
    }
    EXPECT_EQ(ReadReply(c), k.reply);
    EXPECT_EQ(errors.size(), k.reports);
    if (k.reports) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that leaves the rest of the message open.
      EXPECT_EQ(errors[0].rfind("Read: ", 0), 0u);
    }
    c.Close();
  }
}

TEST_F(NetFixture, OverlongReplyLineDoesNotBecomeTheNextReply) {
  // With its four-character prefix each long line has 304 characters. The continuation line is
  // skipped whole; of the 200 line the first 255 characters are returned and the other 49 are
  // dropped, so the next read starts at "201 next".
  std::string tail(300, 'x');
  ScriptedPeer peer([tail](PeerLink& link) {
    link.Send("250-" + tail + "\r\n200 " + tail + "\r\n201 next\r\n");
    link.WaitForClose();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  std::string reply = ReadReply(c);
  EXPECT_EQ(reply.size(), 255u);
  EXPECT_EQ(reply.substr(0, 5), "200 x");
  EXPECT_EQ(ReadReply(c), "201 next");
  c.Close();
}

// A server that never ends its status line (64 KB writes without a line
// end) is cut off at the size bound long before the time-out, and one that
// says nothing at the time-out; either way the connection is ended, so a
// reply that comes late is never taken for the next one.
TEST_F(NetFixture, StatusLineThatNeverEndsOrNeverComesEndsTheConnection) {
  // Four of the peer's 64 KB chunks fill this bound, so the endless case reaches it quickly.
  ServerLimits.statusLine = 256 * 1024;
  struct Case {
    const char* name;
    bool endless;
    std::uint16_t timeout;
  };
  // The endless case gets 60 seconds, so only the size bound can end it within the 20 seconds
  // checked below. The silent case gets 1 second, which runs out before the peer's pause of 1500
  // ms does.
  for (const Case k : {Case{"endless line", true, 60}, Case{"silence", false, 1}}) {
    SCOPED_TRACE(k.name);
    Settings.timeout = k.timeout;
    bool endless = k.endless;
    ScriptedPeer peer([endless](PeerLink& link) {
      if (endless) {
        std::string chunk(64 * 1024, 'z');
        link.Send("200 ");
        // Runs until a Send fails, which is how the script notices that the client has ended the
        // connection.
        while (link.Send(chunk)) {
        }
      } else {
        link.ReadLine();
        link.Pause(1500);
        link.Send("211 late\r\n");
        link.WaitForClose();
      }
    }, 1, 5000);
    LineConnection c;
    ASSERT_TRUE(c.Open(peer.HostText(), 119));
    std::uint32_t start = TickCount();
    EXPECT_EQ(Command(c, "GROUP misc.test"), "599 Command time out");
    if (endless) { EXPECT_LT(TickCount() - start, 20000u) << "cut off by size, not by the time-out"; }
    else EXPECT_GE(TickCount() - start, 990u);
    EXPECT_TRUE(errors.empty()) << "the caller reports the 599";
    EXPECT_FALSE(c.IsConnected());
    EXPECT_TRUE(c.Abandoned());
    c.Close();
  }
}

// A data reply that stops in the middle ("first part", then nothing for
// longer than the time-out, then the rest) or whose line never ends: the
// read fails, the user is told why, and the connection is ended.
TEST_F(NetFixture, DataReplyThatStallsOrNeverEndsItsLineEndsTheConnection) {
  // This is the 102400 bytes that the expected reason names, so the two must be changed together.
  ServerLimits.dataLine = 100 * 1024;
  struct Case {
    const char* name;
    bool endless;
    const char* reason;
  };
  for (const Case k : {Case{"stalled", false, "no data for 1 second in the middle of a reply"},
                       Case{"endless line", true, "a line longer than 102400 bytes"}}) {
    SCOPED_TRACE(k.name);
    errors.clear();
    Settings.timeout = k.endless ? 60 : 1;
    bool endless = k.endless;
    ScriptedPeer peer([endless](PeerLink& link) {
      link.Send("first part\r\n");
      if (endless) {
        std::string chunk(64 * 1024, 'z');
        while (link.Send(chunk)) {
        }
      } else {
        link.Pause(1500);
        link.Send("the rest\r\n.\r\n");
        link.WaitForClose();
      }
    }, 1, 5000);
    LineConnection c;
    ASSERT_TRUE(c.Open(peer.HostText(), 119));
    std::string line;
    ASSERT_TRUE(ReadDataLine(c, line));
    EXPECT_EQ(line, "first part");
    bool ok = true;
    // A long line is handed out in pieces of 255 characters, so many reads succeed before the
    // bound is passed: 102400 / 255 is about 402. The limit of 100000 only stops the test if the
    // read never fails.
    for (int i = 0; i < 100000 && ok; ++i) ok = ReadDataLine(c, line);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c.Abandoned());
    EXPECT_EQ(c.AbandonReason(), k.reason);
    EXPECT_FALSE(c.IsConnected());
    ASSERT_EQ(errors.size(), 1u);
    // The report names the host without its port and carries the same reason that AbandonReason
    // keeps.
    EXPECT_EQ(errors[0], "The connection to 127.0.0.1 was closed: " + std::string(k.reason) + ".");
    c.Close();
  }
}

TEST_F(NetFixture, ServerClosedIdleConnection) {
  // The script ends after its greeting, which closes the connection from the server's side.
  ScriptedPeer peer([](PeerLink& link) { link.Send("200 hello\r\n"); });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  EXPECT_EQ(ReadReply(c), "200 hello");
  peer.Join();
  ::usleep(50000);
  // The line still goes out; the read finds the connection closed at once.
  std::uint32_t start = TickCount();
  EXPECT_EQ(Command(c, "GROUP a"), "599 Command time out");
  // The reply text is the same as for a silent server, so only the elapsed time shows that the
  // read did not wait.
  EXPECT_LT(TickCount() - start, 5000u);
  EXPECT_TRUE(errors.empty());
  // From now on writes fail and give back the command text ...
  EXPECT_EQ(Command(c, "GROUP b"), "GROUP b");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Write: ", 0), 0u);
  // ... and reads give the synthetic reply with a report.
  EXPECT_EQ(ReadReply(c), "580 Not connected");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].rfind("Read: ", 0), 0u);
  // ExpectReply returns true when the reply is not the wanted one, so true means refused here.
  EXPECT_TRUE(ExpectReply("580 Not connected", 211)) << "a synthetic reply never passes";
  EXPECT_EQ(ReplyClass("599 Command time out"), 5);
  c.Close();
}

TEST_F(NetFixture, PasswordsNeverReachTheTraceOrTheResult) {
  // The peer answers by order and not by content, so one connection can carry both the POP3 and
  // the news form of the password command.
  ScriptedPeer peer([](PeerLink& link) {
    link.Send("+OK ready\r\n");
    link.ReadLine();
    link.Send("+OK user\r\n");
    link.ReadLine();
    link.Send("+OK logged in\r\n");
    link.ReadLine();
    link.Send("281 ok\r\n");
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 110));
  ReadReply(c);
  EXPECT_EQ(Command(c, "USER alice"), "+OK user");
  EXPECT_EQ(Command(c, "PASS s3cret"), "+OK logged in");
  EXPECT_EQ(Command(c, "AUTHINFO PASS t0psecret"), "281 ok");
  peer.Join();
  ::usleep(50000);
  // The first command after the close still goes out. Only the following write fails, and only a
  // failed write gives the command text back.
  Command(c, "x");  // notices the close
  // A failed write returns the command, masked.
  EXPECT_EQ(Command(c, "PASS s3cret"), "PASS ********");
  c.Close();
  std::string trace = Trace();
  EXPECT_NE(trace.find("USER alice\n"), std::string::npos);
  EXPECT_NE(trace.find("PASS ********\n"), std::string::npos);
  EXPECT_NE(trace.find("AUTHINFO PASS ********\n"), std::string::npos);
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  EXPECT_EQ(trace.find("t0psecret"), std::string::npos);
  // What went over the wire is the real password.
  EXPECT_NE(peer.Received().find("PASS s3cret\r\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "trace.txt").c_str(), &st), 0);
  // The mask 077 selects the permission bits of group and others: mode 0600 leaves 0, while 0640
  // would leave 040 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the trace file is the owner's only";
}

// The flag counts at each DebugLog call and not when the file is opened: the trace was opened with
// debug on, and the first text is still dropped.
TEST_F(NetFixture, TraceIsSilentWithDebugOff) {
  Settings.debug = false;
  DebugLog("hidden");
  Settings.debug = true;
  DebugLog("shown");
  EXPECT_EQ(Trace(), "shown\n");
}

TEST_F(NetFixture, DataLinesOverTheWire) {
  ScriptedPeer peer([](PeerLink& link) {
    // A leading dot is removed only when a second one follows, so "..." becomes ".." and "..x"
    // becomes ".x", while ". " stays as it is. The line of 300 characters arrives as 255 and 45.
    link.Send("...\r\n..x\r\n. \r\n" + std::string(300, 'd') + "\r\n.\r\n");
    link.WaitForClose();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  std::vector<std::string> data;
  std::string line;
  while (ReadDataLine(c, line)) {
    // True means the lone dot that ends the data. Leaving the loop before the push keeps that mark
    // out of the result; any other line has been unstuffed in place.
    if (UnstuffDataLine(line)) break;
    data.push_back(line);
  }
  const std::vector<std::string> expected = {"..", ".x", ". ", std::string(255, 'd'),
                                             std::string(45, 'd')};
  EXPECT_EQ(data, expected);
  c.Close();
}

// The flag tells whether a piece reaches the end of its line: 300 characters give 255 with false,
// then 45 with true. Without it the second piece would look like a line of its own.
TEST_F(NetFixture, DataPiecesKeepTheCompleteFlag) {
  ScriptedPeer peer([](PeerLink& link) {
    link.Send(std::string(300, 'p') + "\r\nshort\r\n");
    link.WaitForClose();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  std::string piece;
  // Starts as true, so the first call has to clear it.
  bool complete = true;
  ASSERT_TRUE(ReadDataPiece(c, piece, complete));
  EXPECT_EQ(piece.size(), 255u);
  EXPECT_FALSE(complete);
  ASSERT_TRUE(ReadDataPiece(c, piece, complete));
  EXPECT_EQ(piece.size(), 45u);
  EXPECT_TRUE(complete);
  ASSERT_TRUE(ReadDataPiece(c, piece, complete));
  EXPECT_EQ(piece, "short");
  c.Close();
}

TEST_F(NetFixture, WriteTextSendsLinesInOneGo) {
  ScriptedPeer peer([](PeerLink& link) {
    // Three lines from the block and one long line. The script ends after the fourth, so Join
    // returns once they have all been read.
    for (int i = 0; i < 4; ++i) link.ReadLine();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  // WriteText keeps the line breaks inside the text and adds the last one itself. Lines going out
  // are not cut at 255 characters, as the next call shows.
  EXPECT_TRUE(c.WriteText("XHDR from 1-5\r\nXHDR subject 1-5\r\nXHDR date 1-5"));
  EXPECT_TRUE(c.WriteLine(std::string(400, 'w')));
  peer.Join();
  EXPECT_EQ(peer.Received(), "XHDR from 1-5\r\nXHDR subject 1-5\r\nXHDR date 1-5\r\n" +
                                 std::string(400, 'w') + "\r\n");
  c.Close();
}

TEST_F(NetFixture, LineBreaksInsideACommandNeverStartAnotherCommand) {
  ScriptedPeer peer([](PeerLink& link) {
    link.ReadLine();
    link.Send("211 1 1 1 x\r\n");
    link.WaitForClose();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  // The LF and the CR each become one space, so the server sees a single command and a single
  // reply answers it.
  EXPECT_EQ(Command(c, "GROUP evil\nPOST\rQUIT"), "211 1 1 1 x");
  // Has to come before Join, because the script waits for this close before it ends.
  c.Close();
  peer.Join();
  EXPECT_EQ(peer.Received(), "GROUP evil POST QUIT\r\n");
}

TEST_F(NetFixture, CommandShownShowsCommandThenReply) {
  ScriptedPeer peer([](PeerLink& link) {
    link.ReadLine();
    link.Send("211 3 1 3 misc.test\r\n");
    link.WaitForClose();
  });
  LineConnection c;
  ASSERT_TRUE(c.Open(peer.HostText(), 119));
  // Open has already shown its lookup and connect texts; they are dropped so that only the
  // command's own texts are compared.
  status.clear();
  EXPECT_EQ(CommandShown(c, "GROUP misc.test"), "211 3 1 3 misc.test");
  EXPECT_EQ(status, (std::vector<std::string>{"GROUP misc.test", "211 3 1 3 misc.test"}));
  c.Close();
}

// A code is three digits at the start, after optional blanks; anything else counts as 0, as "21a
// bad" and "+OK ready" do.
TEST(NetReply, CodesClassesAndExpectations) {
  struct Case {
    const char* reply;
    int code;
  };
  const std::vector<Case> cases = {
      {"211 3 1 3 misc.test", 211}, {"  340 send it", 340}, {"+OK ready", 0},
      {"21a bad", 0},               {"", 0},                {"599 Command time out", 599},
  };
  std::vector<std::string> errors;
  auto old = SetReportErrorHook([&](std::string_view t) { errors.emplace_back(t); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ReplyCode(c.reply), c.code);
    // The class is the first digit of the code: 340 / 100 gives 3, and a reply without a code
    // gives 0.
    EXPECT_EQ(ReplyClass(c.reply), c.code / 100);
  }
  EXPECT_FALSE(ExpectReply("211 3 1 3 misc.test", 211));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(ExpectReply("411 no such group", 211));
  EXPECT_TRUE(ExpectReply("580 Not connected", 211));
  EXPECT_EQ(errors, (std::vector<std::string>{"411 no such group", "580 Not connected"}));
  SetReportErrorHook(std::move(old));
}

// Only a dot at the start of a line is doubled, so "a.b" passes unchanged. A data line "." travels
// as ".." and therefore cannot be taken for the end mark.
TEST(NetData, StuffingBothWays) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {".", ".."}, {"...", "...."}, {". ", ".. "}, {"text", "text"}, {"", ""}, {"a.b", "a.b"}};
  for (const auto& [data, wire] : lines) {
    SCOPED_TRACE(data);
    EXPECT_EQ(StuffDataLine(data), wire);
    // Unstuffing changes its argument, so it works on a copy.
    std::string back = wire;
    EXPECT_FALSE(UnstuffDataLine(back));
    EXPECT_EQ(back, data);
  }
  std::string end = ".";
  EXPECT_TRUE(UnstuffDataLine(end));
}

TEST(NetProgress, RefreshedAtMostTwiceASecond) {
  std::vector<std::string> shown;
  auto old = SetStatusTextHook([&](std::string_view t) { shown.emplace_back(t); });
  ProgressBegin("Reading headers");
  EXPECT_EQ(shown, std::vector<std::string>{"Reading headers"});
  for (int i = 0; i < 10000; ++i) ProgressStep();
  EXPECT_EQ(shown.size(), 1u) << "a burst shorter than 500 ms shows nothing";
  ProgressEnd();
  EXPECT_EQ(shown.back(), "");

  shown.clear();
  ProgressBegin("Reading headers");
  std::uint32_t start = TickCount();
  int steps = 0;
  // 1200 ms hold two full intervals of 500 ms. Two refreshes plus the begin and end texts make
  // four, and the bounds of 3 and 5 leave room for timing.
  while (TickCount() - start < 1200) {
    ProgressStep();
    ++steps;
    ::usleep(5000);
  }
  ProgressEnd();
  // Begin, about two refreshes, end.
  ASSERT_GE(shown.size(), 3u);
  ASSERT_LE(shown.size(), 5u);
  EXPECT_EQ(shown[1].rfind("Reading headers ", 0), 0u);
  // The last entry is the empty text from ProgressEnd, so the one before it is the last refresh.
  // "Reading headers " has 16 characters, and the count starts right after them.
  long last = std::stol(shown[shown.size() - 2].substr(16));
  EXPECT_GT(last, 0);
  // Steps made after the last refresh are not shown, so the number may lag behind but never run
  // ahead.
  EXPECT_LE(last, steps);
  SetStatusTextHook(std::move(old));
}

// The keyword matches in either case and keeps its spelling, but it must be a whole word, so
// "PASSIVE" is left alone. The mask has eight stars for a password of seven characters too, so it
// does not give the length away.
TEST(NetTrace, MaskedCommands) {
  EXPECT_EQ(MaskedCommand("PASS hunter2"), "PASS ********");
  EXPECT_EQ(MaskedCommand("AUTHINFO PASS hunter2"), "AUTHINFO PASS ********");
  EXPECT_EQ(MaskedCommand("pass hunter2"), "pass ********");
  EXPECT_EQ(MaskedCommand("AUTHINFO USER bob"), "AUTHINFO USER bob");
  EXPECT_EQ(MaskedCommand("PASSIVE"), "PASSIVE");
}
