// Logs the agents really wrote, replayed through `consume`: first reads (history) and line-by-line live
// reads, with the states, rows and messages that result.
#include <fstream>

#include <gtest/gtest.h>

#include "TrackerFixture.h"
#include "platform/FileText.h"
#include "support/TempHome.h"

namespace {

// The same fixtures root as the scan test.
const std::filesystem::path REAL = std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";

std::string slurp(const std::filesystem::path& path) {
  // A file that cannot be read gives an empty text, so a missing fixture shows up as a failed
  // check.
  return readFileText(path).value_or("");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on newlines, and a last piece with no newline after it is dropped; "a\nb" gives only a.
  for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The time of the last dated record of a log.
Instant lastTime(const std::string& agent, const std::string& text) {
  // Stays at the default Instant when no record carries a time.
  Instant last{};
  for (const auto& line : linesOf(text)) {
    // Signals::read parses one line, and the last time found wins even if records are out of
    // order.
    if (auto time = Signals::read(agent, line).time) last = *time;
  }
  return last;
}

// One real log, where it goes below the home folder, and the Codex index to install beside it.
struct RealLog {
  std::string agent;
  std::string fixture; // below REAL
  std::string place;   // below the home folder
  std::string index;   // below REAL, or empty
};

// A Claude log whose replay asks the user a question and then for a plan's approval;
// ClaudeAsksLive replays it.
const RealLog CLAUDE_ASKS{"claude",
                          "claude/marot-spotter/projects/-home-marco-projects-spotter/"
                          "491e126e-1e71-469c-ade2-fcc8af567c74.jsonl",
                          ".claude/projects/-home-marco-projects-spotter/491e126e-1e71-469c-ade2-fcc8af567c74.jsonl", ""};

class RealLogsTest : public TrackerTest {
protected:
  // The replayed logs are written below this temporary home.
  TempHome home;

  std::string arrange(const RealLog& log, const std::string& text) {
    // A Codex log gets its index installed first, so its title can be found when the log is read.
    if (!log.index.empty()) home.write(home.home() / ".codex/session_index.jsonl", slurp(REAL / log.index));
    return home.write(home.home() / log.place, text).string();
  }
  // Advances the clock by the gap between now and t, in seconds.
  void moveClockTo(Instant t) { clock.advance(Clock::seconds(t) - Clock::seconds(clock.now())); }

  // One step of the tracker's second tick: timed transitions, then aggregation.
  void tick(double seconds) {
    // The clock moves first, so timedTransitions sees the new time, and aggregate then runs on the
    // states it left.
    clock.advance(seconds);
    signals.timedTransitions();
    signals.aggregate();
  }

  // Replays a log as if the agent wrote it now, line by line, the clock following the records' time
  // stamps. Returns the session's successive looks ("state", "state:ask", "+" when waiting).
  std::vector<std::string> replayLive(const RealLog& log) {
    std::string text = slurp(REAL / log.fixture);
    auto lines = linesOf(text);
    // The log starts empty at its place.
    auto path = arrange(log, "");
    // The clock starts at the first dated record, so undated opening lines do not set it.
    for (const auto& line : lines) {
      if (auto time = Signals::read(log.agent, line).time) {
        moveClockTo(*time);
        break;
      }
    }
    signals.consume(log.agent, path); // empty: every later read is live
    std::vector<std::string> looks;
    // Records a look only when it differs from the last one; done, done, rest gives done, rest.
    auto look = [&] {
      auto found = probe.sessions.find(path);
      if (found == probe.sessions.end()) return;
      const auto& s = found->second;
      std::string now = s.state + (s.ask ? ":" + *s.ask : "") + (s.waitingSince ? "+" : "");
      if (looks.empty() || looks.back() != now) looks.push_back(now);
    };
    for (const auto& line : lines) {
      // Only a later time moves the clock; undated or earlier records are written at the current
      // time.
      if (auto time = Signals::read(log.agent, line).time; time && *time > clock.now()) {
        // Every second through the first 15 seconds of a gap (longer than any timed step), then at once.
        double gap = Clock::seconds(*time) - Clock::seconds(clock.now());
        // A gap of 20 seconds gives 15 one-second ticks, then one of 5; a gap of 2.5 gives ticks
        // of 1, 1 and 0.5.
        for (int i = 0; i < 15 && gap > 0; ++i, gap -= 1) {
          tick(std::min(gap, 1.0));
          look();
        }
        if (gap > 0) tick(gap);
        look();
      }
      // Each line is appended and consumed on its own, so consume sees the log grow one record at
      // a time.
      std::ofstream(path, std::ios::binary | std::ios::app) << line << "\n";
      signals.consume(log.agent, path);
      look();
    }
    // Fifteen quiet seconds after the last line, enough for the six-second end that the looks
    // expect.
    for (int i = 0; i < 15; ++i) {
      tick(1);
      look();
    }
    return looks;
  }
};

} // namespace

// The real logs in the order FirstReadOfEachLog expects; the live tests use ALL[10] and ALL[15].
// Two cuts of one log share a place, and each read writes its cut into a home of its own.
const std::vector<RealLog> ALL{
    CLAUDE_ASKS,
    {"claude", "claude/marot-spotter/projects/-home-marco-projects-spotter/55604662-cf2a-4331-851a-ec234028f8ca.jsonl",
     ".claude/projects/-home-marco-projects-spotter/55604662-cf2a-4331-851a-ec234028f8ca.jsonl", ""},
    {"claude", "claude/marot-spotter/projects/-home-marco-projects-spotter-worktrees-spotter-dov/4d5611e5-241a-462a-8d15-5122611a9569.lines-0001-0278.jsonl",
     ".claude/projects/dov/4d5611e5-241a-462a-8d15-5122611a9569.jsonl", ""},
    {"claude", "claude/marot-spotter/projects/-home-marco-projects-spotter-worktrees-spotter-dov/4d5611e5-241a-462a-8d15-5122611a9569.lines-1230-1512.jsonl",
     ".claude/projects/dov/4d5611e5-241a-462a-8d15-5122611a9569.jsonl", ""},
    {"claude", "claude/marot-spotter/projects/-home-marco-projects-spotter-worktrees-spotter-fum/8463c716-a2ea-4c14-9efa-87158ebd9f20.lines-0100-0300.jsonl",
     ".claude/projects/fum/8463c716-a2ea-4c14-9efa-87158ebd9f20.jsonl", ""},
    {"claude", "claude/kvsankar-agent-history/projects/-tmp-agent-history-real-agent-claude-workspace/06090cb1-3e64-433a-bc7e-a621c0f596d2.jsonl",
     ".claude/projects/ws/06090cb1-3e64-433a-bc7e-a621c0f596d2.jsonl", ""},
    {"codex", "codex/chasekb-codex/sessions/2025/10/25/rollout-2025-10-25T13-34-22-019a1ca6-7599-7b71-b519-9ee83a3ffc7d.jsonl",
     ".codex/sessions/2025/10/25/rollout-2025-10-25T13-34-22-019a1ca6-7599-7b71-b519-9ee83a3ffc7d.jsonl", "codex/chasekb-codex/session_index.jsonl"},
    {"codex", "codex/chasekb-codex/sessions/2026/03/11/rollout-2026-03-11T11-00-14-019cdda0-951e-7e93-a19a-baaa53e9702c.jsonl",
     ".codex/sessions/2026/03/11/rollout-2026-03-11T11-00-14-019cdda0-951e-7e93-a19a-baaa53e9702c.jsonl", "codex/chasekb-codex/session_index.jsonl"},
    {"codex", "codex/chasekb-codex/sessions/2026/04/08/rollout-2026-04-08T08-25-20-019d6d44-d356-7eb3-9448-0cd00f06aadf.jsonl",
     ".codex/sessions/2026/04/08/rollout-2026-04-08T08-25-20-019d6d44-d356-7eb3-9448-0cd00f06aadf.jsonl", "codex/chasekb-codex/session_index.jsonl"},
    {"codex", "codex/chasekb-codex/sessions/2026/04/08/rollout-2026-04-08T08-27-18-019d6d46-a233-7eb1-8e9b-923935d7d416.lines-001-083.jsonl",
     ".codex/sessions/2026/04/08/rollout-2026-04-08T08-27-18-019d6d46-a233-7eb1-8e9b-923935d7d416.jsonl", "codex/chasekb-codex/session_index.jsonl"},
    {"codex", "codex/chasekb-codex/sessions/2026/04/08/rollout-2026-04-08T08-27-18-019d6d46-a233-7eb1-8e9b-923935d7d416.lines-509-560.jsonl",
     ".codex/sessions/2026/04/08/rollout-2026-04-08T08-27-18-019d6d46-a233-7eb1-8e9b-923935d7d416.jsonl", "codex/chasekb-codex/session_index.jsonl"},
    {"codex", "codex/Felictycf-codex-cofig/archived_sessions/rollout-2026-03-07T11-42-54-019cc664-17d5-7341-9b53-d7a55ffab84b.jsonl",
     ".codex/sessions/2026/03/07/rollout-2026-03-07T11-42-54-019cc664-17d5-7341-9b53-d7a55ffab84b.jsonl", "codex/Felictycf-codex-cofig/session_index.jsonl"},
    {"codex", "codex/Felictycf-codex-cofig/archived_sessions/rollout-2026-03-07T11-56-33-019cc670-966a-7b41-80e1-20b5016d8353.jsonl",
     ".codex/sessions/2026/03/07/rollout-2026-03-07T11-56-33-019cc670-966a-7b41-80e1-20b5016d8353.jsonl", "codex/Felictycf-codex-cofig/session_index.jsonl"},
    {"codex", "codex/Felictycf-codex-cofig/archived_sessions/rollout-2026-03-10T06-00-11-019cd49d-673a-7ac0-8d30-2d507edd0b69.jsonl",
     ".codex/sessions/2026/03/10/rollout-2026-03-10T06-00-11-019cd49d-673a-7ac0-8d30-2d507edd0b69.jsonl", "codex/Felictycf-codex-cofig/session_index.jsonl"},
    {"codex", "codex/kvsankar-agent-history/session-01.jsonl", ".codex/sessions/session-01.jsonl", ""},
    {"copilot", "copilot/qiaolei81-copilot-session-viewer/session-state/030f200c-c26f-4ef0-9099-6d1156c83631/events.jsonl",
     ".copilot/session-state/030f200c-c26f-4ef0-9099-6d1156c83631/events.jsonl", ""},
};

TEST_F(RealLogsTest, FirstReadOfEachLog) {
  struct Expected {
    const char* state;
    const char* status;
    const char* project;
    const char* title; // "" for none
    const char* host;  // "" for none
  };
  // Read two seconds after each log's last record, in the order of ALL.
  std::vector<Expected> expected{
      {"done", "done", "spotter", "", ""},
      {"rest", "done", "spotter", "", ""}, // interrupted by the user during a tool call
      {"done", "done", "spotter-dov", "", ""},
      {"done", "done", "spotter-dov", "", ""},
      {"tool", "working", "spotter-fum", "", ""},
      {"rest", "done", "workspace", "", "sdk-cli"},
      {"submitted", "working", "ttb", "", "codex_vscode"}, // old format: prompts only
      {"done", "done", "00003300042002", "", "Codex Desktop"},
      {"done", "done", "Cline", "", "codex_vscode"},
      {"done", "done", "Cline", "Import project directory", "codex_vscode"},
      {"tool", "working", "?", "Import project directory", ""}, // a cut without its opening record
      {"rest", "done", "daily-news", "Generate ETF sector momentum report", "Codex Desktop"},
      {"submitted", "working", "csv_rule_agent_back2", "", "Codex Desktop"},
      {"done", "done", "daily-news", "", "Codex Desktop"},
      {"done", "done", "workspace", "", "codex_exec"},
      {"rest", "done", "demo-project", "", ""},
  };
  // One expectation per log, index for index.
  ASSERT_EQ(expected.size(), ALL.size());
  for (std::size_t i = 0; i < ALL.size(); ++i) {
    const auto& log = ALL[i];
    // A fresh home and tracker per log, so each log gives the only row.
    TempHome fresh;
    Signals tracker;
    std::string text = slurp(REAL / log.fixture);
    // Read two seconds after the log's last record; even so, no row may be waiting.
    moveClockTo(lastTime(log.agent, text) + std::chrono::seconds(2));
    if (!log.index.empty()) fresh.write(fresh.home() / ".codex/session_index.jsonl", slurp(REAL / log.index));
    auto path = fresh.write(fresh.home() / log.place, text).string();
    // The log's first read takes the whole text; the offset after it must equal the text's size.
    tracker.consume(log.agent, path);

    auto rows = tracker.list();
    ASSERT_EQ(rows.size(), 1u) << log.fixture;
    const auto& row = rows.front();
    const auto& want = expected[i];
    EXPECT_EQ(row.state, want.state) << log.fixture;
    EXPECT_EQ(row.status, want.status) << log.fixture;
    EXPECT_EQ(row.project, want.project) << log.fixture;
    EXPECT_EQ(row.title.value_or(""), want.title) << log.fixture;
    EXPECT_EQ(row.host.value_or(""), want.host) << log.fixture;
    EXPECT_EQ(row.agent, log.agent);
    EXPECT_FALSE(row.waiting()) << log.fixture; // history never waits
    EXPECT_EQ(row.lastActivity, lastTime(log.agent, text)) << log.fixture;
    EXPECT_EQ(SignalsProbe(tracker).offsets.at(path), text.size()) << log.fixture;
  }
}

TEST_F(RealLogsTest, ClaudeAsksLive) {
  auto looks = replayLive(CLAUDE_ASKS);
  EXPECT_EQ(looks, (std::vector<std::string>{
                       "submitted", "thinking", // the turn begins with a thinking block
                       "tool", "thinking", "tool", "thinking", "tool", "thinking", "tool", "thinking",
                       "tool", "thinking",
                       "approval:question", // AskUserQuestion
                       "thinking",
                       "done+", "rest+", // an answer, then more than six quiet seconds
                       "tool", "thinking", "done+", "tool", "thinking",
                       "approval:approval", // ExitPlanMode
                       "thinking", "rest", // "[Request interrupted by user]"
                       "submitted", "tool", "thinking", "tool", "thinking", "tool", "thinking",
                       "done+", "rest+"})); // stop_hook_summary
  // The test expects marksEnds set for this session.
  EXPECT_TRUE(probe.sessions.begin()->second.marksEnds);
  // The user was asked twice and waited for at the end.
  int questions = 0, approvals = 0;
  for (const auto& m : messages) {
    // Counts waiting messages whose count is 1, split by their ask.
    if (m["kind"] == "waiting" && m["count"] == 1) {
      questions += m["ask"] == "question";
      approvals += m["ask"] == "approval";
    }
  }
  EXPECT_GE(questions, 1);
  EXPECT_GE(approvals, 1);
  auto rows = signals.list();
  // The replay ends waiting, so the row's status is waiting.
  EXPECT_EQ(rows.front().status, "waiting");
  EXPECT_EQ(rows.front().project, "spotter");
}

TEST_F(RealLogsTest, CodexAbortLive) {
  // ALL[10] is a later cut of a Codex log, starting partway through it.
  auto looks = replayLive(ALL[10]);
  // The cut begins with the end of a turn; an interrupted turn rests; the log ends mid-turn.
  EXPECT_EQ(looks.front(), "done+");
  EXPECT_NE(std::find(looks.begin(), looks.end(), "rest"), looks.end());
  EXPECT_EQ(looks.back(), "tool");
  // The title compares whole, its name and its flag together.
  EXPECT_EQ(probe.titles.begin()->second, (Signals::Title{"Import project directory", true}));
}

TEST_F(RealLogsTest, CopilotLive) {
  // ALL[15] is the Copilot log.
  auto looks = replayLive(ALL[15]);
  // Without a "phase", the final answer ends the turn after six quiet seconds.
  EXPECT_EQ(looks, (std::vector<std::string>{"submitted", "thinking", "tool", "thinking", "tool", "thinking", "tool",
                                             "thinking", "done+", "rest+"}));
  EXPECT_EQ(probe.meta.begin()->second.cwd, "/Users/testuser/workspace/demo-project");
}

TEST_F(RealLogsTest, WholeClaudeTree) {
  // Copies the whole Claude fixture tree, sets the clock to a time given as a stamp, and consumes
  // the logs in sorted order.
  std::filesystem::create_directories(home.home() / ".claude");
  std::filesystem::copy(REAL / "claude/marot-spotter/projects", home.home() / ".claude/projects",
                        std::filesystem::copy_options::recursive);
  moveClockTo(*Signals::stamp("2026-02-12T21:03:36.206Z"));
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.home() / ".claude/projects")) {
    // Signals::isLog picks which paths are logs; the test expects seven of them.
    if (Signals::isLog("claude", entry.path().string())) logs.push_back(entry.path().string());
  }
  std::sort(logs.begin(), logs.end());
  ASSERT_EQ(logs.size(), 7u);
  for (const auto& path : logs) signals.consume("claude", path);

  for (const auto& path : logs) {
    EXPECT_EQ(probe.fileSource.at(path), "claude");
    bool sub = path.find("/subagents/") != std::string::npos;
    // Sub-agent logs keep no offset, while every other log does.
    EXPECT_EQ(probe.offsets.contains(path), !sub) << path;
  }
  // Only the two logs of the last twelve hours stay; the older ones were forgotten on the way.
  auto rows = signals.list();
  // Of the seven logs consumed, two rows remain.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, "done");
  EXPECT_TRUE(rows[0].file.ends_with("lines-1230-1512.jsonl"));
  EXPECT_EQ(rows[1].state, "idle"); // five hours quiet
  EXPECT_EQ(rows[1].status, "done");
  EXPECT_EQ(probe.agg.state, "done");
  EXPECT_EQ(probe.agg.busy, 0);
}

TEST_F(RealLogsTest, SideFiles) {
  home.write(home.home() / ".codex/session_index.jsonl", slurp(REAL / "codex/Felictycf-codex-cofig/session_index.jsonl"));
  // codexNames reads the index below the temporary home; rewriting the file changes the count on
  // the next call.
  auto names = Signals::codexNames();
  EXPECT_EQ(names->size(), 21u);
  EXPECT_EQ(names->at("019cc664-17d5-7341-9b53-d7a55ffab84b"), "Generate ETF sector momentum report");
  home.write(home.home() / ".codex/session_index.jsonl", slurp(REAL / "codex/chasekb-codex/session_index.jsonl"));
  EXPECT_EQ(Signals::codexNames()->size(), 2u);

  const std::string state = "copilot/qiaolei81-copilot-session-viewer/session-state/";
  // Copies one session's workspace.yaml into a folder named by its id below the home and returns
  // the events.jsonl path beside it, the path copilotTitle is given.
  auto place = [&](const std::string& id) {
    std::filesystem::create_directories(home.home() / id);
    std::filesystem::copy_file(REAL / (state + id + "/workspace.yaml"), home.home() / id / "workspace.yaml");
    return (home.home() / id / "events.jsonl").string();
  };
  EXPECT_EQ(Signals::copilotTitle(place("66957610-db49-4dea-972d-c079e1898044")), "list available models");
  EXPECT_EQ(Signals::copilotTitle(place("1bbaf36c-f48b-4936-a88a-d2d26857a38d")),
            "migrate to springboot into another directory, Complete all phases autonomously without asking for "
            "confirmation or feedback.");
}
