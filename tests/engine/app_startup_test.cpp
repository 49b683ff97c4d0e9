#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "app/startup.h"
#include "base/textfile.h"
#include "news/markjournal.h"
#include "support/testsupport.h"

namespace {

// The hooks capture this, so they are valid only while the fixture lives. The log, flags and
// counter start fresh with each test's own fixture object, but the settings and GroupFileReadPath
// are globals, which is why SetUp has to reset them.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    // With this path empty the continuation runs the first-run setup; the later-run test sets it
    // and sees no "setup".
    GroupFileReadPath.clear();
    auto& h = life.hooks;
    h.showActiveChildMaximised = [this](bool news) { Log(news ? "max news" : "max mail"); };
    h.showAbout = [this] { Log("about"); };
    h.setupDialog = [this] { Log("setup"); };
    h.connectNews = [this] { Log("connect"); };
    h.newsCommand = [this](int c) { Log("news " + std::to_string(c)); };
    h.focusActiveList = [this](bool news) { Log(news ? "focus groups" : "focus folders"); };
    h.showBusy = [this](std::string_view t) { Log("busy " + std::string(t)); };
    h.endBusy = [this] { Log("end busy"); };
    // The counter mirrors start and stop calls, so the shutdown, which asks networkStartCount,
    // sees a value that matches what the hooks were told.
    h.networkStart = [this] { Log("net start"); ++netCount; };
    h.networkStop = [this] { Log("net stop"); --netCount; };
    h.mailCommand = [this](int c) { Log("mail " + std::to_string(c)); };
    h.setViewChecks = [this] { Log("checks"); };
    h.childrenMayClose = [this] {
      Log("may close");
      return childrenAgree;
    };
    h.newsConnected = [this] { return connected; };
    h.newsQuit = [this] { Log("quit"); };
    h.saveSetup = [this] { Log("save"); };
    h.networkStartCount = [this] { return netCount; };
    h.networkStopAll = [this] { Log("net stop all"); netCount = 0; };
    h.releaseHelp = [this] { Log("help quit"); };
  }
  void Log(const std::string& s) { calls.push_back(s); }

  Lifecycle life;
  std::vector<std::string> calls;
  bool childrenAgree = true;
  bool connected = false;
  int netCount = 0;
};

using Calls = std::vector<std::string>;

TEST_F(StartupTest, FirstRunOrder) {
  life.StartupContinuation();
  EXPECT_EQ(calls, (Calls{"max news", "about", "setup", "connect", "news 405", "focus groups",
                          "checks"}));
  // Emptied so that whatever the second call did would be the only content of the log.
  calls.clear();
  life.StartupContinuation();
  EXPECT_TRUE(calls.empty()) << "the continuation runs once";
}

TEST_F(StartupTest, LaterRunMailActiveAndFetchAtStart) {
  GroupFileReadPath = "/x/NEWS.INI";
  Settings.newsActive = 0;
  Settings.newsStart = 0;
  Settings.fetchStart = 1;
  ProtectMode = true;
  life.StartupContinuation();
  // The fetch is bracketed: busy and network start come before the two mail commands, then stop
  // and end busy undo them in reverse order. The network count goes 0, 1, 0.
  EXPECT_EQ(calls, (Calls{"max mail", "about", "focus folders", "busy Connecting", "net start",
                          "mail 109", "mail 105", "net stop", "end busy", "checks"}));
}

TEST_F(StartupTest, ProtectModeStillOpensFirstRunSetup) {
  ProtectMode = true;
  // Turning this off removes "connect" from the list; the other steps match FirstRunOrder.
  Settings.newsStart = 0;
  life.StartupContinuation();
  EXPECT_EQ(calls, (Calls{"max news", "about", "setup", "news 405", "focus groups", "checks"}));
}

TEST_F(StartupTest, RefusedCloseThenWholeShutdownOnce) {
  childrenAgree = false;
  connected = true;
  // Two starts left open make the later shutdown log "net stop all"; with a count of 0 that step
  // does not appear.
  netCount = 2;
  EXPECT_FALSE(life.CloseQuery());
  // A refusal ends the query after its first step, so the connection, the settings and the network
  // count are left as they were.
  EXPECT_EQ(calls, (Calls{"may close"}));
  EXPECT_FALSE(life.ShutdownDone());

  calls.clear();
  childrenAgree = true;
  EXPECT_TRUE(life.CloseQuery());
  // Queued mail goes out while the connection and the network are still up, and the network is
  // stopped only after the save.
  EXPECT_EQ(calls, (Calls{"may close", "mail 109", "busy Disconnecting", "quit", "end busy", "save",
                          "net stop all", "help quit"}));
  EXPECT_TRUE(life.ShutdownDone());

  calls.clear();
  EXPECT_TRUE(life.CloseQuery());
  // The children are asked and the help is released again, but the steps between them belong to
  // the finished shutdown and are not repeated.
  EXPECT_EQ(calls, (Calls{"may close", "help quit"})) << "a second query shuts down nothing";
}

TEST_F(StartupTest, EveryExitSendsQueuedMailBeforeSaving) {
  EXPECT_TRUE(life.CloseQuery());
  EXPECT_EQ(calls, (Calls{"may close", "mail 109", "save", "help quit"}))
      << "not connected and the network stopped: no quit, no stop";
}

}  // namespace

namespace {

// The waits of the shutdown keep dispatching window messages, so a second
// close request (the close button pressed again while "Disconnecting" shows)
// can arrive while the first one is still running its steps.
TEST_F(StartupTest, CloseAskedAgainDuringTheShutdownWaitsItsTurn) {
  connected = true;
  // Starts as true so that the false checked below can only come from the nested query.
  bool innerAnswer = true;
  // Replaces the fixture's hook with one that calls CloseQuery from inside the outer CloseQuery,
  // at the point where the disconnect is under way.
  life.hooks.newsQuit = [this, &innerAnswer] {
    Log("quit");
    innerAnswer = life.CloseQuery();
  };
  EXPECT_TRUE(life.CloseQuery());
  EXPECT_FALSE(innerAnswer) << "the window must not close under the running shutdown";
  // "may close" stands here once, so the nested query returned before asking the children or
  // running a step of its own.
  EXPECT_EQ(calls, (Calls{"may close", "mail 109", "busy Disconnecting", "quit", "end busy", "save",
                          "help quit"}));
  EXPECT_TRUE(life.ShutdownDone());
}

}  // namespace

namespace {

// One program per mail directory: the lock is the directory's, held by one
// holder at a time, in this process or another; other directories are free.
TEST(InstanceLock, OneHolderPerMailDirectory) {
  TempDir a, b;
  std::string message;
  InstanceLock first;
  ASSERT_TRUE(first.Acquire(a.path(), message));
  EXPECT_TRUE(message.empty());
  InstanceLock second;
  EXPECT_FALSE(second.Acquire(a.path(), message));
  EXPECT_EQ(message, AlreadyRunningText(a.path()));
  EXPECT_NE(message.find(a.path()), std::string::npos);
  // A refused Acquire leaves the object usable: the same one can still take another directory.
  EXPECT_TRUE(second.Acquire(b.path(), message));

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The exit code carries the result to the parent: 1 if the lock was taken, 2 if it was refused
  // without a message, 0 if refused with one. The child leaves by _exit, so the destructors of its
  // copies of the parent's locks and directories do not run.
  if (child == 0) {
    InstanceLock other;
    std::string text;
    ::_exit(other.Acquire(a.path(), text) ? 1 : text.empty() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took a held lock";

  // The directory becomes free on Release, while the first object still exists.
  first.Release();
  InstanceLock third;
  EXPECT_TRUE(third.Acquire(a.path(), message));
}

// The real program: while one runs on a mail directory, a second start on
// it says so on the standard error and ends with status 1, with a display
// (offscreen here, where no box can be answered) and without one.
TEST(InstanceLock, SecondStartOfTheProgramSaysSoAndEnds) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string program = std::string(self);
  program = program.substr(0, program.rfind('/')) + "/../kestrel";
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built (no windows build)";
  TempDir home;
  const std::string maildir = home / "mail dir/";
  ASSERT_EQ(::mkdir(maildir.c_str(), 0700), 0);

  auto spawn = [&](bool display, int* errFd) {
    std::vector<std::string> args = {program, "-maildir=" + maildir};
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path(),
                                    "XDG_CONFIG_HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(),
                                    "PATH=/usr/bin:/bin"};
    if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
    int pipeFds[2] = {-1, -1};
    if (errFd) { EXPECT_EQ(::pipe(pipeFds), 0); }
    pid_t pid = ::fork();
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(errFd ? pipeFds[1] : devnull, 2);
      std::vector<char*> argv, envp;
      for (auto& s : args) argv.push_back(s.data());
      for (auto& s : env) envp.push_back(s.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (errFd) {
      ::close(pipeFds[1]);
      *errFd = pipeFds[0];
    }
    return pid;
  };
  // Waits at most `seconds` for the process; its exit status, -1 if it runs on.
  auto waitFor = [](pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      ::usleep(50000);
    }
    return -1;
  };

  int firstErr = -1;
  pid_t first = spawn(true, &firstErr);
  ASSERT_GT(first, 0);
  // Running once its lock is held: the lock file names its process (a probe
  // taking the lock itself could make the program find it held).
  bool held = false;
  for (int i = 0; i < 400 && !held; ++i) {
    held = ReadFileBytes(maildir + "kestrel.lock") == std::to_string(first) + "\n";
    if (!held) ::usleep(50000);
  }
  if (!held) {
    ::kill(first, SIGKILL);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = ::read(firstErr, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    FAIL() << "the first program never took its mail directory: " << err;
  }

  for (bool display : {true, false}) {
    SCOPED_TRACE(display ? "offscreen" : "no display");
    int errFd = -1;
    pid_t second = spawn(display, &errFd);
    int status = waitFor(second, 30);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = ::read(errFd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    ::close(errFd);
    if (status < 0) {
      ::kill(second, SIGKILL);
      ::waitpid(second, nullptr, 0);
    }
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(AlreadyRunningText(maildir)), std::string::npos) << err;
  }
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
}

}  // namespace

namespace {

// An exit signal can end the program while a dialog of the start-up is up:
// the steps after it (the connection, the mail exchange) do not run.
TEST_F(StartupTest, StartupStopsWhenTheProgramWasEndedDuringADialog) {
  Settings.fetchStart = 1;
  life.hooks.showAbout = [this] {
    Log("about");
    life.CloseQuery();
  };
  life.StartupContinuation();
  EXPECT_EQ(calls, (Calls{"max news", "about", "may close", "mail 109", "save", "help quit"}));
}

}  // namespace

namespace {

// The real program, ended by SIGTERM: it finds the marks that a run killed
// before its save left in the journal, and the signal ends it as File >
// Exit does (exit status 0, the settings saved, the journal folded into
// NEWS.INI and gone), also while the start-up's About box waits.
TEST(ExitSignalsProgram, TermEndsTheProgramLikeExit) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string program = std::string(self);
  program = program.substr(0, program.rfind('/')) + "/../kestrel";
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built (no windows build)";
  TempDir home;
  const std::string maildir = home / "mail/";
  ASSERT_EQ(::mkdir(maildir.c_str(), 0700), 0);
  WriteFileBytes(maildir + "NEWS.INI", "test.small Y 40\r\n");
  WriteFileBytes(maildir + "NEWS.JNL", JournalRecord("test.small Y 40 4-40"));
  WriteFileBytes(maildir + "NEWS.PRM", "news-start = 0\r\n");

  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(devnull, fd);
    std::vector<std::string> args = {program, "-maildir=" + maildir};
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(),
                                    "XDG_RUNTIME_DIR=" + home.path(), "PATH=/usr/bin:/bin",
                                    "QT_QPA_PLATFORM=offscreen"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // The news window folds the journal when it is set up, after the signal
  // watcher is in place.
  bool folded = false;
  for (int i = 0; i < 1200 && !folded; ++i) {
    folded = !FileExists(maildir + "NEWS.JNL");
    if (!folded) ::usleep(50000);
  }
  int status = -1;
  if (folded) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 600; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      status = -1;
      ::usleep(50000);
    }
  }
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(folded) << "the journal was never folded";
  ASSERT_NE(status, -1) << "the program did not end after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFileBytes(maildir + "NEWS.INI"), "test.small Y 40 4-40\r\n");
  EXPECT_NE(ReadFileBytes(maildir + "NEWS.PRM").find("win-posn"), std::string::npos)
      << "the settings were not saved";
}

}  // namespace
