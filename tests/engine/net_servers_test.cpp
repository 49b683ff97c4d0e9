// The transport against the real servers of the test harness
// (scripts/servers start; source RUN_DIR/env).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "support/testsupport.h"

namespace {

// Reported errors and the trace are the two things these tests look at besides the replies. The
// error hook and the debug flag belong to the whole process, so SetUp keeps the old values and
// TearDown puts them back for the tests that follow.
class RealServers : public ::testing::Test {
 protected:
  void SetUp() override {
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    savedDebug_ = Settings.debug;
    Settings.debug = true;
    ASSERT_TRUE(OpenTraceFile(dir / "trace.txt"));
  }
  void TearDown() override {
    CloseTraceFile();
    Settings.debug = savedDebug_;
    SetReportErrorHook(std::move(oldError_));
  }
  // The trace file is closed before it is read and is not opened again, so call this once the
  // conversation is over.
  std::string Trace() {
    CloseTraceFile();
    return ReadFileBytes(dir / "trace.txt");
  }
  static std::string Host(const char* hostVar, const char* portVar) {
    return RequireEnv(hostVar) + ":" + RequireEnv(portVar);
  }

  TempDir dir;
  std::vector<std::string> errors;

 private:
  TextHook oldError_;
  bool savedDebug_ = false;
};

}  // namespace

TEST_F(RealServers, NewsGreetingMultiLineReplyAndQuit) {
  LineConnection c;
  ASSERT_TRUE(c.Open(Host("KESTREL_NNTP_HOST", "KESTREL_NNTP_PORT"), 119));
  EXPECT_EQ(ReplyClass(ReadReply(c)), 2);
  std::string reply = Command(c, "HELP");
  ASSERT_EQ(ReplyCode(reply), 100) << reply;
  int lines = 0;
  std::string line;
  bool ended = false;
  // UnstuffDataLine returns true for the lone "." that ends the reply, and that line is not
  // counted. If ReadDataLine fails first, the loop stops with `ended` still false.
  while (ReadDataLine(c, line)) {
    if (UnstuffDataLine(line)) {
      ended = true;
      break;
    }
    ++lines;
  }
  EXPECT_TRUE(ended);
  EXPECT_GT(lines, 3);
  // A reply of 111 also shows that HELP's text was read exactly to its end: a line left over would
  // be taken for the answer to DATE.
  EXPECT_EQ(ReplyCode(Command(c, "DATE")), 111);
  EXPECT_FALSE(ExpectReply(Command(c, "QUIT"), 205));
  c.Close();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(NetworkStartCount(), 0);
}

// INN stores and serves a bare CR in an article as it came: reading the
// article back, the line with it and a "." after it is data, and the reply
// to the next command is the server's, not the article's text.
TEST_F(RealServers, NewsArticleWithBareCarriageReturnsReadsWhole) {
  LineConnection c;
  ASSERT_TRUE(c.Open(Host("KESTREL_NNTP_HOST", "KESTREL_NNTP_PORT"), 119));
  ASSERT_EQ(ReplyClass(ReadReply(c)), 2);
  // Time and process id make the Message-ID new for each run, since a news server refuses an
  // article whose id it already has.
  const std::string id = "<bare-cr." + std::to_string(::time(nullptr)) + "." + std::to_string(::getpid()) +
                         "@kestrel.test>";
  ASSERT_EQ(ReplyCode(Command(c, "POST")), 340);
  // Sent as it stands: a command line never carries a CR.
  ASSERT_TRUE(c.WriteText("From: cr@kestrel.test\r\nNewsgroups: test.post\r\nSubject: bare CR\r\n"
                          "Message-ID: " + id + "\r\n\r\nhello\r.\r\n500 fake\r.\r\nlast"));
  // The article text above stops after "last" without a line end. The dot can only stand on a line
  // of its own, and bring the 240, if WriteText closes that last line.
  ASSERT_EQ(ReplyCode(Command(c, ".")), 240);
  ASSERT_EQ(ReplyCode(Command(c, "BODY " + id)), 222);
  std::vector<std::string> body;
  std::string line;
  while (ReadDataLine(c, line) && !UnstuffDataLine(line)) body.push_back(line);
  // Were a bare CR taken for a line end, "hello" would be followed by a lone "." and the body
  // would seem to stop there, with "500 fake" waiting as the next reply.
  EXPECT_EQ(body, (std::vector<std::string>{"hello\r.", "500 fake\r.", "last"}));
  EXPECT_EQ(ReplyCode(Command(c, "DATE")), 111);
  c.Close();
}

// Host texts as a user types them: a port after ":" replaces the default, a
// trailing dot is dropped before the lookup, an unknown name is reported.
TEST_F(RealServers, NewsHostTexts) {
  const std::string port = RequireEnv("KESTREL_NNTP_PORT");
  const std::vector<std::string> good = {Host("KESTREL_NNTP_HOST", "KESTREL_NNTP_PORT"),
                                         "localhost:" + port, "localhost.:" + port};
  for (const std::string& text : good) {
    SCOPED_TRACE(text);
    LineConnection c;
    // Port 1 is only the default. Each text carries its own port, so a greeting from the news
    // server shows that the one in the text was used.
    ASSERT_TRUE(c.Open(text, 1));
    EXPECT_EQ(ReplyClass(ReadReply(c)), 2);
    Command(c, "QUIT");
    c.Close();
  }
  EXPECT_TRUE(errors.empty());
  LineConnection c;
  EXPECT_FALSE(c.Open("no-such-host.invalid:" + port, 119));
  // The names that worked left no error behind, so this must be the only one, and it quotes the
  // text as typed, port included.
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to locate no-such-host.invalid:" + port});
  EXPECT_EQ(NetworkStartCount(), 0);
}

TEST_F(RealServers, NewsLoginIsTracedMasked) {
  std::string user = RequireEnv("KESTREL_NNTP_USER");
  std::string pass = RequireEnv("KESTREL_NNTP_PASS");
  LineConnection c;
  ASSERT_TRUE(c.Open(Host("KESTREL_NNTP_HOST", "KESTREL_NNTP_AUTH_PORT"), 119));
  ReadReply(c);
  EXPECT_EQ(ReplyCode(Command(c, "AUTHINFO USER " + user)), 381);
  EXPECT_EQ(ReplyCode(Command(c, "AUTHINFO PASS " + pass)), 281);
  Command(c, "QUIT");
  c.Close();
  std::string trace = Trace();
  // Finding the user name proves that the login was traced at all; otherwise the search for the
  // password below would also succeed on an empty trace.
  EXPECT_NE(trace.find("AUTHINFO USER " + user + "\n"), std::string::npos);
  EXPECT_NE(trace.find("AUTHINFO PASS ********\n"), std::string::npos);
  EXPECT_EQ(trace.find(pass), std::string::npos);
}

TEST_F(RealServers, PopLoginIsTracedMasked) {
  std::string user = RequireEnv("KESTREL_POP_USER");
  std::string pass = RequireEnv("KESTREL_POP_PASS");
  LineConnection c;
  ASSERT_TRUE(c.Open(Host("KESTREL_POP_HOST", "KESTREL_POP_PORT"), 110));
  // The empty entry stands for the greeting, which is read without sending a command first.
  for (const std::string& command : std::vector<std::string>{"", "USER " + user, "PASS " + pass, "STAT",
                                                                "QUIT"}) {
    std::string reply = command.empty() ? ReadReply(c) : Command(c, command);
    // MaskedCommand keeps the password out of the message printed when a reply is not +OK.
    EXPECT_EQ(reply.rfind("+OK", 0), 0u) << MaskedCommand(command) << " -> " << reply;
  }
  c.Close();
  std::string trace = Trace();
  EXPECT_NE(trace.find("USER " + user + "\n"), std::string::npos);
  EXPECT_NE(trace.find("PASS ********\n"), std::string::npos);
  EXPECT_EQ(trace.find(pass), std::string::npos);
}

TEST_F(RealServers, SmtpContinuationRepliesEndInTheLastLine) {
  LineConnection c;
  ASSERT_TRUE(c.Open(Host("KESTREL_SMTP_HOST", "KESTREL_SMTP_PORT"), 25));
  EXPECT_EQ(ReplyCode(ReadReply(c)), 220);
  std::string reply = Command(c, "EHLO kestrel.test");
  EXPECT_EQ(ReplyCode(reply), 250);
  // In SMTP "250-" announces more lines and "250 " is the last one. Had Command returned at a
  // continuation line, the rest would be read as the answer to QUIT.
  EXPECT_NE(reply[3], '-') << reply;
  EXPECT_EQ(ReplyCode(Command(c, "QUIT")), 221);
  c.Close();
}

TEST_F(RealServers, TimeServiceAnswersADatagram) {
  // ResolveHost takes the port by reference: 37 stays unless the host text names another.
  std::uint16_t port = 37;
  IPv4 address = ResolveHost(RequireEnv("KESTREL_TIME_HOST"), port);
  NetSocket s;
  ASSERT_TRUE(OpenDatagram(s, address, port));
  // The datagram itself is the question. Its one byte is the NUL that ends the empty literal, so
  // the length stays inside the array.
  ASSERT_TRUE(SendDatagram(s, "", 1));
  char reply[8];
  std::size_t count = 0;
  ASSERT_TRUE(ReceiveDatagram(s, reply, sizeof reply, 5, count)) << s.lastError;
  ASSERT_EQ(count, 4u);
  // The four bytes come highest first. Going through uint8_t keeps a byte of 0x80 or more from
  // being sign-extended into the higher bits.
  std::uint32_t seconds = (std::uint32_t(std::uint8_t(reply[0])) << 24) |
                          (std::uint32_t(std::uint8_t(reply[1])) << 16) |
                          (std::uint32_t(std::uint8_t(reply[2])) << 8) | std::uint8_t(reply[3]);
  // The time protocol counts seconds from 1900 and Unix from 1970; the constant is the 25567 days
  // between them times 86400.
  long long unixTime = static_cast<long long>(seconds) - 2208988800LL;
  EXPECT_LT(std::llabs(unixTime - static_cast<long long>(std::time(nullptr))), 120);
  CloseSocket(s);
}
