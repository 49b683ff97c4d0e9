/*
 * Converts between .newsrc text, sorted runs of read numbers and a group's ReadState, which holds
 * a read-to mark and a set of unread numbers below it. Reading goes through ParseNewsrc to
 * entries, whose runs ApplyReadRanges can put into a state; writing takes the runs from ReadRanges
 * and joins them into one line per group.
 */
#include "news/newsrc.h"

#include <algorithm>
#include <limits>

#include "base/shortstring.h"
#include "news/store.h"

namespace {

constexpr std::int64_t kNumberMax = std::numeric_limits<std::int32_t>::max();

// A whole number 1..2^31-1, nothing else.
bool ReadNumber(std::string_view s, std::int32_t& n) {
  s = TrimLineSpace(s);
  // Ten digits are enough for 2^31-1 and keep the sum below far from overflowing 64 bits; a longer
  // number is refused even if it only has leading zeros.
  if (s.empty() || s.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > kNumberMax) return false;
  n = static_cast<std::int32_t>(v);
  return true;
}

// "1-5,7": false when any piece is not a number or a range in order.
bool ReadRangesText(std::string_view text, std::vector<NewsrcRange>& out) {
  text = TrimLineSpace(text);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (TrimLineSpace(piece).empty()) continue;  // "1-5,,7" and a trailing comma
    const std::size_t dash = piece.find('-');
    std::int32_t first = 0, last = 0;
    if (dash == std::string_view::npos) {
      if (!ReadNumber(piece, first)) return false;
      last = first;
    } else if (!ReadNumber(piece.substr(0, dash), first) || !ReadNumber(piece.substr(dash + 1), last) ||
               last < first) {
      return false;
    }
    out.emplace_back(first, last);
  }
  // The pieces may come in any order or overlap, while the merge compares each run with the last
  // one only: "7,1-5,6" becomes 1-7.
  std::sort(out.begin(), out.end());
  std::vector<NewsrcRange> merged;
  for (const NewsrcRange& r : out) {
    if (!merged.empty() && std::int64_t(r.first) <= std::int64_t(merged.back().second) + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  out = std::move(merged);
  return true;
}

}  // namespace

NewsrcFile ParseNewsrc(std::string_view text) {
  NewsrcFile file;
  int number = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    // Counted before lines are passed over, so that badLines holds the line's place in the text,
    // blank and "options" lines included.
    ++number;
    line = TrimLineSpace(line);
    if (line.empty() || line.rfind("options", 0) == 0) continue;
    const std::size_t mark = line.find_first_of(":!");
    NewsrcEntry entry;
    if (mark == std::string_view::npos || mark == 0 ||
        TrimLineSpace(line.substr(0, mark)).find_first_of(" \t") != std::string_view::npos ||
        !ReadRangesText(line.substr(mark + 1), entry.read)) {
      file.badLines.push_back(number);
      continue;
    }
    entry.name = std::string(TrimLineSpace(line.substr(0, mark)));
    entry.subscribed = line[mark] == ':';
    file.groups.push_back(std::move(entry));
  }
  return file;
}

// The read runs are the gaps between the unread runs, which have to come in rising order. With the
// mark at 10 and 4-5 and 8 unread, the result is 1-3,6-7,9-10. An unread run that reaches past the
// mark leaves next beyond it, so no closing run is added.
std::vector<NewsrcRange> ReadRanges(const ReadState& state) {
  std::vector<NewsrcRange> read;
  std::int64_t next = 1;  // the first number not yet placed
  state.ForEachRun([&](std::int32_t first, std::int32_t last) {
    if (first > state.readTo) return;
    if (first > next) read.emplace_back(static_cast<std::int32_t>(next), first - 1);
    next = std::int64_t(last) + 1;
  });
  if (next <= state.readTo) read.emplace_back(static_cast<std::int32_t>(next), state.readTo);
  return read;
}

std::string RangesText(const std::vector<NewsrcRange>& ranges) {
  std::string text;
  for (const NewsrcRange& r : ranges) {
    if (!text.empty()) text += ',';
    text += std::to_string(r.first);
    if (r.second != r.first) text += '-' + std::to_string(r.second);
  }
  return text;
}

std::string NewsrcLine(const NewsrcEntry& entry) {
  std::string line = entry.name + (entry.subscribed ? ":" : "!");
  const std::string ranges = RangesText(entry.read);
  if (!ranges.empty()) line += ' ' + ranges;
  return line + '\n';
}

// Needs sorted, merged ranges. For 1-3,6-7 the mark goes to 3, 4-5 join the unread set and the
// mark goes to 7. An empty list leaves the mark at 0.
void ApplyReadRanges(const std::vector<NewsrcRange>& ranges, ReadState& state) {
  state.ClearSet();
  state.readTo = 0;
  std::int64_t next = 1;
  for (const NewsrcRange& r : ranges) {
    if (r.first > next) {
      // The gap before this range is unread; it must fit, or the mark
      // stays where it is.
      if (!state.CanPassOver(r.first - 1)) return;
      std::int32_t addedTo = 0;
      const bool whole = state.AddRange(static_cast<std::int32_t>(next), r.first - 1, &addedTo);
      if (!whole) {
        // Only part of the gap was added, so the mark goes no further than that part; the max
        // keeps it from falling back when addedTo is still 0.
        state.readTo = std::max<std::int32_t>(state.readTo, addedTo);
        return;
      }
    }
    // Moved only once the gap is in the unread set, as a number up to the mark that is missing
    // from the set counts as read.
    state.readTo = r.second;
    next = std::int64_t(r.second) + 1;
  }
}

std::string NewsrcText(const GroupList& groups) {
  std::string text;
  for (std::size_t i = 0; i < groups.Count(); ++i) {
    const NewsGroup* g = groups.At(i);
    NewsrcEntry entry{g->name, g->subscribed, {}};
    // A group without a read state still gets its line, with the name and the subscription sign
    // alone.
    if (g->readState) entry.read = ReadRanges(*g->readState);
    text += NewsrcLine(entry);
  }
  return text;
}
