// The ".newsrc" file other news readers keep their subscriptions and read
// articles in: one line per group, "name: ranges" for a subscribed group,
// "name! ranges" for one that is not, where the ranges are the article
// numbers already read ("1-120,124,130-131"). Kestrel reads such a file
// into its own read state and writes its read state in the same form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GroupList;
class ReadState;

// A run of read article numbers, first <= last.
using NewsrcRange = std::pair<std::int32_t, std::int32_t>;

struct NewsrcEntry {
  std::string name;
  bool subscribed = false;
  std::vector<NewsrcRange> read;  // sorted, merged
};

struct NewsrcFile {
  std::vector<NewsrcEntry> groups;  // in the file's order
  // Lines that are no group line (numbered from 1), named in the import's
  // report; they are passed over, never guessed at.
  std::vector<int> badLines;
};

// Reads the text of a .newsrc. Blank lines and "options" lines are passed
// over; a range that is not two numbers in order, or a number outside
// 1..2^31-1, makes its line bad.
NewsrcFile ParseNewsrc(std::string_view text);

// The read ranges of a read state: every number up to its read-to mark that
// is not in its unread set.
std::vector<NewsrcRange> ReadRanges(const ReadState& state);
// "1-120,124": the ranges as a .newsrc writes them.
std::string RangesText(const std::vector<NewsrcRange>& ranges);
// The line of one group, with its line feed.
std::string NewsrcLine(const NewsrcEntry& entry);

// Sets a read state to the given read ranges: the read-to mark goes to the
// end of the last range and the numbers between ranges become unread. When
// the gaps would not fit in the unread set, the mark stops before the range
// that does not fit: articles past it count as unread, never the other way.
void ApplyReadRanges(const std::vector<NewsrcRange>& ranges, ReadState& state);

// Every group of `groups` (subscribed or not) as .newsrc text, in its order.
std::string NewsrcText(const GroupList& groups);
