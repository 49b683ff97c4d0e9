/*
 * Holds one replaceable callback, run afresh on each MemoryLow call without caching.
 */
#include "base/lowmem.h"

#include <utility>

namespace {
std::function<bool()> lowTest;
}

bool MemoryLow() { return lowTest ? lowTest() : false; }

std::function<bool()> SetMemoryLowTest(std::function<bool()> test) {
  return std::exchange(lowTest, std::move(test));
}
