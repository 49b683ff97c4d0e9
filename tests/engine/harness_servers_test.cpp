// Smoke tests of the real test servers (news, POP3, time) started by
// scripts/servers. They fail loudly when the servers are not running.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "engine/harness_socket.h"
#include "support/testsupport.h"

namespace {

// A reply shorter than three characters comes back as it is, so a lost reply fails the comparison
// instead of throwing.
std::string Code(const std::string& reply) { return reply.substr(0, 3); }

TEST(HarnessNews, ReaderPortGreetsAndKnowsTheSeededGroups) {
  std::string host = RequireEnv("KESTREL_NNTP_HOST");
  std::string port = RequireEnv("KESTREL_NNTP_PORT");
  // Stops here when a setting is empty, before a connection is tried.
  ASSERT_FALSE(host.empty() || port.empty());
  PlainClient c(host, port);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(Code(c.ReadLine()), "200");
  // rfind with position 0 tests for a prefix. The fields after 211 are the article count, the
  // lowest number, the highest number and the group.
  EXPECT_EQ(c.Command("GROUP test.big").rfind("211 16000 1 16000 test.big", 0), 0u);
  EXPECT_EQ(c.Command("GROUP test.small").rfind("211 40 ", 0), 0u);
  EXPECT_EQ(c.Command("GROUP test.other").rfind("211 1600 ", 0), 0u);
  EXPECT_EQ(c.Command("GROUP test.empty").rfind("211 0 ", 0), 0u);
  // The server writes Xref for the cross-posts.
  EXPECT_EQ(c.Command("GROUP test.big").substr(0, 3), "211");
  // The status line is followed by data lines up to a single dot. They have to be read to the end
  // before the next command, or its reply would be mistaken for a leftover line.
  EXPECT_EQ(Code(c.Command("XHDR Xref 100")), "221");
  EXPECT_EQ(c.ReadLine(), "100 news.test.invalid test.big:100 test.other:10");
  EXPECT_EQ(c.ReadLine(), ".");
  // Long subjects come back whole in the overview.
  EXPECT_EQ(Code(c.Command("XHDR Subject 160")), "221");
  std::string subject = c.ReadLine();
  EXPECT_EQ(subject.rfind("160 Long subject 1:", 0), 0u);
  EXPECT_GT(subject.size(), 300u);
  EXPECT_EQ(c.ReadLine(), ".");
  // No login on this port.
  EXPECT_EQ(Code(c.Command("AUTHINFO USER testuser")), "483");
  c.Command("QUIT");
}

TEST(HarnessNews, LoginPortRequiresAuthinfo) {
  std::string host = RequireEnv("KESTREL_NNTP_HOST");
  std::string port = RequireEnv("KESTREL_NNTP_AUTH_PORT");
  std::string user = RequireEnv("KESTREL_NNTP_USER");
  std::string pass = RequireEnv("KESTREL_NNTP_PASS");
  ASSERT_FALSE(port.empty() || user.empty());
  PlainClient c(host, port);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(Code(c.ReadLine()), "200");
  // Before the login the group is refused; the same command succeeds at the end, which shows that
  // the login made the difference.
  EXPECT_EQ(Code(c.Command("GROUP test.big")), "480");
  EXPECT_EQ(Code(c.Command("AUTHINFO USER " + user)), "381");
  EXPECT_EQ(Code(c.Command("AUTHINFO PASS wrong-" + pass)), "481");
  // After a wrong password the connection stays usable, but the user name is sent again before the
  // next password.
  EXPECT_EQ(Code(c.Command("AUTHINFO USER " + user)), "381");
  EXPECT_EQ(Code(c.Command("AUTHINFO PASS " + pass)), "281");
  EXPECT_EQ(c.Command("GROUP test.big").rfind("211 16000 ", 0), 0u);
  c.Command("QUIT");
}

// Seeded groups carry old creation dates, so NEWGROUPS since yesterday lists
// only groups made during the run (as scripts/servers newgroup does).
TEST(HarnessNews, NewGroupAppearsInNewgroupsButSeededOnesDoNot) {
  std::string host = RequireEnv("KESTREL_NNTP_HOST");
  std::string port = RequireEnv("KESTREL_NNTP_PORT");
  std::string innconf = RequireEnv("KESTREL_INNCONF");
  ASSERT_FALSE(port.empty() || innconf.empty());
  // The process id keeps the name apart from groups that earlier runs may have left on the server.
  std::string group = "harness.new" + std::to_string(getpid());
  std::string cmd = "INNCONF='" + innconf + "' /usr/lib/news/bin/ctlinnd -s newgroup " + group +
                    " y harness";
  // Zero means that the shell ran and the command succeeded; otherwise the search below would have
  // nothing to find.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  // One day back, in seconds: early enough to include the group just made.
  std::time_t yesterday = std::time(nullptr) - 86400;
  std::tm t{};
  gmtime_r(&yesterday, &t);
  char when[32];
  // The command states GMT, so the time is broken down with gmtime_r and not in local time.
  std::strftime(when, sizeof when, "%Y%m%d %H%M%S GMT", &t);
  PlainClient c(host, port);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(Code(c.ReadLine()), "200");
  EXPECT_EQ(Code(c.Command(std::string("NEWGROUPS ") + when)), "231");
  bool found = false;
  // The list ends with a single dot; an empty line ends the loop too, so it cannot spin on empty
  // reads.
  for (std::string line = c.ReadLine(); line != "." && !line.empty(); line = c.ReadLine()) {
    // Only the name before the first blank counts; without a blank, find gives npos and the whole
    // line is taken.
    std::string name = line.substr(0, line.find(' '));
    if (name == group) found = true;
    bool seeded = name == "test.big" || name == "test.small" || name == "test.other" ||
                  name == "test.post" || name == "test.empty" || name.rfind("alt.hier", 0) == 0;
    EXPECT_FALSE(seeded) << "seeded group listed as new: " << line;
  }
  EXPECT_TRUE(found) << group << " missing from NEWGROUPS";
  c.Command("QUIT");
}

TEST(HarnessPop3, LoginAndStat) {
  std::string host = RequireEnv("KESTREL_POP_HOST");
  std::string port = RequireEnv("KESTREL_POP_PORT");
  std::string user = RequireEnv("KESTREL_POP_USER");
  std::string pass = RequireEnv("KESTREL_POP_PASS");
  ASSERT_FALSE(port.empty() || user.empty());
  {
    // The wrong password is tried on a connection of its own, so the good login below starts a new
    // session.
    PlainClient bad(host, port);
    ASSERT_TRUE(bad.ok()) << bad.error();
    EXPECT_EQ(bad.ReadLine().substr(0, 3), "+OK");
    EXPECT_EQ(bad.Command("USER " + user).substr(0, 3), "+OK");
    EXPECT_EQ(bad.Command("PASS wrong-" + pass).substr(0, 4), "-ERR");
    bad.Command("QUIT");
  }
  // A failed login must not slow the next one down (no login penalty).
  PlainClient c(host, port);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.ReadLine().substr(0, 3), "+OK");
  EXPECT_EQ(c.Command("USER " + user).substr(0, 3), "+OK");
  EXPECT_EQ(c.Command("PASS " + pass), "+OK Logged in.");
  // The blank after +OK requires that something follows it on the line.
  EXPECT_EQ(c.Command("STAT").substr(0, 4), "+OK ");
  c.Command("QUIT");
}

TEST(HarnessTime, AnswersSecondsSince1900) {
  std::string host = RequireEnv("KESTREL_TIME_HOST");
  ASSERT_FALSE(host.empty());
  // The time service is asked over UDP: a datagram sent to port 37 prompts the answer, and its
  // content carries no meaning.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(37);
  ASSERT_EQ(inet_pton(AF_INET, host.c_str(), &sa.sin_addr), 1);
  unsigned char out[4] = {0, 0, 0, 0};
  ASSERT_EQ(::sendto(fd, out, 4, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 4);
  // A lost datagram is never reported, so the wait is limited to 5 seconds instead of blocking in
  // recv.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no answer from the time service";
  // Larger than the four bytes expected, so that an answer that is too long shows up in n instead
  // of being cut to fit.
  unsigned char in[16];
  ssize_t n = ::recv(fd, in, sizeof in, 0);
  ::close(fd);
  ASSERT_EQ(n, 4);
  // The most significant byte comes first: bytes 1, 2, 3, 4 give 0x01020304. Widening to uint32_t
  // before the shift keeps a high first byte from overflowing a signed int.
  uint32_t secs = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
  // The constant is the number of seconds from 1900 to 1970, that is 25567 days of 86400 seconds.
  int64_t expected = static_cast<int64_t>(std::time(nullptr)) + 2208988800LL;
  // The expected value is cut to 32 bits so that it wraps exactly as the four-byte answer does.
  // Three seconds of difference are allowed for the delay and for clocks that differ slightly.
  EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(static_cast<uint32_t>(expected)), 3.0);
}

}  // namespace
