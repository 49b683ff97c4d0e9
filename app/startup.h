// The fixed start-up and shutdown orders of the program. The windows supply
// each step as a hook; this file fixes only when each one runs, so the order
// can be checked without a display.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/commands.h"

struct LifecycleHooks {
  // Start-up continuation.
  std::function<void(bool newsActive)> showActiveChildMaximised;
  std::function<void()> showAbout;                 // waits until it is closed
  std::function<void()> setupDialog;               // first run
  std::function<void()> connectNews;               // "news-start"
  std::function<void(int command)> newsCommand;    // runs a news-window command
  std::function<void(bool newsActive)> focusActiveList;
  std::function<void(std::string_view text)> showBusy;  // without Cancel
  std::function<void()> endBusy;
  std::function<void()> networkStart;              // counted; default NetworkStart
  std::function<void()> networkStop;               // counted; default NetworkStop
  std::function<void(int command)> mailCommand;    // runs a mail-window command
  std::function<void()> setViewChecks;             // kCmdFullHeaders, kCmdWordWrap, kCmdRot13

  // Shutdown.
  std::function<bool()> childrenMayClose;          // asks every child window
  std::function<bool()> newsConnected;
  std::function<void()> newsQuit;
  std::function<void()> saveSetup;                 // default SaveSetup
  std::function<int()> networkStartCount;          // default NetworkStartCount
  std::function<void()> networkStopAll;            // default NetworkStopAll
  std::function<void()> releaseHelp;               // the help viewer lets go
};

class Lifecycle {
 public:
  LifecycleHooks hooks;

  // The deferred start-up sequence: maximise the active child, About, the
  // first-run Setup dialog, the news connection, the first-run Subscribe,
  // the focus, the mail exchange of "fetch-start", the view check marks.
  // Runs once; later calls do nothing.
  void StartupContinuation();

  // The close query: false when a child window refuses. The shutdown steps
  // (queued mail, news quit, SaveSetup, network stop) run at most once; a
  // query that arrives while they run (their waits dispatch messages) is
  // answered false.
  bool CloseQuery();

  bool ShutdownDone() const { return shutdownDone_; }
  bool StartupDone() const { return startupDone_; }

 private:
  bool startupDone_ = false;
  bool shutdownDone_ = false;
  bool shutdownRunning_ = false;  // the shutdown steps are under way
};

// One running program per mail directory: its folders, queue and state
// files have a single writer. The lock is a lock on the file
// "kestrel.lock" in the directory, held until the process ends (the system
// drops it with the process, however that ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the directory's lock. False when
  // another one holds it or the lock file cannot be made or used (a
  // symbolic link in its place, a directory that cannot be written):
  // `message` says which, and the program does not start.
  bool Acquire(const std::string& mailDir, std::string& message);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The text shown when the mail directory is in use by another instance.
std::string AlreadyRunningText(const std::string& mailDir);
// The text shown when the lock cannot be taken for `reason`.
std::string LockFailedText(const std::string& mailDir, std::string_view reason);
