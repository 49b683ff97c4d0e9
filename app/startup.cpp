/*
 * Runs the start-up and shutdown steps in a fixed order through replaceable hooks, and keeps a
 * second copy of the program off a mail directory with a file lock. The two sequences share flags:
 * a close completed while a start-up dialog waits sets shutdownDone_, and start-up then skips what
 * is left. The lock is independent of both and lasts while its descriptor stays open.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/settings.h"
#include "base/settingsstore.h"
#include "net/socket.h"

namespace {
template <typename F, typename... A>
void Call(const F& f, A&&... args) {
  // An unset hook just skips its step.
  if (f) f(std::forward<A>(args)...);
}
}  // namespace

void Lifecycle::StartupContinuation() {
  if (startupDone_) return;
  // Set before the first step, so a call from a dialog's message loop returns at once.
  startupDone_ = true;
  // Both answers are taken ahead of the dialogs, so nothing changed there alters them; newsStart
  // and fetchStart are read afterwards and follow the new settings.
  const bool newsActive = Settings.newsActive != 0;
  const bool firstRun = GroupFileReadPath.empty();
  // The program can be ended while a dialog of these steps is up (an exit
  // signal): the steps after it do not run any more.
  Call(hooks.showActiveChildMaximised, newsActive);
  Call(hooks.showAbout);
  // The first-run set-up dialog opens even in protect mode.
  if (firstRun && !shutdownDone_) Call(hooks.setupDialog);
  if (Settings.newsStart != 0 && !shutdownDone_) Call(hooks.connectNews);
  if (firstRun && !shutdownDone_) Call(hooks.newsCommand, kCmdSubscribe);
  if (shutdownDone_) return;
  Call(hooks.focusActiveList, newsActive);
  if (Settings.fetchStart != 0) {
    Call(hooks.showBusy, "Connecting");
    if (hooks.networkStart) hooks.networkStart(); else NetworkStart();
    Call(hooks.mailCommand, kCmdSendQueuedMail);
    Call(hooks.mailCommand, kCmdFetchMail);
    if (hooks.networkStop) hooks.networkStop(); else NetworkStop();
    Call(hooks.endBusy);
  }
  Call(hooks.setViewChecks);
}

bool Lifecycle::CloseQuery() {
  if (shutdownRunning_) return false;
  if (hooks.childrenMayClose && !hooks.childrenMayClose()) return false;
  // Once the steps are done, a further query only asks the child windows again and releases the
  // help viewer.
  if (!shutdownDone_) {
    shutdownRunning_ = true;
    Call(hooks.mailCommand, kCmdSendQueuedMail);
    if (hooks.newsConnected && hooks.newsConnected()) {
      Call(hooks.showBusy, "Disconnecting");
      Call(hooks.newsQuit);
      Call(hooks.endBusy);
    }
    if (hooks.saveSetup) hooks.saveSetup(); else SaveSetup();
    int count = hooks.networkStartCount ? hooks.networkStartCount() : NetworkStartCount();
    if (count > 0) {
      if (hooks.networkStopAll) hooks.networkStopAll(); else NetworkStopAll();
    }
    shutdownDone_ = true;
    shutdownRunning_ = false;
  }
  Call(hooks.releaseHelp);
  return true;
}

InstanceLock::~InstanceLock() { Release(); }

std::string AlreadyRunningText(const std::string& mailDir) {
  return "Kestrel is already running for the mail directory " + mailDir +
         ".  Only one copy may use a mail directory at a time.";
}

std::string LockFailedText(const std::string& mailDir, std::string_view reason) {
  return "Kestrel cannot lock the mail directory " + mailDir + ": " + mailDir + "kestrel.lock cannot be used (" +
         std::string(reason) + ").  Kestrel does not start without the lock, so that two copies never write the " +
         "same files.";
}

bool InstanceLock::Acquire(const std::string& mailDir, std::string& message) {
  message.clear();
  // flock belongs to the open file, not the process: a lock still held here would refuse this
  // object's own second Acquire.
  Release();
  std::string path = mailDir + "kestrel.lock";
  // Never through a link, and not a FIFO or device put in its place.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    message = LockFailedText(mailDir, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    message = LockFailedText(mailDir, "it is not a plain file");
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, as close may overwrite errno.
    int error = errno;
    ::close(fd);
    message = error == EWOULDBLOCK ? AlreadyRunningText(mailDir) : LockFailedText(mailDir, std::strerror(error));
    return false;
  }
  // The holder's process id, for whoever looks.
  std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied only under the lock, so a refused copy leaves the holder's id alone; without this, 99
  // written over 12345 would leave stray digits.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, pid.data(), pid.size());
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  // Closing drops the lock. The file stays, since removing it could let two copies lock different
  // files of the same name.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
