// The ending signals reach the message loop through the pipe; a second one
// before the exit ends the program at once; a refused exit is asked again.
// Each case runs in a child, whose signal dispositions are its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "app/exitsignals.h"

namespace {

// Runs `body` in a child; its wait status.
int InChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

struct SignalCase {
  int number;
  const char* name;
};
const SignalCase kCases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

TEST(ExitSignals, EachReachesThePipeAndASecondEndsAtOnce) {
  for (const SignalCase& c : kCases) {
    SCOPED_TRACE(c.name);
    int status = InChild([&] {
      if (!InstallExitSignals() || ExitSignalFd() < 0) return 10;
      if (TakeExitSignal() != 0) return 11;
      ::kill(::getpid(), c.number);
      if (TakeExitSignal() != c.number) return 12;  // the process lives on
      // The exit that was asked for did not happen yet: the next one ends it.
      ::kill(::getpid(), c.number);
      return 13;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.number) << "status " << status;
  }
}

TEST(ExitSignals, ARefusedExitIsAskedAgain) {
  int status = InChild([] {
    InstallExitSignals();
    ::kill(::getpid(), SIGHUP);
    if (TakeExitSignal() != SIGHUP) return 10;
    ExitSignalRefused();
    ::kill(::getpid(), SIGTERM);
    if (TakeExitSignal() != SIGTERM) return 11;
    RemoveExitSignals();
    if (ExitSignalFd() != -1) return 12;
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// nohup and background jobs start the program with SIGHUP or SIGINT
// ignored: they stay ignored. SIGTERM is always taken.
TEST(ExitSignals, InheritedIgnoreIsKeptExceptForTerm) {
  int status = InChild([] {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    InstallExitSignals();
    ::kill(::getpid(), SIGHUP);
    ::kill(::getpid(), SIGINT);
    if (TakeExitSignal() != 0) return 10;
    ::kill(::getpid(), SIGTERM);
    return TakeExitSignal() == SIGTERM ? 0 : 11;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
