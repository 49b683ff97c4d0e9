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

class NntpSession;

// The line of the next unread article after `from` (step +1) or before it
// (step -1) in the current article list; `from` may be -1 or the count
// (outside the list). -1 when there is none.
int FindUnreadSummary(NntpSession& session, int from, int step);

struct ReadingStep {
  enum Kind {
    kPage,       // page the viewer down
    kOpen,       // open line `index`
    kNextGroup,  // on to the next group with unread articles
    kNone,       // nothing to go to
  };
  Kind kind = kNone;
  int index = -1;
};

// Space: `viewing` in viewer mode, `atEnd` when the viewer shows the
// article's last line; `selected` the selected line in list mode.
ReadingStep SpaceStep(NntpSession& session, bool viewing, bool atEnd, int selected);
// n (step +1) and p (step -1) from the current article (in list mode the
// selected line).
ReadingStep UnreadStep(NntpSession& session, int current, int step);
