// A MIME message of very many parts is read only up to a bound: its first
// parts are listed and the rest counted in one line, in memory a small
// multiple of the message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "text/mime.h"
#include "text/mimeparts.h"

namespace {

// A multipart/mixed message of `n` attachments, one byte each.
std::string ManyParts(std::size_t n) {
  std::string m = "MIME-Version: 1.0\nSubject: many\nContent-Type: multipart/mixed; boundary=\"=_b\"\n\n";
  m.reserve(m.size() + n * 48);
  for (std::size_t i = 0; i < n; ++i) m += "--=_b\nContent-Type: application/x-p; name=p\n\nx\n";
  return m + "--=_b--\n";
}

std::size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The process's address space in bytes, from /proc/self/statm.
std::size_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

TEST(MimeParts, CutAtTheDelimiterOfThePartPastTheLimit) {
  const std::string head = "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=Outer\n\n";
  const std::string nested = "--Outer\nContent-Type: multipart/alternative; BOUNDARY=\"in ner\"\n\n"
                             "--in ner\nContent-Type: text/plain\n\na\n--in ner\r\nContent-Type: text/html\n\nb\n"
                             "--in ner--\n";
  const std::string third = "--Outer\nContent-Type: text/plain\n\n--Outerish is text\nc\n";
  const std::string message = head + nested + third + "--Outer--\n";
  struct Case {
    std::size_t limit;
    std::size_t kept;  // bytes of the message read
    std::size_t more;
  } cases[] = {
      {10, message.size(), 0},
      {4, message.size(), 0},  // exactly four parts: the outer two and the inner two
      {3, (head + nested).size(), 1},
      {1, message.find("--in ner\n"), 3},
  };
  for (const Case& c : cases) {
    std::size_t more = 99;
    EXPECT_EQ(CutAtPartLimit(message, c.limit, more).size(), c.kept) << c.limit;
    EXPECT_EQ(more, c.more) << c.limit;
  }
  std::size_t more = 99;
  EXPECT_EQ(CutAtPartLimit("no MIME at all\n--Outer\n", 0, more).size(), 23u);
  EXPECT_EQ(more, 0u);
  EXPECT_EQ(MorePartsLine(1), "[\xe2\x80\xa6 1 more part]");
}

TEST(MimeParts, FirstPartsListedTheRestInOneLine) {
  std::vector<std::string> lines = MimeBodyLines(ManyParts(kMaxMimeParts));
  EXPECT_EQ(CountStarting(lines, "[Attachment: p, application/x-p, 1 bytes]"), kMaxMimeParts);
  EXPECT_EQ(CountStarting(lines, "[\xe2\x80\xa6"), 0u);

  lines = MimeBodyLines(ManyParts(kMaxMimeParts + 7));
  EXPECT_EQ(CountStarting(lines, "[Attachment: "), kMaxMimeParts);
  EXPECT_EQ(lines.back(), "[\xe2\x80\xa6 7 more parts]");
  std::size_t saved = 0;
  ForEachMimeAttachment(ManyParts(kMaxMimeParts + 7), [&](const MimeFile&) { return ++saved, true; });
  EXPECT_EQ(saved, kMaxMimeParts);
}

// 500,000 parts (23 MB) in a child whose address space may grow by eight
// times the message: the display lines come out and the child lives.
TEST(MimeParts, HalfAMillionPartsInASmallMultipleOfTheMessage) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string message = ManyParts(500000);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = AddressSpace() + 8 * message.size();
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    std::vector<std::string> lines = MimeBodyLines(message);
    bool ok = lines.back() == "[\xe2\x80\xa6 " + std::to_string(500000 - kMaxMimeParts) + " more parts]" &&
              CountStarting(lines, "[Attachment: ") == kMaxMimeParts;
    ::_exit(ok ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
