/*
 * Records what each bracketed change of read marks did to its groups and takes the latest one
 * back. Before keeps a group's read runs, the outermost End stores how they differ from the runs
 * found then, and Undo applies those differences to the present runs. End reads the groups through
 * plain pointers, so they must stay in place until then.
 */
#include "news/markundo.h"

#include <algorithm>

#include "news/store.h"

namespace {

// Appends [first, last] to sorted runs, joining it to the last run when
// they touch.
void Append(NumberRuns& out, std::int64_t first, std::int64_t last) {
  if (first > last) return;
  // Only the last run is looked at, so runs must arrive in order. The sum is 64-bit because a run
  // may end at 2^31-1.
  if (!out.empty() && first <= std::int64_t{out.back().second} + 1) {
    out.back().second = static_cast<std::int32_t>(std::max<std::int64_t>(out.back().second, last));
    return;
  }
  out.emplace_back(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last));
}

NumberRuns RunsOf(NewsGroup& group) {
  if (!group.readState) return {};
  return ReadRanges(*group.readState);
}

}  // namespace

NumberRuns RunsMinus(const NumberRuns& a, const NumberRuns& b) {
  NumberRuns out;
  std::size_t j = 0;
  for (const NewsrcRange& r : a) {
    std::int64_t from = r.first;
    while (j < b.size() && b[j].second < from) ++j;
    // j stays put here, as one run of b can reach into the next run of a. With a = 1-10 and b =
    // 3-4,8-12 the result is 1-2,5-7; from is then 13 and the last Append adds nothing.
    for (std::size_t k = j; k < b.size() && b[k].first <= r.second; ++k) {
      Append(out, from, std::int64_t{b[k].first} - 1);
      from = std::max<std::int64_t>(from, std::int64_t{b[k].second} + 1);
    }
    Append(out, from, r.second);
  }
  return out;
}

NumberRuns RunsUnion(const NumberRuns& a, const NumberRuns& b) {
  NumberRuns all;
  all.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
  NumberRuns out;
  for (const NewsrcRange& r : all) Append(out, r.first, r.second);
  return out;
}

void MarkUndo::Begin() { ++nesting_; }

void MarkUndo::Before(NewsGroup& group) {
  if (nesting_ == 0) return;
  for (const Change& c : open_)
    if (c.open == &group) return;  // its state before the step is known
  Change change;
  change.group = group.name;
  change.open = &group;
  change.before = RunsOf(group);
  open_.push_back(std::move(change));
}

void MarkUndo::End() {
  if (nesting_ == 0 || --nesting_ > 0) return;
  StepChanges step;
  for (Change& c : open_) {
    const NumberRuns after = RunsOf(*c.open);
    c.madeRead = RunsMinus(after, c.before);
    c.madeUnread = RunsMinus(c.before, after);
    c.open = nullptr;
    c.before.clear();
    if (!c.madeRead.empty() || !c.madeUnread.empty()) step.push_back(std::move(c));
  }
  open_.clear();
  if (step.empty()) return;
  steps_.push_back(std::move(step));
  if (steps_.size() > kDepth) steps_.erase(steps_.begin());
}

std::vector<NewsGroup*> MarkUndo::Undo(const GroupList& groups) {
  std::vector<NewsGroup*> changed;
  if (steps_.empty() || nesting_ > 0) return changed;
  const StepChanges step = std::move(steps_.back());
  steps_.pop_back();
  for (const Change& c : step) {
    NewsGroup* group = groups.Find(c.group);
    if (!group) continue;
    const NumberRuns now = RunsOf(*group);
    // If the step made 5-7 read and 1-7,9 is read now, this gives 1-4,9: the later 9 stays.
    const NumberRuns wanted = RunsUnion(RunsMinus(now, c.madeRead), c.madeUnread);
    if (wanted == now) continue;
    ReadState& state = group->State();
    // Taken before ApplyReadRanges moves the mark to the end of the last run: undoing 9-10 of 1-10
    // drops it from 10 to 8.
    const std::int32_t readTo = state.readTo;
    ApplyReadRanges(wanted, state);
    // The numbers up to the old read-to mark stay recorded one by one (the
    // scan listed them as such); those made unread again join the set.
    if (state.readTo < readTo && state.CanPassOver(readTo)) {
      std::int32_t addedTo = readTo;
      state.AddRange(state.readTo + 1, readTo, &addedTo);
      state.readTo = addedTo;
    }
    changed.push_back(group);
  }
  return changed;
}
