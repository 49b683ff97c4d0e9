/*
 * Reports the bad index, then exits with status 212, so callers never resume.
 */
#include "base/collection.h"

#include <cstdlib>
#include <string>

#include "base/hooks.h"

void CollectionRangeError(long long index) {
  ReportError("Collection out of range (" + std::to_string(index) + ") - Please report");
  std::exit(212);
}
