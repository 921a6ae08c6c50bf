// The tracker's roots, scans, tick and rescan, driven by direct calls on a clock that starts at the real
// time (the logs' modification dates are real) and moves only when told.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/Globals.h"
#include "platform/MainQueue.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"
#include "support/HostileFiles.h"
#include "support/Patience.h"
#include "support/SignalsProbe.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

const std::string PROMPT = R"({"type":"user","cwd":"/w/app","entrypoint":"cli","message":{"content":"go"}})";
const std::string TOOL = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";
const std::string RESULT = R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})";
const std::string CODEX_START = R"({"type":"event_msg","payload":{"type":"task_started"}})";

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

class WatchingTest : public ::testing::Test {
protected:
  TempHome home;
  FakeClock clock{std::chrono::system_clock::now()};
  Signals signals;
  SignalsProbe probe{signals};
  std::vector<Signals::Message> messages;

  WatchingTest() {
    signals.onSignal = [this](const Signals::Message& m) { messages.push_back(m); };
  }

  fs::path base() const { return home.home(); }
  std::string root(const std::string& source) const {
    const Agent* agent = AgentTable::find(source);
    return agent ? (base() / agent->root).string() : std::string();
  }
  // A log below the home base, with its lines.
  std::string log(const std::string& relative, const std::string& lines) const {
    return home.write(base() / relative, lines).string();
  }
  // Sets the file's modification date `hours` before the (fake) now.
  void age(const std::string& path, double hours) const {
    double when = Clock::seconds(clock.now()) - hours * 3600;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string appLog() const { return TempHome::read(DATA_DIR / "app.log"); }
  bool read(const std::string& path) const { return probe.offsets.contains(path); }
  bool finishRescan() {
    return runMainLoopUntil([this] { return !probe.rescanning; }, PATIENCE);
  }
  std::string lastState() const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if ((*it)["kind"] == "ai") return (*it)["state"];
    return "";
  }
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

} // namespace

TEST_F(WatchingTest, StartWatchesWhatExistsAndLogsEachMissingRootOnce) {
  fs::create_directories(root("codex"));
  signals.start();
  EXPECT_EQ(probe.timers.size(), 3u);

  std::string lines = appLog();
  EXPECT_EQ(count(lines, "watching "), 1u) << lines;
  EXPECT_EQ(count(lines, "watching codex: " + root("codex") + "\n"), 1u) << lines;
  for (const char* source : {"claude", "copilot", "grok"}) {
    EXPECT_EQ(count(lines, std::string("(") + source + ": " + root(source) + " not found)\n"), 1u) << lines;
  }
  EXPECT_EQ(Signals::found(), std::set<std::string>{"codex"});
  EXPECT_EQ(probe.rootOf, (std::map<std::string, std::string>{{"codex", root("codex")}}));
  EXPECT_EQ(probe.missing.size(), 3u);

  // Nothing appeared: the retry logs nothing more.
  signals.retryMissing();
  EXPECT_EQ(appLog(), lines);

  // A root made while running is watched, scanned and logged; the others stay missing, silently.
  auto grok = log(".grok/sessions/%2Fw%2Fg/s1/updates.jsonl",
                  R"({"timestamp":1767225600,"params":{"update":{"sessionUpdate":"tool_call"}}})"
                  "\n");
  signals.retryMissing();
  EXPECT_EQ(count(appLog(), "watching grok: " + root("grok") + "\n"), 1u);
  EXPECT_EQ(count(appLog(), " not found)"), 3u);
  EXPECT_TRUE(read(grok));
  ASSERT_EQ(probe.missing.size(), 2u);
  EXPECT_EQ(probe.missing[0].source, "claude");
  EXPECT_EQ(probe.missing[1].source, "copilot");
  EXPECT_EQ(Signals::found(), (std::set<std::string>{"codex", "grok"}));
}

TEST_F(WatchingTest, TheRetryTimerPicksUpARootMadeLater) {
  Signals::retrySeconds = 0.1;
  signals.start();
  Signals::retrySeconds = 30;
  auto path = log(".claude/projects/-w-app/a.jsonl", PROMPT + "\n" + TOOL + "\n");
  EXPECT_TRUE(runMainLoopUntil([&] { return read(path); }, PATIENCE));
  EXPECT_EQ(lastState(), "tool");
  EXPECT_EQ(count(appLog(), "watching claude: "), 1u);
}

TEST_F(WatchingTest, ARootDeletedAndMadeAgainIsWatchedAgain) {
  fs::create_directories(root("claude"));
  signals.start();
  ASSERT_EQ(probe.roots.size(), 1u);
  fs::remove_all(root("claude"));
  ASSERT_TRUE(runMainLoopUntil([&] { return probe.roots[0]->events->watches() == 0; }, PATIENCE));

  signals.rewatch(); // still gone: nothing to watch
  EXPECT_EQ(probe.roots[0]->events->watches(), 0u);
  fs::create_directories(root("claude") + "/-w-app");
  signals.rewatch();
  EXPECT_GT(probe.roots[0]->events->watches(), 0u);
  EXPECT_EQ(probe.rootOf.at("claude"), root("claude"));
  EXPECT_EQ(count(appLog(), "watching claude: "), 1u);

  auto path = log(".claude/projects/-w-app/a.jsonl", PROMPT + "\n");
  EXPECT_TRUE(runMainLoopUntil([&] { return read(path); }, PATIENCE)) << "its file events arrive again";
}

TEST_F(WatchingTest, ScansReadRecentLogsByEachAgentsRule) {
  struct Case {
    const char* path;
    double hoursOld;
    bool read;
  };
  const Case cases[] = {
      {".claude/projects/-w-app/a.jsonl", 0, true},
      {".claude/projects/-w-app/deeper/still/b.jsonl", 0, true}, // the scan at start knows no depth
      {".claude/projects/-w-app/old.jsonl", 12.01, false},
      {".claude/projects/-w-app/11.jsonl", 11.9, true},
      {".claude/projects/-w-app/notes.txt", 0, false},
      {".codex/sessions/2026/12/16/rollout-old.jsonl", 13, false},
      {".codex/sessions/2026/12/16/rollout-new.jsonl", 0, true},
      {".copilot/session-state/s1/events.jsonl", 0, true},
      {".copilot/session-state/s1/events.jsonl.bak", 0, false},
      {".grok/sessions/%2Fw/s2/updates.jsonl", 0, true},
      {".grok/sessions/%2Fw/s2/updates.jsonl.old", 0, false},
      {".claude/projects/.hidden/c.jsonl", 0, true},
  };
  for (const auto& c : cases) age(log(c.path, PROMPT + "\n"), c.hoursOld);
  signals.start();
  for (const auto& c : cases) EXPECT_EQ(read((base() / c.path).string()), c.read) << c.path;

  // The old Codex log is read once it grows: the file event reports it.
  auto old = (base() / cases[5].path).string();
  append(old, CODEX_START + "\n");
  EXPECT_TRUE(runMainLoopUntil([&] { return read(old); }, PATIENCE));
  EXPECT_TRUE(probe.sessions.contains(old));
}

TEST_F(WatchingTest, ScansPassOverWhatIsNamedLikeALogButIsNoRegularFile) {
  // The scan hands each log's attributes from its walk to the read: what is no regular file is passed
  // over at once, as a read that asks the open file itself passes it over.
  auto good = log(".claude/projects/-w-app/good.jsonl", PROMPT + "\n");
  std::vector<std::string> others;
  for (const auto& kind : hostileFiles()) {
    auto path = base() / ".claude/projects/-w-app" / (std::string(kind.what) + ".jsonl");
    kind.make(path);
    others.push_back(path.string());
  }
  signals.start();
  EXPECT_TRUE(read(good));
  for (const auto& other : others) {
    EXPECT_FALSE(probe.sessions.contains(other)) << other;
    EXPECT_FALSE(probe.offsets.contains(other)) << other;
  }
}

TEST_F(WatchingTest, RescanLooksAsDeepAsEachAgentKeepsItsLogs) {
  struct Case {
    const char* path;
    bool read;
  };
  const Case cases[] = {
      {".claude/projects/-w-app/a.jsonl", true},
      {".claude/projects/-w-app/sub/b.jsonl", false}, // below the level of Claude's logs
      {".claude/projects/top.jsonl", true},
      {".codex/sessions/2026/12/16/rollout-a.jsonl", true},
      {".codex/sessions/2026/12/16/extra/rollout-b.jsonl", false},
      {".copilot/session-state/s1/events.jsonl", true},
      {".copilot/session-state/s1/deeper/events.jsonl", false},
      {".grok/sessions/%2Fw/s2/updates.jsonl", true},
      {".grok/sessions/%2Fw/s2/x/updates.jsonl", false},
  };
  for (const auto& c : cases) log(c.path, PROMPT + "\n");
  // Roots known without a scan, so only the rescan reads.
  for (const auto& agent : AgentTable::all()) probe.rootOf[agent.id] = root(agent.id);
  signals.rescan();
  EXPECT_TRUE(probe.rescanning);
  ASSERT_TRUE(finishRescan());
  for (const auto& c : cases) EXPECT_EQ(read((base() / c.path).string()), c.read) << c.path;
}

TEST_F(WatchingTest, LogsReadTogetherAreAggregatedOnce) {
  std::vector<std::string> logs;
  for (const char* name : {"a", "b", "c"})
    logs.push_back(log(std::string(".claude/projects/-w-app/") + name + ".jsonl", PROMPT + "\n" + TOOL + "\n"));
  // Each message as its kind and busy count.
  auto sent = [&] {
    std::vector<std::string> out;
    for (const auto& m : messages)
      out.push_back(m["kind"].get<std::string>() + (m.contains("busy") ? std::to_string(m["busy"].get<int>()) : ""));
    return out;
  };
  // The scan at start: one aggregation for all three logs.
  signals.start();
  EXPECT_EQ(sent(), (std::vector<std::string>{"ai3", "waiting"}));
  EXPECT_EQ(messages.front()["state"], "tool");

  // A tick that polls all three: the tick's own aggregation, once.
  messages.clear();
  for (const auto& path : logs) append(path, RESULT + "\n");
  signals.tick();
  EXPECT_EQ(sent(), (std::vector<std::string>{"ai3"}));
  EXPECT_EQ(messages.front()["state"], "thinking");

  // Read one by one outside a batch, each read aggregates.
  messages.clear();
  for (const auto& path : logs) append(path, R"({"type":"system","subtype":"stop_hook_summary"})" "\n");
  for (const auto& path : logs) signals.consume("claude", path);
  EXPECT_EQ(sent(), (std::vector<std::string>{"ai2", "waiting", "ai1", "waiting", "ai0", "waiting"}));
}

TEST_F(WatchingTest, RescanSkipsTrackedHelperAndSwitchedOffLogsAndReadsOnlyGrowth) {
  auto tracked = log(".claude/projects/-w-app/tracked.jsonl", PROMPT + "\n");
  auto helper = log(".claude/projects/-w-app/helper.jsonl", PROMPT + "\n");
  auto grown = log(".claude/projects/-w-app/grown.jsonl", PROMPT + "\n");
  auto codex = log(".codex/sessions/2026/12/16/rollout-c.jsonl", CODEX_START + "\n");
  probe.rootOf = {{"claude", root("claude")}, {"codex", root("codex")}};
  signals.consume("claude", tracked);
  signals.consume("claude", grown);
  probe.tracked.erase(grown); // grew long ago as far as polling knows
  probe.helpers.insert(helper);
  signals.setAgentsOff({"codex"});
  append(tracked, TOOL + "\n");
  append(grown, TOOL + "\n");
  auto trackedOffset = probe.offsets[tracked];

  signals.rescan();
  ASSERT_TRUE(finishRescan());
  EXPECT_EQ(probe.offsets[tracked], trackedOffset) << "the tick polls tracked logs, not the rescan";
  EXPECT_FALSE(read(helper));
  EXPECT_FALSE(read(codex));
  EXPECT_EQ(probe.offsets[grown], fs::file_size(grown));
  EXPECT_EQ(probe.sessions[grown].state, "tool");
}

TEST_F(WatchingTest, EveryFifthTickRescansButNeverTwiceAtOnce) {
  probe.rootOf = {{"claude", root("claude")}};
  fs::create_directories(root("claude"));
  for (int i = 1; i <= 4; ++i) signals.tick();
  EXPECT_FALSE(probe.rescanning);
  signals.tick();
  EXPECT_EQ(probe.ticks, 5);
  EXPECT_TRUE(probe.rescanning);
  for (int i = 6; i <= 10; ++i) signals.tick(); // tick 10 finds the first rescan still under way
  EXPECT_TRUE(probe.rescanning);
  ASSERT_TRUE(finishRescan());
  runMainLoopUntil([] { return false; }, 0.2); // a second rescan would hand its result back here
  EXPECT_FALSE(probe.rescanning);
  for (int i = 11; i <= 15; ++i) signals.tick();
  EXPECT_TRUE(probe.rescanning);
  ASSERT_TRUE(finishRescan());

  // Without a watched root (or with all of them switched off) there is nothing to rescan.
  signals.setAgentsOff({"claude"});
  for (int i = 16; i <= 20; ++i) signals.tick();
  EXPECT_FALSE(probe.rescanning);
}

TEST_F(WatchingTest, TickPollsGrownLogsAndDropsThemAfter12QuietHours) {
  auto path = log(".claude/projects/-w-app/a.jsonl", PROMPT + "\n");
  signals.consume("claude", path);
  ASSERT_TRUE(probe.tracked.contains(path));

  append(path, TOOL + "\n");
  signals.tick();
  EXPECT_EQ(probe.sessions[path].state, "tool");
  EXPECT_EQ(lastState(), "tool");

  // Twelve hours and one second without growth: no longer polled.
  clock.advance(43201);
  signals.tick();
  EXPECT_FALSE(probe.tracked.contains(path));
  auto offset = probe.offsets[path];
  append(path, RESULT + "\n");
  signals.tick();
  EXPECT_EQ(probe.offsets[path], offset);

  // The rescan reads it again once it has grown within 12 hours.
  age(path, 0);
  probe.rootOf = {{"claude", root("claude")}};
  signals.rescan();
  ASSERT_TRUE(finishRescan());
  EXPECT_EQ(probe.offsets[path], fs::file_size(path));
  EXPECT_TRUE(probe.tracked.contains(path));
}

TEST_F(WatchingTest, TickSetsCodexTitlesFromTheIndex) {
  const std::string id = "019cdda0-951e-7e93-a19a-baaa53e9702c";
  auto path = log(".codex/sessions/2026/12/16/rollout-2026-12-16T10-00-00-" + id + ".jsonl", CODEX_START + "\n");
  signals.consume("codex", path);
  ASSERT_TRUE(probe.sessions.contains(path));
  EXPECT_FALSE(probe.titles.contains(path));
  log(".codex/session_index.jsonl", R"({"id":")" + id + R"(","thread_name":"Named later"})" "\n");
  signals.tick();
  ASSERT_TRUE(probe.titles.contains(path));
  EXPECT_EQ(probe.titles[path], (Signals::Title{"Named later", true}));
}

TEST_F(WatchingTest, SwitchingAnAgentOffForgetsItsLogsAndOnRereadsThem) {
  auto claude = log(".claude/projects/-w-app/a.jsonl", PROMPT + "\n" + TOOL + "\n");
  auto codex = log(".codex/sessions/2026/12/16/rollout-c.jsonl",
                   R"({"type":"session_meta","payload":{"cwd":"/w/cx"}})"
                   "\n" +
                       CODEX_START + "\n" + R"({"type":"response_item","payload":{"type":"function_call"}})" + "\n");
  signals.start();
  ASSERT_TRUE(read(codex));
  probe.titles[codex] = {"A title", false};
  EXPECT_EQ(lastState(), "tool");

  signals.setAgentsOff({"codex"});
  signals.agentsChanged();
  EXPECT_FALSE(probe.sessions.contains(codex));
  EXPECT_FALSE(probe.offsets.contains(codex));
  EXPECT_FALSE(probe.meta.contains(codex));
  EXPECT_FALSE(probe.tracked.contains(codex));
  EXPECT_FALSE(probe.titles.contains(codex));
  EXPECT_TRUE(probe.fileSource.contains(codex));
  EXPECT_TRUE(probe.sessions.contains(claude));
  Signals::Message ai;
  for (auto& m : messages)
    if (m["kind"] == "ai") ai = m;
  EXPECT_EQ(ai["busy"], 1) << "only Claude's session is busy now";

  // A switched-off agent's events and scans read nothing.
  append(codex, CODEX_START + "\n");
  signals.consume("codex", codex);
  signals.scan("codex");
  EXPECT_FALSE(read(codex));

  signals.setAgentsOff({});
  signals.agentsChanged();
  ASSERT_TRUE(read(codex));
  EXPECT_EQ(probe.offsets[codex], fs::file_size(codex));
  EXPECT_EQ(probe.meta[codex].cwd, "/w/cx");
  EXPECT_EQ(probe.sessions[codex].state, "thinking");
}

TEST_F(WatchingTest, RootsThatAreFilesLoopsOrBlockedFoldersAreHarmless) {
  // A file where the Claude root must be; a symbolic link loop as the Codex root; loops and a file in
  // place of a session folder below the Copilot root; Grok's root a link to an ancestor.
  home.write(base() / ".claude/projects", "not a folder");
  fs::create_directories(base() / ".codex");
  fs::create_symlink(base() / ".codex/sessions", base() / ".codex/sessions");
  auto good = log(".copilot/session-state/s1/events.jsonl", R"({"type":"user.message","data":{"content":"hi"}})" "\n");
  fs::create_symlink("..", base() / ".copilot/session-state/s1/up");
  fs::create_symlink(base() / ".copilot/session-state", base() / ".copilot/session-state/loop");
  home.write(base() / ".copilot/session-state/s2", "a file where a session folder goes");
  fs::create_directories(base() / ".grok");
  fs::create_symlink(base(), base() / ".grok/sessions");

  signals.start();
  EXPECT_EQ(count(appLog(), "watching claude: "), 1u);
  EXPECT_EQ(count(appLog(), "(codex: " + root("codex") + " not found)"), 1u);
  EXPECT_TRUE(read(good));
  signals.retryMissing();
  for (int i = 0; i < 5; ++i) signals.tick();
  ASSERT_TRUE(finishRescan());
  EXPECT_TRUE(read(good));
  EXPECT_EQ(probe.sessions.size(), 1u);
  EXPECT_EQ(count(appLog(), " not found)"), 1u) << "only the looping Codex root is missing, logged once";
}

TEST_F(WatchingTest, LogsTruncatedOrDeletedWhileTrackedAreHarmless) {
  auto path = log(".claude/projects/-w-app/a.jsonl", PROMPT + "\n" + TOOL + "\n");
  signals.start();
  ASSERT_GT(probe.offsets[path], 0u);

  // Cut to nothing: the file event moves the offset back, and what is written next is read from there.
  fs::resize_file(path, 0);
  EXPECT_TRUE(runMainLoopUntil([&] { return probe.offsets[path] == 0; }, PATIENCE));
  append(path, RESULT + "\n");
  EXPECT_TRUE(runMainLoopUntil([&] { return probe.sessions[path].state == "thinking"; }, PATIENCE));

  fs::remove(path);
  runMainLoopUntil([] { return false; }, 0.3);
  for (int i = 0; i < 5; ++i) signals.tick();
  EXPECT_TRUE(probe.tracked.contains(path)) << "polled until it expires";
  ASSERT_TRUE(finishRescan());
}

TEST(Watching, ATrackerGoneBeforeItsRescanEndsIsLeftAlone) {
  TempHome home;
  fs::create_directories(home.home() / ".claude/projects/p");
  for (int i = 0; i < 50; ++i) home.write(home.home() / ".claude/projects/p" / (std::to_string(i) + ".jsonl"), "{}\n");
  auto signals = std::make_unique<Signals>();
  signals->start();
  signals->rescan();
  signals.reset();
  runMainLoopUntil([] { return false; }, 0.3);
}

TEST(Watching, TheUserActivityTimerReportsTheUserAtTheKeyboard) {
  TempHome home;
  Signals signals;
  std::vector<Signals::Message> messages;
  signals.onSignal = [&](const Signals::Message& m) { messages.push_back(m); };
  double idle = 0.2;
  signals.idleSeconds = [&] { return std::optional<double>(idle); };
  signals.start();
  auto user = [&](const char* state) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](auto& m) { return m["kind"] == "user" && m["state"] == state; });
  };
  EXPECT_TRUE(runMainLoopUntil([&] { return user("hands-on"); }, PATIENCE));
  idle = 5;
  EXPECT_TRUE(runMainLoopUntil([&] { return user("hands-off"); }, PATIENCE));
}

// Where the window system tells when the user's idle time crosses the mark, the step runs at each crossing
// with the idle time it was told, asks nothing in between, and lets go of the watch with the tracker.
TEST(Watching, TheUserActivityStepRunsAtEachCrossingWhereTheyAreTold) {
  TempHome home;
  auto signals = std::make_unique<Signals>();
  std::vector<Signals::Message> messages;
  signals->onSignal = [&](const Signals::Message& m) {
    if (m["kind"] == "user") messages.push_back(m["state"]);
  };
  int asked = 0;
  signals->idleSeconds = [&] {
    ++asked;
    return std::optional<double>(0.2);
  };
  double mark = 0;
  std::function<void(double)> crossed;
  auto watch = std::make_shared<int>();
  std::weak_ptr<int> held = watch;
  signals->idleCrossings = [&](double seconds, std::function<void(double)> action) -> std::shared_ptr<void> {
    mark = seconds;
    crossed = std::move(action);
    return std::exchange(watch, nullptr);
  };
  signals->start();
  EXPECT_EQ(mark, Signals::HANDS_ON_SECONDS);
  ASSERT_TRUE(crossed);
  EXPECT_EQ(messages, (std::vector<Signals::Message>{"hands-on"})) << "where the user stands at the start";
  runMainLoopUntil([] { return false; }, 1.2);
  EXPECT_EQ(asked, 1) << "no half-second step";
  crossed(1.5);
  crossed(0.01);
  crossed(0.02);
  EXPECT_EQ(messages, (std::vector<Signals::Message>{"hands-on", "hands-off", "hands-on"}));
  signals.reset();
  EXPECT_TRUE(held.expired());
}
