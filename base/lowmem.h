// The platform's low-memory test, asked after each item a long load adds.
// On this platform memory is not tight, so the test answers false unless a
// test installs its own condition.
#pragma once

#include <functional>

bool MemoryLow();
std::function<bool()> SetMemoryLowTest(std::function<bool()> test);
