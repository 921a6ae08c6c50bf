// The real `quillo --signals` and `quillo --sessions` against a temporary home, with logs written the
// way the agents write them: lines appended in pieces and in bursts, new session files, new project
// folders, a log root that appears after the start, and trees that are broken in various ways.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/Run.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

const std::string PROMPT = R"({"type":"user","cwd":"/w/app","entrypoint":"cli","message":{"content":"go"}})";
const std::string TOOL = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";
const std::string RESULT = R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})";
const std::string STOP = R"({"type":"system","subtype":"stop_hook_summary"})";
const std::string QUESTION =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"AskUserQuestion"}]}})";

std::string grok(const std::string& update) {
  return R"({"params":{"update":{"sessionUpdate":")" + update + R"("}}})" + std::string("\n");
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

class LiveTracking : public ::testing::Test {
protected:
  TempHome home;
  std::unique_ptr<Process> quillo;


  fs::path base() const { return home.home(); }
  fs::path log(const std::string& relative, const std::string& text) const {
    return home.write(base() / relative, text);
  }
  // The program itself, or the test program (its retry of missing log folders shortened by
  // QUILLO_RETRY_SECONDS).
  void start(const std::string& program = QUILLO_BINARY) {
    quillo = std::make_unique<Process>(std::vector<std::string>{program, "--signals"});
    ASSERT_TRUE(quillo->running());
    ASSERT_TRUE(quillo->waitFor("ready. states: ")) << quillo->all();
    quillo->skipSeen();
  }
  // Waits for a line holding `text`; everything printed up to now counts as seen afterwards.
  bool next(const std::string& text, double seconds = 10) {
    bool found = quillo->waitFor(text, seconds);
    quillo->skipSeen();
    return found;
  }
};

} // namespace

TEST_F(LiveTracking, FollowsTheAgentsAsTheyWrite) {
  auto first = log(".claude/projects/-w-app/11111111-1111-4111-8111-111111111111.jsonl", PROMPT + "\n");
  setenv("QUILLO_RETRY_SECONDS", "0.2", 1);
  start(QUILLO_UNDER_TEST);
  unsetenv("QUILLO_RETRY_SECONDS");

  // A line written in two pieces counts once it ends.
  append(first, TOOL.substr(0, 30));
  EXPECT_FALSE(quillo->waitFor(" claude tool ", 0.6)) << quillo->all();
  append(first, TOOL.substr(30) + "\n");
  EXPECT_TRUE(next(" claude tool (busy 1)\n")) << quillo->all();

  // Two lines at once: one state change, reported once; the session then waits for the user.
  append(first, RESULT + "\n" + STOP + "\n");
  EXPECT_TRUE(next(" waiting 1 app \n")) << quillo->all();
  EXPECT_NE(quillo->all().find(" claude done (busy 0)\n"), std::string::npos) << quillo->all();
  EXPECT_EQ(quillo->all().find(" claude thinking "), std::string::npos) << quillo->all();

  // A new session file beside it, then a new project folder.
  log(".claude/projects/-w-app/22222222-2222-4222-8222-222222222222.jsonl", PROMPT + "\n" + TOOL + "\n");
  EXPECT_TRUE(next(" claude tool (busy 1)\n")) << quillo->all();
  std::string web = R"({"type":"user","cwd":"/w/web","entrypoint":"cli","message":{"content":"go"}})";
  log(".claude/projects/-w-web/33333333-3333-4333-8333-333333333333.jsonl", web + "\n" + QUESTION + "\n");
  EXPECT_TRUE(next(" waiting 2 web (asks: question)\n")) << quillo->all();
  EXPECT_NE(quillo->all().find(" claude approval (busy 2)\n"), std::string::npos) << quillo->all();

  // Codex starts after Quillo: its root is picked up by the retry and its log is read.
  auto codexRoot = base() / ".codex/sessions";
  log(".codex/sessions/2026/12/16/rollout-2026-12-16T10-00-00-019cdda0-951e-7e93-a19a-baaa53e9702c.jsonl",
      R"({"type":"session_meta","payload":{"cwd":"/w/cx"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"task_started"}})"
      "\n");
  EXPECT_TRUE(next(" claude approval (busy 3)\n")) << quillo->all();
  EXPECT_NE(quillo->all().find("watching codex: " + codexRoot.string() + "\n"), std::string::npos);
}

TEST_F(LiveTracking, AnInterruptedClaudeTurnRests) {
  // The user stops the turn while a tool runs: Claude Code writes only this line, no stop hook.
  const std::string interrupt =
      R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"[Request interrupted by user for tool use]"}]},)"
      R"("timestamp":"2026-02-10T21:12:02.480Z"})";
  auto session = log(".claude/projects/-w-app/44444444-4444-4444-8444-444444444444.jsonl", "");
  start();
  append(session, PROMPT + "\n" + TOOL + "\n");
  EXPECT_TRUE(next(" claude tool (busy 1)\n")) << quillo->all();
  append(session, interrupt + "\n");
  EXPECT_TRUE(next(" claude rest (busy 0)\n")) << quillo->all();
  EXPECT_EQ(quillo->all().find(" waiting 1 "), std::string::npos) << quillo->all();
}

TEST_F(LiveTracking, BrokenTreesAndVanishingLogsNeitherStopNorStall) {
  // A file where Claude's root must be, a symbolic link loop as Codex's root, loops and a file in place
  // of a session folder below Copilot's root.
  home.write(base() / ".claude/projects", "not a folder");
  fs::create_directories(base() / ".codex");
  fs::create_symlink(base() / ".codex/sessions", base() / ".codex/sessions");
  fs::create_directories(base() / ".copilot/session-state/s1");
  fs::create_symlink("..", base() / ".copilot/session-state/s1/up");
  fs::create_symlink(base() / ".copilot/session-state", base() / ".copilot/session-state/loop");
  home.write(base() / ".copilot/session-state/s2", "a file where a session folder goes");
  auto a = log(".grok/sessions/%2Fw%2Fg/a/updates.jsonl", grok("user_message_chunk"));
  auto b = log(".grok/sessions/%2Fw%2Fg/b/updates.jsonl", grok("user_message_chunk"));
  start();
  EXPECT_NE(quillo->all().find("watching claude: "), std::string::npos) << quillo->all();
  EXPECT_NE(quillo->all().find("(codex: " + (base() / ".codex/sessions").string() + " not found)"),
            std::string::npos);

  append(a, grok("tool_call"));
  EXPECT_TRUE(next(" grok tool (busy 1)\n")) << quillo->all();

  // Cut to nothing and written again: read from the new start.
  fs::resize_file(a, 0);
  quillo->waitFor("\x01", 0.4); // the cut is seen before the next line comes
  append(a, grok("agent_thought_chunk"));
  EXPECT_TRUE(next(" grok thinking (busy 1)\n")) << quillo->all();

  // Both logs go away; the tracker goes on with a new one.
  fs::remove(a);
  fs::remove(b);
  log(".grok/sessions/%2Fw%2Fg/c/updates.jsonl", grok("tool_call"));
  EXPECT_TRUE(next(" grok tool (busy 2)\n")) << quillo->all();
  // The Copilot session beside the loops is read as any other.
  log(".copilot/session-state/s1/events.jsonl", R"({"type":"tool.execution_start","data":{}})" "\n");
  EXPECT_TRUE(next(" tool (busy 3)\n")) << quillo->all();
}

TEST(LiveSessions, ListsASmallTree) {
  TempHome home;
  const std::string id = "019cdda0-951e-7e93-a19a-baaa53e9702c";
  home.write(home.home() / ".claude/projects/-w-app/11111111-1111-4111-8111-111111111111.jsonl",
             PROMPT + "\n" + R"({"type":"custom-title","customTitle":"Mine"})" + "\n" + TOOL + "\n");
  home.write(home.home() / (".codex/sessions/2026/12/16/rollout-2026-12-16T10-00-00-" + id + ".jsonl"),
             R"({"type":"session_meta","payload":{"cwd":"/w/web","originator":"codex_work_desktop"}})"
             "\n"
             R"({"type":"event_msg","payload":{"type":"task_complete"}})"
             "\n");
  auto run = runQuillo({"--sessions"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected = "claude app \u201CMine\u201D working 0 min cli -> none \n"
                         "ChatGPT web - done 0 min codex_work_desktop -> codex://threads/" +
                         id + " \n";
  auto at = run.out.find("claude app ");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(at), expected) << run.out;
}
