#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "app/startup.h"

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    GroupFileReadPath.clear();
    auto& h = life.hooks;
    h.showActiveChildMaximised = [this](bool news) { Log(news ? "max news" : "max mail"); };
    h.showAbout = [this] { Log("about"); };
    h.setupDialog = [this] { Log("setup"); };
    h.connectNews = [this] { Log("connect"); };
    h.newsCommand = [this](int c) { Log("news " + std::to_string(c)); };
    h.focusActiveList = [this](bool news) { Log(news ? "focus groups" : "focus folders"); };
    h.showBusy = [this](std::string_view t) { Log("busy " + std::string(t)); };
    h.endBusy = [this] { Log("end busy"); };
    h.networkStart = [this] { Log("net start"); ++netCount; };
    h.networkStop = [this] { Log("net stop"); --netCount; };
    h.mailCommand = [this](int c) { Log("mail " + std::to_string(c)); };
    h.setViewChecks = [this] { Log("checks"); };
    h.childrenMayClose = [this] {
      Log("may close");
      return childrenAgree;
    };
    h.newsConnected = [this] { return connected; };
    h.newsQuit = [this] { Log("quit"); };
    h.saveSetup = [this] { Log("save"); };
    h.networkStartCount = [this] { return netCount; };
    h.networkStopAll = [this] { Log("net stop all"); netCount = 0; };
    h.releaseHelp = [this] { Log("help quit"); };
  }
  void Log(const std::string& s) { calls.push_back(s); }

  Lifecycle life;
  std::vector<std::string> calls;
  bool childrenAgree = true;
  bool connected = false;
  int netCount = 0;
};

using Calls = std::vector<std::string>;

TEST_F(StartupTest, FirstRunOrder) {
  life.StartupContinuation();
  EXPECT_EQ(calls, (Calls{"max news", "about", "setup", "connect", "news 405", "focus groups",
                          "checks"}));
  calls.clear();
  life.StartupContinuation();
  EXPECT_TRUE(calls.empty()) << "the continuation runs once";
}

TEST_F(StartupTest, LaterRunMailActiveAndFetchAtStart) {
  GroupFileReadPath = "/x/NEWS.INI";
  Settings.newsActive = 0;
  Settings.newsStart = 0;
  Settings.fetchStart = 1;
  ProtectMode = true;
  life.StartupContinuation();
  EXPECT_EQ(calls, (Calls{"max mail", "about", "focus folders", "busy Connecting", "net start",
                          "mail 109", "mail 105", "net stop", "end busy", "checks"}));
}

TEST_F(StartupTest, ProtectModeStillOpensFirstRunSetup) {
  ProtectMode = true;
  Settings.newsStart = 0;
  life.StartupContinuation();
  EXPECT_EQ(calls, (Calls{"max news", "about", "setup", "news 405", "focus groups", "checks"}));
}

TEST_F(StartupTest, RefusedCloseThenWholeShutdownOnce) {
  childrenAgree = false;
  connected = true;
  netCount = 2;
  EXPECT_FALSE(life.CloseQuery());
  EXPECT_EQ(calls, (Calls{"may close"}));
  EXPECT_FALSE(life.ShutdownDone());

  calls.clear();
  childrenAgree = true;
  EXPECT_TRUE(life.CloseQuery());
  EXPECT_EQ(calls, (Calls{"may close", "mail 109", "busy Disconnecting", "quit", "end busy", "save",
                          "net stop all", "help quit"}));
  EXPECT_TRUE(life.ShutdownDone());

  calls.clear();
  EXPECT_TRUE(life.CloseQuery());
  EXPECT_EQ(calls, (Calls{"may close", "help quit"})) << "a second query shuts down nothing";
}

TEST_F(StartupTest, EveryExitSendsQueuedMailBeforeSaving) {
  EXPECT_TRUE(life.CloseQuery());
  EXPECT_EQ(calls, (Calls{"may close", "mail 109", "save", "help quit"}))
      << "not connected and the network stopped: no quit, no stop";
}

}  // namespace

namespace {

// The waits of the shutdown keep dispatching window messages, so a second
// close request (the close button pressed again while "Disconnecting" shows)
// can arrive while the first one is still running its steps.
TEST_F(StartupTest, CloseAskedAgainDuringTheShutdownWaitsItsTurn) {
  connected = true;
  bool innerAnswer = true;
  life.hooks.newsQuit = [this, &innerAnswer] {
    Log("quit");
    innerAnswer = life.CloseQuery();
  };
  EXPECT_TRUE(life.CloseQuery());
  EXPECT_FALSE(innerAnswer) << "the window must not close under the running shutdown";
  EXPECT_EQ(calls, (Calls{"may close", "mail 109", "busy Disconnecting", "quit", "end busy", "save",
                          "help quit"}));
  EXPECT_TRUE(life.ShutdownDone());
}

}  // namespace
