#include "app/startup.h"

#include "app/settings.h"
#include "app/settingsstore.h"
#include "net/socket.h"

namespace {
template <typename F, typename... A>
void Call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}
}  // namespace

void Lifecycle::StartupContinuation() {
  if (startupDone_) return;
  startupDone_ = true;
  const bool newsActive = Settings.newsActive != 0;
  const bool firstRun = GroupFileReadPath.empty();
  Call(hooks.showActiveChildMaximised, newsActive);
  Call(hooks.showAbout);
  // The first-run set-up dialog opens even in protect mode.
  if (firstRun) Call(hooks.setupDialog);
  if (Settings.newsStart != 0) Call(hooks.connectNews);
  if (firstRun) Call(hooks.newsCommand, kCmdSubscribe);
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
