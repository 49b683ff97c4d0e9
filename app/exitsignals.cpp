/*
 * Turns signals into bytes on a non-blocking pipe, so that the real work runs outside the handler.
 * InstallExitSignals opens the pipe and sets the handlers; a reader waits on ExitSignalFd and
 * empties it with TakeExitSignal. The flag exitAsked joins both sides: while it is set, another
 * signal ends the program.
 */
#include "app/exitsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int readEnd = -1;
int writeEnd = -1;
// Set by the handler at the first signal, cleared when the exit was refused.
volatile sig_atomic_t exitAsked = 0;
bool handled[3] = {false, false, false};

void OnExitSignal(int number) {
  if (exitAsked) {
    // The exit asked for has not come: this one ends the program.
    ::signal(number, SIG_DFL);
    ::raise(number);
    // The handler's mask blocks the raised signal, so its default action strikes when the handler
    // returns.
    return;
  }
  exitAsked = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t n = ::write(writeEnd, &byte, 1);
  // The interrupted code may be about to read errno, which write can change.
  errno = saved;
}

}  // namespace

bool InstallExitSignals() {
  if (readEnd >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  exitAsked = 0;
  bool termHandled = false;
  for (int i = 0; i < 3; ++i) {
    struct sigaction old {};
    if (::sigaction(kSignals[i], nullptr, &old) != 0) continue;
    if (kSignals[i] != SIGTERM && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = OnExitSignal;
    sigemptyset(&act.sa_mask);
    // Blocking all three keeps one handler from interrupting another between testing and setting
    // exitAsked.
    for (int other : kSignals) sigaddset(&act.sa_mask, other);
    act.sa_flags = SA_RESTART;
    handled[i] = ::sigaction(kSignals[i], &act, nullptr) == 0;
    if (kSignals[i] == SIGTERM) termHandled = handled[i];
  }
  return termHandled;
}

void RemoveExitSignals() {
  for (int i = 0; i < 3; ++i) {
    // The handlers go before the pipe closes, so none writes to a closed descriptor.
    if (handled[i]) ::signal(kSignals[i], SIG_DFL);
    handled[i] = false;
  }
  if (readEnd >= 0) ::close(readEnd);
  if (writeEnd >= 0) ::close(writeEnd);
  readEnd = writeEnd = -1;
  exitAsked = 0;
}

int ExitSignalFd() { return readEnd; }

int TakeExitSignal() {
  int last = 0;
  unsigned char bytes[16];
  for (;;) {
    ssize_t n = ::read(readEnd, bytes, sizeof bytes);
    if (n > 0) {
      last = bytes[n - 1];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Reached when read finds the pipe empty (EAGAIN) or fails otherwise.
    return last;
  }
}

void ExitSignalRefused() { exitAsked = 0; }
