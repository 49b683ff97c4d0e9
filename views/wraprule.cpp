/*
 * Finds the break by scanning backwards from index 78, stopping at 1 so the unsigned counter never
 * wraps.
 */
#include "views/wraprule.h"

std::optional<WrapStep> WrapStepFor(std::u16string_view line, bool nextHasText) {
  if (!WrapsLine(line.size())) return std::nullopt;
  WrapStep step;
  step.cut = kHardBreak;
  for (std::size_t k = kHardBreak - 1; k >= 1; --k) {
    if (line[k] == u' ') {
      step.cut = k + 1;
      break;
    }
  }
  step.joinNext = nextHasText;
  return step;
}
