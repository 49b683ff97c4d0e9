// Fetching 1,000 messages of 10 KB from the harness's Dovecot into a
// folder. Also reports the share of the run spent outside the network
// wait: the process's own processor time over the elapsed time (the
// server works in its own processes).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/safefile.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "benchsupport.h"

namespace {

// The file name is appended to dir as it stands, so the caller's path must end in a slash.
// Skipping names that begin with a dot keeps "." and ".." out of unlink; a directory that cannot
// be opened is left as it is.
void ClearDir(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ::unlink((dir + e->d_name).c_str());
    ::closedir(d);
  }
}

// User and system time are added up for the whole process, all its threads included. The total
// counts from process start, so main takes the difference of two calls.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  std::string maildir = bench::Env("KESTREL_POP_MAILDIR");
  Settings.popHost = bench::Env("KESTREL_POP_HOST") + ":" + bench::Env("KESTREL_POP_PORT");
  Settings.popUsername = bench::Env("KESTREL_POP_USER");
  Settings.popPassword = bench::Env("KESTREL_POP_PASS");
  // Both folders are emptied because the check after the fetch wants exactly 1,000 messages;
  // leftovers of an earlier run would add to them.
  ClearDir(maildir + "/new/");
  ClearDir(maildir + "/cur/");

  std::string line(76, 'x');
  for (int i = 0; i < 1000; ++i) {
    std::string m = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                    "@example.org>\nSubject: bench " + std::to_string(i) +
                    "\nDate: Mon, 1 Jan 2024 10:00:00 GMT\n\n";
    while (m.size() < 10240) m += line + "\n";
    char name[64];
    // Multiplying the seconds by 100,000 leaves room for i below it, so names within a run differ:
    // second 1704103200 with i = 7 gives 170410320000007.
    long long stamp = static_cast<long long>(std::time(nullptr)) * 100000 + i;
    std::snprintf(name, sizeof name, "%lld.M%dP%d.bench", stamp, i, static_cast<int>(::getpid()));
    std::string path = maildir + "/new/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    WriteAll(fd, m);
    ::close(fd);
    ::chmod(path.c_str(), 0644);
  }

  char pattern[] = "/tmp/kestrel-bench-XXXXXX";
  MailDir = std::string(::mkdtemp(pattern)) + "/";
  MailStore store;
  store.EnsureStandardFolders();

  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  FetchResult r = FetchMail(store, false);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Both clocks are read before the clean-up, so removing the directory counts in neither.
  double cpu = CpuSeconds() - cpu0;
  std::system(("rm -rf '" + MailDir + "'").c_str());
  if (r.retrieved != 1000) {
    std::fprintf(stderr, "fetch failed: \"%s\" (%d retrieved)\n", r.text.c_str(), r.retrieved);
    return 1;
  }
  std::printf("mail.pop3_fetch_1000_s %.3f s\n", wall);
  // With 0.5 s of processor time in a 2 s run this prints 0.25.
  std::printf("mail.pop3_fetch_outside_wait_share %.2f ratio\n", cpu / wall);
  return 0;
}
