// Process-wide hooks through which the network and processing code reach
// the user interface. The engine installs nothing: the status text goes
// nowhere, an error is passed on as a status text, Cancel is never pressed
// and the message pump does nothing. The program installs its windows' versions
// at start-up; tests install their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using TextHook = std::function<void(std::string_view)>;

void StatusText(std::string_view text);
void ReportError(std::string_view text);
bool CancelRequested();
// The check a long loop makes between its steps: dispatches the waiting
// window messages first (a Cancel click still in the queue counts), then
// answers CancelRequested. A step that never waited on the network would
// otherwise never let the click through.
bool CancelPressed();

// Each setter returns the hook it replaced, so a test can put it back.
TextHook SetStatusTextHook(TextHook hook);
TextHook SetReportErrorHook(TextHook hook);
std::function<bool()> SetCancelRequestedHook(std::function<bool()> hook);

// While it lives, the errors reported (ReportError) are collected instead
// of shown, so that the reasons of one failure can go into one box.
class CollectReports {
 public:
  CollectReports();
  ~CollectReports();
  CollectReports(const CollectReports&) = delete;
  CollectReports& operator=(const CollectReports&) = delete;
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  TextHook previous_;
  std::vector<std::string> texts_;
};

// Throws away the key presses that are waiting to be handled: typed while
// a failure was being reported, they must not start the failed step again.
// The windows install it; without them it does nothing.
void DiscardQueuedInput();
std::function<void()> SetDiscardQueuedInputHook(std::function<void()> hook);

// The message pump: dispatches the window messages that are waiting. Every
// network wait calls it between its poll() slices. A call made while the
// pump is already running further up the call chain returns at once.
void PumpMessages();
std::function<void()> SetMessagePump(std::function<void()> pump);
bool PumpBusy();
