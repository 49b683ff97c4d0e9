// Wrap while typing in the message body: where a line that has grown too
// long is broken, and whether the rest of its paragraph moves up behind it.
// Lengths and places count UTF-16 units, as the editor holds its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Lines reach this length, the wrap breaks them.
inline constexpr std::size_t kWrapLength = 80;
// The break when the line has no blank at index 78 down to 1.
inline constexpr std::size_t kHardBreak = 79;

// True when the wrap breaks a line of `length` units.
inline bool WrapsLine(std::size_t length) { return length >= kWrapLength; }

// One break of the wrap: the line is broken before index `cut` (after the
// last blank at kHardBreak - 1 down to 1, else at kHardBreak; the blank
// stays at the end of the first part), and when `joinNext` the line that
// followed is joined to the part carried down, without a blank between.
struct WrapStep {
  std::size_t cut = 0;
  bool joinNext = false;
};

// The break of `line`, whose following line is empty (or absent) unless
// `nextHasText`; none when the line is short enough. The part carried down
// (joined with the next line) is wrapped again in the same way.
std::optional<WrapStep> WrapStepFor(std::u16string_view line, bool nextHasText);
