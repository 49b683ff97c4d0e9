/*
 * Moves an index one entry at a time between the busy window's start and end, letting the
 * visitor's answer stop it before Cancel is looked at.
 */
#include "views/groupwalk.h"

#include "base/busy.h"
#include "base/hooks.h"

int WalkGroupList(int from, int step, int count, const std::function<bool(int)>& visit) {
  if (count <= 0 || step == 0) return from;
  step = step > 0 ? 1 : -1;
  const int last = step > 0 ? count - 1 : 0;
  if (step > 0 ? from >= last : from <= last) return from;
  int at = from;
  ShowBusy("Scanning", true);
  for (;;) {
    at += step;
    if (visit(at)) break;
    if (CancelPressed()) break;
    if (at == last) break;
  }
  EndBusy();
  return at;
}
