// The chat watcher on a real accessibility bus: a private desktop (Xvfb and a session bus that starts
// the AT-SPI bus launcher on demand), a WebKitGTK chat page in a program named like the Claude desktop
// app, and the real watcher thread reading it over AT-SPI.
#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <regex>

#include <glib.h>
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

  // Watching switched on and the app showing its chat page; `arguments` follow the number of messages.
  void openApp(std::vector<std::string> arguments = {}) {
    ASSERT_TRUE(desktop.ready());
    // Accessibility is off on a fresh desktop: switching watching on asks for it.
    ASSERT_FALSE(Chat::allowed());
    Chat::set(true);
    ASSERT_TRUE(runMainLoopUntil([] { return Chat::allowed(); }, BOUND));
    // Started once accessibility is on, so that its toolkit exposes its tree.
    arguments.insert(arguments.begin(), {QUILLO_TEST_CLAUDE, "40"});
    app = std::make_unique<Process>(arguments);
    ASSERT_TRUE(app->waitFor("loaded\n", BOUND)) << app->all();
  }

  // Watching switched on, the app showing its chat page, the watcher started.
  void startWatching() {
    openApp();
    if (HasFatalFailure()) return;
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

// Switched off, the watcher's loop rests and passes no more; switched on again, it watches as before, and
// the main loop's look at the permission meanwhile finds it known without asking the bus.
TEST_F(ChatWatcherTest, SwitchedOffItRestsAndSwitchedOnItWatchesAgain) {
  openApp();
  if (HasFatalFailure()) return;
  Chat::set(false);
  Chat::start();
  ASSERT_TRUE(runMainLoopUntil([] { return Accessibility::shared().trustKnown() == true; }, BOUND));
  kill(app->id(), SIGUSR1);
  ASSERT_TRUE(app->waitFor("stop on\n", BOUND));
  runMainLoopUntil([] { return false; }, 2.5);
  EXPECT_TRUE(reported.empty()) << "no pass while switched off";
  EXPECT_TRUE(Chat::costs.empty());

  Chat::set(true);
  ASSERT_TRUE(runMainLoopUntil([&] { return !reported.empty(); }, BOUND)) << appLog();
  EXPECT_EQ(reported, std::vector<bool>{true});
  size_t before = Chat::costs.size();
  EXPECT_TRUE(runMainLoopUntil([&] { return Chat::costs.size() >= before + 2; }, BOUND)) << "passes go on";
}

// The app runs `script` in its page.
void runInPage(Process& app, const TempHome& home, const std::string& script) {
  home.write("script.js", script);
  app.skipSeen();
  kill(app.id(), SIGHUP);
  ASSERT_TRUE(app.waitFor("ran\n", BOUND)) << app.all();
  EXPECT_EQ(app.all().find("script failed"), std::string::npos) << app.all();
}

// One pass run here, full or quick; its result taken up on the main loop.
bool pass(bool full) {
  Chat::lastFull = full ? Instant::min() : Clock::now();
  Chat::look();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return Chat::answering;
}

// The levels from the box down to the Stop button as a search that starts afresh finds it (none: no
// Stop button there), every element read anew; nothing of the passes' own is used or changed.
std::optional<size_t> searchedAfresh() {
  int budget = Chat::areaBudget;
  for (const auto& app : Accessibility::shared().applications(Chat::claudeNames, Chat::timeout))
    for (const auto& window : app->children(Chat::windowBudget))
      for (const auto& page : Chat::webAreas(window, budget)) {
        if (!Chat::chatPage(page)) continue;
        Element box = Chat::textField(page);
        for (int up = 0; box && up < Chat::level.value_or(0); ++up)
          box = box->parent();
        if (!box) continue;
        auto path = Chat::search(box);
        return path ? std::optional<size_t>(path->size() - 1) : std::nullopt;
      }
  return std::nullopt;
}

// A quick pass reads first what the pass before led to, and the Stop button may have changed since: the
// pass must find what a search from scratch finds.
TEST_F(ChatWatcherTest, AQuickPassSeesTheStopButtonChangedSinceThePassBefore) {
  openApp({"", (home.root / "script.js").string()});
  if (HasFatalFailure()) return;
  // The Stop button alone in the tool row, two levels below the box (the composer), and nothing else
  // that a change below left.
  const std::string answering =
      "document.getElementById('tools').setAttribute('role', 'toolbar');"
      "document.querySelectorAll('#history > button, #deeper').forEach(e => e.remove());"
      "stop(true);";
  const std::string stopButton = "document.querySelector('[aria-label=\"Stop response\"]')";
  runInPage(*app, home, answering);
  Chat::watch(std::nullopt, true);
  ASSERT_TRUE(runMainLoopUntil([] { return pass(true); }, BOUND)) << appLog();
  ASSERT_TRUE(Chat::level.has_value());

  struct Change {
    const char* what;
    std::string script;
    std::optional<size_t> levels; // from the box down to the Stop button; none: no Stop button there
  };
  const Change changes[] = {
      {"relabelled", stopButton + ".setAttribute('aria-label', 'Send message')", std::nullopt},
      {"moved deeper within the box",
       "const group = document.createElement('div');"
       "group.id = 'deeper';"
       "group.setAttribute('role', 'group');"
       "document.getElementById('tools').appendChild(group);"
       "group.appendChild(" +
           stopButton + ")",
       3},
      {"moved out of the box", "document.getElementById('history').appendChild(" + stopButton + ")",
       std::nullopt},
      {"its row turned into a button", "document.getElementById('tools').setAttribute('role', 'button')",
       std::nullopt},
      {"removed", "stop(false)", std::nullopt},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    runInPage(*app, home, answering);
    ASSERT_TRUE(runMainLoopUntil([] { return searchedAfresh() == 2u; }, BOUND));
    // Two quick passes: the second reads first the way up that the first found.
    ASSERT_TRUE(pass(false));
    ASSERT_TRUE(pass(false));
    ASSERT_EQ(Chat::stops.size(), 1u);
    ASSERT_EQ(Chat::stops[0].second.size(), 3u);

    runInPage(*app, home, change.script);
    std::optional<size_t> seen;
    ASSERT_TRUE(runMainLoopUntil([&] { return (seen = searchedAfresh()) == change.levels; }, BOUND))
        << (seen ? std::to_string(*seen) : "none");
    EXPECT_EQ(pass(false), change.levels.has_value());
    if (change.levels) {
      ASSERT_EQ(Chat::stops.size(), 1u);
      EXPECT_EQ(Chat::stops[0].second.size(), *change.levels + 1);
    } else {
      EXPECT_TRUE(Chat::stops.empty());
    }
  }
}

} // namespace
