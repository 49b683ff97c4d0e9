// The undo of read marks (Ctrl+Z, "Undo mark"): each change of read marks
// the user makes (opening an article, Toggle, Skip, Read all, marking a
// thread read) is one step, kept as the article numbers it made read and
// those it made unread in every group it touched, its cross-posted copies
// included. Undoing a step puts exactly those articles back as they were;
// what changed in the groups since (other marks, expired articles) stays.
// The steps are the session's own: they are not stored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "news/newsrc.h"

class GroupList;
struct NewsGroup;

// Sets of article numbers as sorted, merged runs (NewsrcRange).
using NumberRuns = std::vector<NewsrcRange>;
NumberRuns RunsMinus(const NumberRuns& a, const NumberRuns& b);
NumberRuns RunsUnion(const NumberRuns& a, const NumberRuns& b);

class MarkUndo {
 public:
  // The oldest steps are dropped past this many.
  static constexpr std::size_t kDepth = 100;

  // Changes made while a Step lives are one step; a Step made inside
  // another joins the outer one.
  class Step {
   public:
    explicit Step(MarkUndo& undo) : undo_(undo) { undo_.Begin(); }
    ~Step() { undo_.End(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    MarkUndo& undo_;
  };

  void Begin();
  // Called before the marks of `group` change; outside a step it does
  // nothing (the change is not undoable).
  void Before(NewsGroup& group);
  // Ends the step: the groups whose marks did change make an undo step.
  void End();

  bool Empty() const { return steps_.empty(); }
  std::size_t Depth() const { return steps_.size(); }
  // Undoes the last step in `groups` (looked up by name; a group gone
  // since is passed over). Returns the groups changed.
  std::vector<NewsGroup*> Undo(const GroupList& groups);
  void Clear() { steps_.clear(); }

 private:
  struct Change {
    std::string group;
    NewsGroup* open = nullptr;  // while the step is open
    NumberRuns before;          // while the step is open
    NumberRuns madeRead, madeUnread;
  };
  using StepChanges = std::vector<Change>;
  int nesting_ = 0;
  StepChanges open_;
  std::vector<StepChanges> steps_;
};
