/*
 * Checks the busy rules (nesting, main window state, Cancel flag) and the group walk built on
 * them, without real windows. Each fixture test installs a FakeHost, calls the busy functions and
 * then compares the host's fields and its log of calls with what is expected. The busy state and
 * the hooks are shared by the whole program, so the fixture puts the old host back and the tests
 * that replace a hook or the message pump restore it themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/busy.h"
#include "base/hooks.h"
#include "views/groupwalk.h"

namespace {

// Records what the busy rules ask of the windows.
class FakeHost : public BusyWindowHost {
 public:
  void CreateWindow(bool abortable) override {
    ++created;
    up = true;
    // The parameter hides the member of the same name, hence this->.
    this->abortable = abortable;
    log.push_back(abortable ? "create abortable" : "create");
  }
  void SetCaption(std::string_view text) override {
    caption = text;
    log.push_back("caption " + caption);
  }
  // Texts and main window changes are not logged, so an expected log lists only creation, captions
  // and destruction.
  void SetText(std::string_view t) override { text = t; }
  void DestroyWindow() override {
    up = false;
    log.push_back("destroy");
  }
  bool MainWindowEnabled() override { return enabled; }
  void SetMainWindowEnabled(bool e) override { enabled = e; }

  int created = 0;
  bool up = false;
  bool abortable = false;
  bool enabled = true;
  std::string caption, text;
  std::vector<std::string> log;
};

class BusyTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = SetBusyHost(&host); }
  // A test may end with a busy state still open. It is closed while the fake host is still
  // installed, so that the window and the main window state are undone there and not on the host
  // put back afterwards.
  void TearDown() override {
    while (BusyNesting() > 0) EndBusy();
    SetBusyHost(old_);
  }
  FakeHost host;

 private:
  BusyWindowHost* old_ = nullptr;
};

}  // namespace

TEST_F(BusyTest, NestedShowBusyRenamesOneWindowUntilTheOutermostEnd) {
  // The nesting runs 1, 2, 1, 2, 1, 0 through this test; only the last step may destroy the
  // window.
  ShowBusy("Connecting", false);
  EXPECT_FALSE(host.enabled);
  ShowBusy("Sending queued messages", true);  // abortable ignored: window is up
  EndBusy();
  EXPECT_TRUE(host.up) << "an inner EndBusy keeps the window";
  EXPECT_FALSE(host.enabled);
  ShowBusy("Fetching mail", false);
  EndBusy();
  // An inner EndBusy does not bring the earlier caption back: the latest one stays until the
  // window goes.
  EXPECT_EQ(host.caption, "Fetching mail");
  EndBusy();
  EXPECT_FALSE(host.up);
  EXPECT_TRUE(host.enabled);
  EXPECT_EQ(host.created, 1);
  EXPECT_FALSE(host.abortable);
  EXPECT_EQ(host.log, (std::vector<std::string>{"create", "caption Connecting",
                                                "caption Sending queued messages",
                                                "caption Fetching mail", "destroy"}));
  EXPECT_EQ(BusyNesting(), 0);
}

TEST_F(BusyTest, MainWindowGetsBackTheStateItHadAtTheStart) {
  host.enabled = false;  // already disabled by someone else
  ShowBusy("Loading article");
  EndBusy();
  EXPECT_FALSE(host.enabled);

  // A window opened inside a held busy state must not take the disabled
  // state for the one to restore.
  host.enabled = true;
  // From here the nesting runs 1, 2, 1, 2, 1, 0, mixing holds and windows; the enabled state saved
  // at the first step must survive to the last.
  HoldBusy();
  EXPECT_FALSE(host.enabled);
  // The one window counted here is "Loading article" from the first half.
  EXPECT_EQ(host.created, 1) << "HoldBusy shows no window";
  ShowBusy("Scanning group", true);
  EXPECT_EQ(host.created, 2);
  EndBusy();
  HoldBusy();
  EndBusy();
  EndBusy();
  EXPECT_TRUE(host.enabled);
  EXPECT_FALSE(host.up);
}

TEST_F(BusyTest, EndBusyWithoutStartChangesNothing) {
  host.enabled = false;
  EndBusy();
  EXPECT_EQ(BusyNesting(), 0);
  EXPECT_FALSE(host.enabled);
  EXPECT_TRUE(host.log.empty());
  ShowBusy("Posting article");
  EndBusy();
  // One EndBusy too many: if it took the nesting to -1, the next ShowBusy would only reach 0 and
  // the check for 1 below would fail.
  EndBusy();
  EXPECT_EQ(BusyNesting(), 0);
  ShowBusy("Posting article");
  EXPECT_EQ(BusyNesting(), 1);
  EXPECT_TRUE(host.up);
}

TEST_F(BusyTest, CancelFlagLifecycle) {
  // The previous hook is taken out and kept, since TearDown restores only the host.
  auto oldHook = SetCancelRequestedHook(nullptr);
  InstallCancelRequestedHook();
  ShowBusy("Scanning group", true);
  EXPECT_TRUE(host.abortable);
  EXPECT_FALSE(CancelRequested());
  PressBusyCancel();
  EXPECT_TRUE(CancelRequested());
  EXPECT_TRUE(host.up) << "Cancel does not close the window";
  EndBusy();
  EXPECT_TRUE(CancelRequested()) << "kept after the window is gone";
  HoldBusy();
  EXPECT_TRUE(CancelRequested()) << "only a new window clears it";
  EndBusy();
  ShowBusy("Scanning", true);
  EXPECT_FALSE(CancelRequested());
  EndBusy();
  SetCancelRequestedHook(std::move(oldHook));
}

TEST_F(BusyTest, CaptionAndTextOnlyReachAWindowThatIsUp) {
  SetBusyCaption("ignored");
  ShowBusyText("ignored");
  EXPECT_TRUE(host.log.empty());
  // Opened with an empty caption, so the caption checked below can only come from SetBusyCaption.
  ShowBusy("");
  SetBusyCaption("Decoding part 2");
  ShowBusyText("Reading article 12");
  EXPECT_EQ(host.caption, "Decoding part 2");
  EXPECT_EQ(host.text, "Reading article 12");
  EndBusy();
}

// Uses no fixture, because the fixture would install a host. BusyWindowUp must answer from the
// busy state itself when there is no window to ask.
TEST(BusyNoHost, RulesHoldWithoutWindows) {
  BusyWindowHost* old = SetBusyHost(nullptr);
  ShowBusy("Connecting");
  EXPECT_TRUE(BusyWindowUp());
  EndBusy();
  EXPECT_FALSE(BusyWindowUp());
  EXPECT_EQ(BusyNesting(), 0);
  SetBusyHost(old);
}

TEST_F(BusyTest, GroupWalkStopsAtTheFirstEntryWithItemsOrAtTheEnd) {
  struct Case {
    int from, step, count;
    std::vector<int> withItems;
    int reached;
    std::vector<int> visited;
  };
  // The starting entry is not visited: from 0 by 1 in a list of 6 with items at 3 and 4, the walk
  // tries 1, 2 and 3 and stops at 3.
  const Case cases[] = {
      {0, 1, 6, {3, 4}, 3, {1, 2, 3}},
      {4, -1, 6, {1}, 1, {3, 2, 1}},
      {2, 1, 5, {}, 4, {3, 4}},       // the end, no wrap
      {2, -1, 5, {}, 0, {1, 0}},
      {4, 1, 5, {0}, 4, {}},          // already at the last entry
      {0, -1, 5, {4}, 0, {}},         // already at the first
      {-1, 1, 3, {0}, 0, {0}},        // nothing selected: from the top
  };
  for (const Case& c : cases) {
    std::vector<int> visited;
    // The host is shared by all cases, and the check for an empty log below must see only the
    // current one.
    host.log.clear();
    const int reached = WalkGroupList(c.from, c.step, c.count, [&](int at) {
      visited.push_back(at);
      // Checked inside the callback, as the busy window exists only while the walk runs.
      EXPECT_TRUE(host.up && host.abortable && !host.enabled);
      return std::find(c.withItems.begin(), c.withItems.end(), at) != c.withItems.end();
    });
    EXPECT_EQ(reached, c.reached) << c.from << " " << c.step;
    EXPECT_EQ(visited, c.visited) << c.from << " " << c.step;
    EXPECT_EQ(BusyNesting(), 0);
    EXPECT_TRUE(host.enabled);
    if (c.visited.empty())
      EXPECT_TRUE(host.log.empty()) << "no busy window when there is nowhere to go";
    else
      EXPECT_EQ(host.caption, "Scanning");
  }
}

// The Cancel click waits in the window system's queue; a step that never
// waits on the network never dispatches it. The walk must still stop at
// the group it was scanning when the click came.
TEST_F(BusyTest, GroupWalkSeesACancelClickStillInTheQueue) {
  auto oldCancel = SetCancelRequestedHook(nullptr);
  InstallCancelRequestedHook();
  bool clickQueued = false;
  auto oldPump = SetMessagePump([&] {
    // exchange clears the flag as it reads it, so one queued click is delivered once, however
    // often the walk pumps messages.
    if (std::exchange(clickQueued, false)) PressBusyCancel();
  });
  std::vector<int> visited;
  const int reached = WalkGroupList(0, 1, 300, [&](int at) {
    visited.push_back(at);
    // The click arrives while entry 5 is being scanned. The walk must pump and test for Cancel
    // before it goes on to 6; if it missed the click it would run to the last entry, 299.
    if (at == 5) clickQueued = true;
    return false;
  });
  EXPECT_EQ(reached, 5);
  EXPECT_EQ(visited.back(), 5);
  EXPECT_TRUE(host.enabled);
  // The pump refers to the local clickQueued, so it has to be replaced before the test returns.
  SetMessagePump(std::move(oldPump));
  SetCancelRequestedHook(std::move(oldCancel));
}
