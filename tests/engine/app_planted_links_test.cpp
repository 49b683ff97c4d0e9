// The files the program writes in the mail directory are never written
// through a symbolic link someone planted under their names: "mail.log"
// (a send), "pop.tmp" (a fetch), the trace file and "kestrel.lock". The file
// the link leads to stays as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/prompts.h"
#include "base/settings.h"
#include "app/startup.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "net/lineconnection.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

// lstat looks at the name itself; stat would follow the link and report the file behind it.
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Plays a whole SMTP session against a scripted server. The send must succeed although its log
// name is taken by a link: the log ends up as a file of its own that holds the message.
void SendOneMail(const TempDir& dir) {
  ScriptedPeer peer([](PeerLink& l) {
    l.Send("220 mail\r\n");
    // One reply for each command line read; 354 answers the DATA command, after which the message
    // text follows.
    for (const char* reply : {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
      l.ReadLine();
      l.Send(reply);
    }
    bool ok = true;
    // Reads the message up to the line with the single dot. `ok` ends the loop if the connection
    // breaks first, so the peer cannot hang.
    while (ok && l.ReadLine(&ok) != ".") {
    }
    l.Send("250 queued\r\n");
    if (l.ReadLine() == "QUIT") l.Send("221 bye\r\n");
  });
  Settings.smtpHost = peer.HostText();
  Settings.user = "me";
  Settings.site = "example.org";
  MailStore store(dir.path());
  store.EnsureStandardFolders();
  WriteFileBytes(dir / "post.msg", "the message\r\n");
  OutgoingMail mail;
  mail.to = "you@example.org";
  mail.subject = "s";
  mail.bodyPath = dir / "post.msg";
  EXPECT_TRUE(SendMail(mail, store));
  EXPECT_FALSE(IsLink(dir / "mail.log"));
  EXPECT_NE(ReadFileBytes(dir / "mail.log").find("the message"), std::string::npos);
}

// The replies follow a POP3 session: greeting, user, password, a count of one message with 40
// bytes, the message closed by its dot line, the deletion and the goodbye. The fetch must still
// work with "pop.tmp" planted as a link.
void FetchOneMessage(const TempDir& dir) {
  ScriptedPeer peer([](PeerLink& l) {
    l.Send("+OK ready\r\n");
    for (const char* reply :
         {"+OK\r\n", "+OK\r\n", "+OK 1 40\r\n", "+OK\r\nFrom: a@h\r\nSubject: s\r\n\r\nfetched\r\n.\r\n",
          "+OK deleted\r\n", "+OK bye\r\n"}) {
      l.ReadLine();
      l.Send(reply);
    }
  });
  Settings.popHost = peer.HostText();
  MailStore store(dir.path());
  store.EnsureStandardFolders();
  EXPECT_EQ(FetchMail(store, false, "pw").text, "1 of 1 articles retrieved.");
}

// Unlike the mail log, the trace is refused outright when its name is a link.
void OpenTrace(const TempDir& dir) {
  EXPECT_FALSE(OpenTraceFile(dir / "trace.log"));
  CloseTraceFile();
}

// The lock is refused too, and the message must name the cause and the consequence, since it is
// what the user gets to read.
void TakeLock(const TempDir& dir) {
  InstanceLock lock;
  std::string message;
  EXPECT_FALSE(lock.Acquire(dir.path(), message));
  EXPECT_NE(message.find("symbolic link"), std::string::npos) << message;
  EXPECT_NE(message.find("does not start"), std::string::npos) << message;
}

// `name` is both the file name the link is planted under and the source of the test's name; `run`
// is the action that would write to that file.
struct Planted {
  const char* name;
  std::function<void(const TempDir&)> run;
};

// googletest finds this by argument-dependent lookup and prints the name in reports; without it
// the parameter would show as raw bytes.
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedLink : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedLink, TheFileItLeadsToIsLeftAlone) {
  ResetSettings();
  TempDir dir, elsewhere;
  MailDir = dir.path();
  ScriptedPrompter prompter;
  Prompter* old = SetPrompter(&prompter);
  const std::string victim = elsewhere / "victim";
  WriteFileBytes(victim, "precious\n");
  // Sets the mode explicitly, so that the comparison at the end does not depend on the umask.
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (dir / GetParam().name).c_str()), 0);
  GetParam().run(dir);
  SetPrompter(old);
  EXPECT_EQ(ReadFileBytes(victim), "precious\n");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(MailDirectoryFiles, PlantedLink,
                         ::testing::Values(Planted{"mail.log", SendOneMail}, Planted{"pop.tmp", FetchOneMessage},
                                           Planted{"trace.log", OpenTrace}, Planted{"kestrel.lock", TakeLock}),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                           // googletest allows only letters, digits and underscores in these
                           // names, so "mail.log" becomes "mail_log".
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// Neither a FIFO nor a file of another user is written as the trace (a
// FIFO would hold the open; a shared directory such as /tmp may hold either).
TEST(TraceFile, OnlyARegularFileOfThisUser) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(OpenTraceFile(dir / "fifo"));
  WriteFileBytes(dir / "old", "old trace\n");
  ASSERT_TRUE(OpenTraceFile(dir / "old"));
  CloseTraceFile();
  EXPECT_EQ(ReadFileBytes(dir / "old"), "") << "a trace of this user's starts afresh";
  // Only root can give a file away, so an ordinary user's run leaves this part out.
  if (::geteuid() == 0) {
    WriteFileBytes(dir / "theirs", "theirs\n");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(OpenTraceFile(dir / "theirs"));
    EXPECT_EQ(ReadFileBytes(dir / "theirs"), "theirs\n");
  }
}

// The program itself: a lock that cannot be taken ends the start with the
// reason on the standard error, never a run without the lock.
TEST(InstanceLock, StartWithALinkAsTheLockSaysWhyAndEnds) {
  // readlink adds no terminating NUL; the zeroed buffer and the size less one supply it.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string program = std::string(self);
  program = program.substr(0, program.rfind('/')) + "/../kestrel";
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built (no windows build)";
  TempDir home;
  WriteFileBytes(home / "victim", "precious\n");
  ASSERT_EQ(::symlink((home / "victim").c_str(), (home / "kestrel.lock").c_str()), 0);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(err[1], 2);
    // The strings must stay alive until execve, because argv and envp only point into them. The
    // short environment keeps the caller's own variables out of the program.
    std::string dirArg = "-maildir=" + home.path();
    std::string homeEnv = "HOME=" + home.path();
    char* argv[] = {program.data(), dirArg.data(), nullptr};
    char* envp[] = {homeEnv.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buf[4096];
  // Reading ends when no write end of the pipe is open, which is why the parent closed its copy
  // first. Waiting for the child before reading could block both, if its output filled the pipe.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 1 is the program's own refusal; 127 would mean that execve failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
  EXPECT_NE(text.find("kestrel.lock"), std::string::npos) << text;
  EXPECT_NE(text.find("symbolic link"), std::string::npos) << text;
  EXPECT_EQ(ReadFileBytes(home / "victim"), "precious\n");
}

}  // namespace
