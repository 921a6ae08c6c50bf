// The chat watcher on a real accessibility bus: a private desktop (Xvfb and a session bus that starts
// the AT-SPI bus launcher on demand), a WebKitGTK chat page in a program named like the Claude desktop
// app, and the real watcher thread reading it over AT-SPI.
#include <algorithm>
#include <csignal>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "PrivateDesktop.h"
#include "bench/ProcStats.h"
#include "core/Globals.h"
#include "core/State.h"
#include "platform/MainQueue.h"
#include "sessions/Chat.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace {

constexpr double BOUND = 60; // seconds; each step comes within a few seconds even on a loaded machine

std::string appLog() { return TempHome::read(DATA_DIR / "app.log"); }

class ChatWatcherTest : public ::testing::Test {
protected:
  ChatWatcherTest() {
    // The app must expose its accessibility tree, which the private desktop turns off for other tests.
    unsetenv("NO_AT_BRIDGE");
    unsetenv("GTK_A11Y");
    Chat::onAnswering = [this](bool answering) { reported.push_back(answering); };
  }

  // Watching switched on, the app showing its chat page, the watcher started.
  void startWatching() {
    ASSERT_TRUE(desktop.ready());
    // Accessibility is off on a fresh desktop: switching watching on asks for it.
    ASSERT_FALSE(Chat::allowed());
    Chat::set(true);
    ASSERT_TRUE(runMainLoopUntil([] { return Chat::allowed(); }, BOUND));
    // Started once accessibility is on, so that its toolkit exposes its tree.
    app = std::make_unique<Process>(std::vector<std::string>{QUILLO_TEST_CLAUDE, "40"});
    ASSERT_TRUE(app->waitFor("loaded\n", BOUND)) << app->all();
    Chat::start();
  }

  TempHome home;
  PrivateDesktop desktop;
  std::unique_ptr<Process> app;
  std::vector<bool> reported;
};

TEST_F(ChatWatcherTest, ReportsTheDesktopChatAnsweringThenDone) {
  setenv("QUILLO_CHAT_REPORT", "3", 1);
  startWatching();
  if (HasFatalFailure()) return;
  EXPECT_NE(appLog().find("[chat] on; Accessibility allowed ; the Stop button's place not learned yet"),
            std::string::npos)
      << appLog();

  kill(app->id(), SIGUSR1);
  ASSERT_TRUE(app->waitFor("stop on\n", BOUND));
  ASSERT_TRUE(runMainLoopUntil([&] { return !reported.empty(); }, BOUND)) << appLog();
  EXPECT_EQ(reported, std::vector<bool>{true});
  // The first pass that saw the button learned its box: the composer group, two levels above the text
  // area (the engine wraps the area in a section of its own).
  ASSERT_TRUE(runMainLoopUntil([] { return loadState().contains("chatStopLevel"); }, BOUND));
  EXPECT_EQ(loadState()["chatStopLevel"], Json(2));
  EXPECT_TRUE(std::regex_search(
      appLog(),
      std::regex(R"(\[chat\] the Stop button's box is 2 levels above the text field, \d+ elements)")))
      << appLog();

  kill(app->id(), SIGUSR2);
  ASSERT_TRUE(app->waitFor("stop off\n", BOUND));
  ASSERT_TRUE(runMainLoopUntil([&] { return reported.size() == 2; }, BOUND)) << appLog();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  std::string log = appLog();
  EXPECT_NE(log.find("[chat] on\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[chat] Claude chat answering"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[chat\] Claude chat done after \d+ s)"))) << log;

  // Passes go on while the chat is quiet, and their cost is reported.
  ASSERT_TRUE(
      runMainLoopUntil([] { return appLog().find("[chat] looks: avg ") != std::string::npos; }, BOUND));
  EXPECT_TRUE(std::regex_search(
      appLog(),
      std::regex(R"(\[chat\] looks: avg \d+ ms, max \d+ ms; \d+ of \d+ in the Stop button's box only, )"
                 R"(avg \d+\.\d ms)")))
      << appLog();
}

// The app and the processes it started (the web engine's), all sent `signal`.
void signalAll(pid_t app, int signal) {
  kill(app, signal);
  for (pid_t child : ProcStats::descendants(app))
    kill(child, signal);
}

TEST_F(ChatWatcherTest, AnAppThatStopsAnsweringHoldsNoPassUpAndIsReadAgainWhenItGoesOn) {
  startWatching();
  if (HasFatalFailure()) return;
  kill(app->id(), SIGUSR1);
  ASSERT_TRUE(app->waitFor("stop on\n", BOUND));
  ASSERT_TRUE(runMainLoopUntil([&] { return !reported.empty(); }, BOUND)) << appLog();

  // The app hangs: every read of it fails after its time-out, so passes end quickly and keep coming,
  // and what cannot be read counts as no Stop button.
  signalAll(app->id(), SIGSTOP);
  size_t before = Chat::costs.size();
  bool passesWent = runMainLoopUntil([&] { return Chat::costs.size() >= before + 3; }, BOUND);
  std::vector<std::pair<double, bool>> hung(Chat::costs.begin() + static_cast<long>(before),
                                            Chat::costs.end());
  signalAll(app->id(), SIGCONT);
  ASSERT_TRUE(passesWent) << appLog();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  // A read without its time-out would wait for the bus's own (25 s); a pass while hung makes a few.
  double longest = 0;
  for (auto [milliseconds, full] : hung)
    longest = std::max(longest, milliseconds);
  EXPECT_LT(longest, 10'000);

  // Going on, the app is read again: the Stop button still shows.
  ASSERT_TRUE(runMainLoopUntil([&] { return reported.size() == 3; }, BOUND)) << appLog();
  EXPECT_EQ(reported, (std::vector<bool>{true, false, true}));
}

} // namespace
