#include "base/busy.h"

#include <cstdint>

#include "base/hooks.h"

bool cancelFlag = false;

namespace {

BusyWindowHost* host = nullptr;
bool windowUp = false;
std::int16_t nesting = 0;
bool mainWasEnabled = true;
unsigned period = 0;

// The busy state begins: remember how the main window was, then disable it.
// Only the outermost level remembers, so an inner level that finds the
// window already disabled cannot leave it disabled for good.
void EnterBusy() {
  if (nesting == 0) {
    ++period;
    mainWasEnabled = host ? host->MainWindowEnabled() : true;
  }
  if (host) host->SetMainWindowEnabled(false);
  if (nesting < INT16_MAX) ++nesting;
}

}  // namespace

BusyWindowHost* SetBusyHost(BusyWindowHost* newHost) {
  BusyWindowHost* old = host;
  host = newHost;
  return old;
}

void ShowBusy(std::string_view caption, bool abortable) {
  if (windowUp) {
    if (host) host->SetCaption(caption);
  } else {
    cancelFlag = false;
    if (host) {
      host->CreateWindow(abortable);
      host->SetCaption(caption);
    }
    windowUp = true;
  }
  EnterBusy();
  if (host) host->ShowNow();
}

void SetBusyCaption(std::string_view caption) {
  if (windowUp && host) host->SetCaption(caption);
}

void HoldBusy() { EnterBusy(); }

void EndBusy() {
  if (nesting <= 0) return;
  --nesting;
  if (nesting == 0) {
    if (host) host->SetMainWindowEnabled(mainWasEnabled);
    if (windowUp) {
      windowUp = false;
      if (host) host->DestroyWindow();
    }
  }
}

bool BusyWindowUp() { return windowUp; }
int BusyNesting() { return nesting; }
unsigned BusyPeriod() { return period; }

void ShowBusyText(std::string_view text) {
  if (windowUp && host) host->SetText(text);
}

void PressBusyCancel() { cancelFlag = true; }

void InstallCancelRequestedHook() {
  SetCancelRequestedHook([] { return cancelFlag; });
}
