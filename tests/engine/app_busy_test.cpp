#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/busy.h"
#include "base/hooks.h"

namespace {

// Records what the busy rules ask of the windows.
class FakeHost : public BusyWindowHost {
 public:
  void CreateWindow(bool abortable) override {
    ++created;
    up = true;
    this->abortable = abortable;
    log.push_back(abortable ? "create abortable" : "create");
  }
  void SetCaption(std::string_view text) override {
    caption = text;
    log.push_back("caption " + caption);
  }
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
  ShowBusy("Connecting", false);
  EXPECT_FALSE(host.enabled);
  ShowBusy("Sending queued messages", true);  // abortable ignored: window is up
  EndBusy();
  EXPECT_TRUE(host.up) << "an inner EndBusy keeps the window";
  EXPECT_FALSE(host.enabled);
  ShowBusy("Fetching mail", false);
  EndBusy();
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
  HoldBusy();
  EXPECT_FALSE(host.enabled);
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
  EndBusy();
  EXPECT_EQ(BusyNesting(), 0);
  ShowBusy("Posting article");
  EXPECT_EQ(BusyNesting(), 1);
  EXPECT_TRUE(host.up);
}

TEST_F(BusyTest, CancelFlagLifecycle) {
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
  ShowBusy("");
  SetBusyCaption("Decoding part 2");
  ShowBusyText("Reading article 12");
  EXPECT_EQ(host.caption, "Decoding part 2");
  EXPECT_EQ(host.text, "Reading article 12");
  EndBusy();
}

TEST(BusyNoHost, RulesHoldWithoutWindows) {
  BusyWindowHost* old = SetBusyHost(nullptr);
  ShowBusy("Connecting");
  EXPECT_TRUE(BusyWindowUp());
  EndBusy();
  EXPECT_FALSE(BusyWindowUp());
  EXPECT_EQ(BusyNesting(), 0);
  SetBusyHost(old);
}
