// Crash-consistency machinery: a save runs over and over in a child process
// that the test kills with SIGKILL at random moments; after each kill the
// caller checks what the directory holds. Also a "full disk" run: one save
// in a child whose file-size limit is below the size of the new file.
//
// Header-only so any test binary can use it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace robust {

// What a kill loop does. Before each round `prepare` (in the test process)
// lays out the old files; a child then runs `save` once and waits to be
// killed. After the kill `check` looks at the directory: an empty text
// when the files are sound, otherwise what is wrong.
struct KillPlan {
  std::function<void()> prepare;
  std::function<void()> save;
  std::function<std::string()> check;
  // In place of `check` when set: also told whether the save had ended
  // before the kill.
  std::function<std::string(bool saveEnded)> checkEnded;
  int rounds = 200;
  unsigned seed = 1;
  // Kills are spread uniformly from 0 to `span` times one save's length, so
  // most land inside the save and some after it.
  double span = 1.3;
};

struct KillLoopStats {
  int kills = 0;          // rounds whose child was killed
  int inSave = 0;         // of these, kills that landed before the save ended
  double saveMicros = 0;  // measured length of one save
};

namespace detail {

inline double Micros(std::chrono::steady_clock::time_point a,
                     std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace detail

// The mean length of one save in microseconds (prepared and run in a child,
// so the test process keeps its state).
inline double MeasureSave(const KillPlan& plan, int count = 5) {
  double total = 0;
  for (int i = 0; i < count; ++i) {
    plan.prepare();
    int timing[2];
    if (::pipe(timing) != 0) return 1000;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(timing[0]);
      auto t0 = std::chrono::steady_clock::now();
      plan.save();
      double each = detail::Micros(t0, std::chrono::steady_clock::now());
      if (::write(timing[1], &each, sizeof each) != sizeof each) ::_exit(1);
      ::_exit(0);
    }
    ::close(timing[1]);
    double each = 1000;
    if (::read(timing[0], &each, sizeof each) != sizeof each) each = 1000;
    ::close(timing[0]);
    int st;
    ::waitpid(pid, &st, 0);
    total += each;
  }
  return total / count;
}

// Runs the plan's rounds; the first unsound state fails the test and ends
// the loop.
inline KillLoopStats KillLoop(const KillPlan& plan) {
  KillLoopStats stats;
  stats.saveMicros = MeasureSave(plan);
  std::mt19937 random(plan.seed);
  std::uniform_real_distribution<double> delay(0.0, stats.saveMicros * plan.span);
  for (int k = 0; k < plan.rounds; ++k) {
    plan.prepare();
    int done[2], ready[2];
    if (::pipe(done) != 0 || ::pipe(ready) != 0) {
      ADD_FAILURE() << "pipe failed";
      break;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(done[0]);
      ::close(ready[0]);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(120);
      plan.save();
      c = 'd';
      if (::write(done[1], &c, 1) != 1) ::_exit(120);
      for (;;) ::pause();
    }
    ::close(done[1]);
    ::close(ready[1]);
    char c;
    if (pid < 0 || ::read(ready[0], &c, 1) != 1) {
      ADD_FAILURE() << "save child did not start";
      break;
    }
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(delay(random)));
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    bool finished = ::read(done[0], &c, 1) == 1;
    ::close(done[0]);
    if (!(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)) {
      ADD_FAILURE() << "save child ended by itself (status " << st << ") in round " << k;
      break;
    }
    ++stats.kills;
    if (!finished) ++stats.inSave;
    std::string problem = plan.checkEnded ? plan.checkEnded(finished) : plan.check();
    if (!problem.empty()) {
      ADD_FAILURE() << "after kill " << k << (finished ? " (after the save)" : " (during the save)")
                    << ": " << problem;
      break;
    }
  }
  return stats;
}

// Runs `save` once in a child whose files may not grow past `limitBytes`
// (writes beyond fail with EFBIG, SIGXFSZ ignored): the disk is "full".
// Returns 1 when the save reported success, 0 when it reported failure,
// -1 when the child crashed.
inline int SaveOnFullDisk(std::size_t limitBytes, const std::function<bool()>& save) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(121);
    ::_exit(save() ? 1 : 0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 1)) return WEXITSTATUS(st);
  return -1;
}

}  // namespace robust
