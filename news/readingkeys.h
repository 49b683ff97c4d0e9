// Single-key reading (View > Single-key reading, the "single-key" setting):
// what Space, n and p do in the news window's article list and viewer.
//   Space  pages the viewer down; at the end of the article it opens the
//          next unread article, and when the group has none left the next
//          subscribed group with unread articles (its first unread one).
//          In the article list it opens the selected line when unread, else
//          the next unread one after it.
//   n, p   open the next (previous) unread article of the list.
// With the mode off the keys are what they always were (letters search the
// list as typed).
#pragma once

#include <functional>

// The article list as the user sees it: its lines in order, and whether
// the article of a line is unread.
struct ReadingList {
  int count = 0;
  std::function<bool(int line)> unread;
};

// The next unread line after `from` (step +1) or before it (step -1); `from`
// may be -1 or the count (outside the list). -1 when there is none.
int FindUnreadLine(const ReadingList& list, int from, int step);

struct ReadingStep {
  enum Kind {
    kPage,       // page the viewer down
    kOpen,       // open line `line`
    kNextGroup,  // on to the next group with unread articles
    kNone,       // nothing to go to
  };
  Kind kind = kNone;
  int line = -1;
};

// Space: `viewing` in viewer mode, `atEnd` when the viewer shows the
// article's last line; `selected` the selected line (in viewer mode the
// article on show).
ReadingStep SpaceStep(const ReadingList& list, bool viewing, bool atEnd, int selected);
// n (step +1) and p (step -1) from the selected line.
ReadingStep UnreadStep(const ReadingList& list, int selected, int step);
