/*
 * Keeps one callback slot for each service and forwards calls to whatever is installed, with a
 * fixed fallback for an empty slot. The setters swap the slot and hand back the old callback,
 * which is how CollectReports borrows the error slot for its lifetime. The slots are plain globals
 * without a lock.
 */
#include "base/hooks.h"

#include <string>
#include <utility>

namespace {
TextHook statusHook;
TextHook errorHook;
std::function<bool()> cancelHook;
std::function<void()> pumpHook;
std::function<void()> discardInputHook;
bool pumpBusy = false;
}  // namespace

void StatusText(std::string_view text) {
  if (statusHook) statusHook(text);
}

void ReportError(std::string_view text) {
  if (errorHook)
    errorHook(text);
  else
    StatusText(text);
}

bool CancelRequested() { return cancelHook ? cancelHook() : false; }

bool CancelPressed() {
  PumpMessages();
  return CancelRequested();
}

TextHook SetStatusTextHook(TextHook hook) { return std::exchange(statusHook, std::move(hook)); }
TextHook SetReportErrorHook(TextHook hook) { return std::exchange(errorHook, std::move(hook)); }
std::function<bool()> SetCancelRequestedHook(std::function<bool()> hook) {
  return std::exchange(cancelHook, std::move(hook));
}

// The installed callback holds this object's address, so the object must not move while it is
// installed. Nested collectors must end in reverse order, since each puts back what it found.
CollectReports::CollectReports()
    : previous_(SetReportErrorHook([this](std::string_view text) {
        if (!text.empty()) texts_.emplace_back(text);
      })) {}

CollectReports::~CollectReports() { SetReportErrorHook(std::move(previous_)); }

void DiscardQueuedInput() {
  if (discardInputHook) discardInputHook();
}

std::function<void()> SetDiscardQueuedInputHook(std::function<void()> hook) {
  return std::exchange(discardInputHook, std::move(hook));
}

void PumpMessages() {
  if (pumpBusy || !pumpHook) return;
  // The flag is set before the call because a handler run by the pump may itself reach
  // PumpMessages.
  pumpBusy = true;
  pumpHook();
  pumpBusy = false;
}

std::function<void()> SetMessagePump(std::function<void()> pump) {
  return std::exchange(pumpHook, std::move(pump));
}

bool PumpBusy() { return pumpBusy; }
