// Smoke test of the SMTP test server: what it accepts lands byte for byte in
// the spool; "refuse..." recipients and "rejectdata..." messages are refused.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/harness_socket.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;

// The spool is shared by the whole test run: find our message by a token.
std::string FindSpooled(const std::string& spool, const std::string& token, std::string* env) {
  for (int i = 0; i < 100; ++i) {
    for (const auto& e : fs::directory_iterator(spool)) {
      if (e.path().extension() != ".eml") continue;
      std::string bytes = ReadFileBytes(e.path().string());
      if (bytes.find(token) != std::string::npos) {
        fs::path envp = e.path();
        envp.replace_extension(".env");
        *env = ReadFileBytes(envp.string());
        return bytes;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

TEST(HarnessSmtp, StoresExactBytesAndRefusesChosenRecipients) {
  std::string host = RequireEnv("KESTREL_SMTP_HOST");
  std::string port = RequireEnv("KESTREL_SMTP_PORT");
  std::string spool = RequireEnv("KESTREL_SMTP_SPOOL");
  ASSERT_FALSE(port.empty() || spool.empty());
  PlainClient c(host, port);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.ReadLine().substr(0, 3), "220");
  EXPECT_EQ(c.Command("MAIL FROM:<early@example.com>").substr(0, 3), "503");
  EXPECT_EQ(c.Command("HELO harness.example").substr(0, 3), "250");
  EXPECT_EQ(c.Command("MAIL FROM:<sender@example.com>").substr(0, 3), "250");
  EXPECT_EQ(c.Command("RCPT TO:<one@example.com>").substr(0, 3), "250");
  EXPECT_EQ(c.Command("RCPT TO:<refuse.me@example.com>"), "550 5.1.1 Recipient refused");
  EXPECT_EQ(c.Command("RCPT TO:<two@example.com>").substr(0, 3), "250");
  EXPECT_EQ(c.Command("DATA").substr(0, 3), "354");
  std::string token = "harness-" + std::to_string(getpid()) + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // A stuffed dot line, an empty line, a trailing blank and an 8-bit byte.
  ASSERT_TRUE(c.Send("Subject: " + token + "\r\n\r\n..leading dot\r\n\r\nend \xe9\r\n.\r\n"));
  EXPECT_EQ(c.ReadLine().substr(0, 3), "250");

  std::string env;
  std::string eml = FindSpooled(spool, token, &env);
  EXPECT_EQ(eml, "Subject: " + token + "\r\n\r\n.leading dot\r\n\r\nend \xe9\r\n");
  EXPECT_EQ(env,
            "HELO harness.example\nMAIL FROM:<sender@example.com>\n"
            "RCPT TO:<one@example.com>\nRCPT TO:<two@example.com>\n");

  // A "rejectdata" recipient makes the end of data fail; nothing is stored.
  EXPECT_EQ(c.Command("MAIL FROM:<sender@example.com>").substr(0, 3), "250");
  EXPECT_EQ(c.Command("RCPT TO:<rejectdata@example.com>").substr(0, 3), "250");
  EXPECT_EQ(c.Command("DATA").substr(0, 3), "354");
  std::string token2 = token + "-rejected";
  ASSERT_TRUE(c.Send("Subject: " + token2 + "\r\n\r\nx\r\n.\r\n"));
  EXPECT_EQ(c.ReadLine(), "554 5.7.1 Message refused");
  EXPECT_EQ(c.Command("QUIT").substr(0, 3), "221");
  std::string none;
  for (const auto& e : fs::directory_iterator(spool))
    EXPECT_EQ(ReadFileBytes(e.path().string()).find(token2), std::string::npos) << e.path();
}

}  // namespace
