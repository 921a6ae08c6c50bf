// The session list: status, fields and order of the rows.
#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "TrackerFixture.h"
#include "support/TempHome.h"

namespace {

// `only()` returns the first row of `signals.list()`, after flagging the test when the list does
// not hold exactly one row.
class SessionListTest : public TrackerTest {
protected:
  Signals::Info only() {
    auto rows = signals.list();
    EXPECT_EQ(rows.size(), 1u);
    return rows.front();
  }
};

} // namespace

// Each case sets a session's state and age, an ask, and optionally a `waitingSince`, then checks
// the row's status and shown state. For example, a thinking session is working at 1200 s but quiet
// and idle at 1860 s. Submitted is working at 30 s but quiet at 61 s.
TEST_F(SessionListTest, StatusAndState) {
  struct Case {
    const char* state;
    double age;
    bool waiting;
    const char* status;
    const char* shownState;
  };
  std::vector<Case> cases{
      {"approval", 300, false, "approval", "approval"},
      {"approval", 43201, true, "waiting", "idle"},
      {"approval", 43201, false, "quiet", "idle"},
      {"rest", 10, true, "waiting", "rest"},
      {"done", 10, false, "done", "done"},
      {"rest", 100, false, "done", "idle"},
      {"thinking", 1200, false, "working", "thinking"},
      {"thinking", 1860, false, "quiet", "idle"},
      {"submitted", 61, false, "quiet", "idle"},
      {"submitted", 30, false, "working", "submitted"},
      {"tool", 5, true, "waiting", "tool"},
  };
  for (const auto& c : cases) {
    // Clearing the probe keeps each case to a single session, which `only()` requires.
    probe.sessions.clear();
    auto& s = add("/l/a.jsonl", c.state, c.age);
    s.ask = "question";
    s.askSince = ago(clock, c.age);
    // A `waitingSince` 1 s ago marks the session as waiting on the user.
    if (c.waiting) s.waitingSince = ago(clock, 1);
    auto row = only();
    EXPECT_EQ(row.status, c.status) << c.state << " " << c.age;
    EXPECT_EQ(row.state, c.shownState) << c.state << " " << c.age;
    // The ask shows only on an approval row.
    EXPECT_EQ(row.ask.has_value(), row.status == "approval") << c.state << " " << c.age;
    EXPECT_EQ(row.askSince.has_value(), row.status == "approval");
    // `needsYou` holds exactly when the session waits or shows an approval.
    EXPECT_EQ(row.needsYou(), c.waiting || row.status == "approval");
  }
}

// With no probe metadata the row has project "?" and no `cwd`, host, title, chat or label.
// Metadata and titles set on the probe then show on the next `list()` call.
TEST_F(SessionListTest, RowFields) {
  auto& s = add("/l/a.jsonl", "thinking", 5, "codex");
  s.waitingSince = ago(clock, 2);
  auto row = only();
  EXPECT_EQ(row.file, "/l/a.jsonl");
  EXPECT_EQ(row.agent, "codex");
  EXPECT_EQ(row.project, "?");
  EXPECT_FALSE(row.cwd);
  EXPECT_FALSE(row.host);
  EXPECT_FALSE(row.title);
  EXPECT_FALSE(row.chat());
  EXPECT_FALSE(row.label());
  EXPECT_EQ(row.waitingSince, s.waitingSince);
  EXPECT_EQ(row.lastActivity, s.lastActivity);

  probe.meta["/l/a.jsonl"] = {"/w/app/.claude/worktrees/feature-x", "codex_work_desktop"};
  probe.titles["/l/a.jsonl"] = {"Fix login", true};
  row = only();
  // The worktree suffix is dropped, so the project is the folder that holds `.claude/worktrees`.
  EXPECT_EQ(row.project, "app");
  EXPECT_EQ(row.cwd, "/w/app/.claude/worktrees/feature-x");
  EXPECT_EQ(row.title, "Fix login");
  EXPECT_EQ(row.label(), "ChatGPT");

  // Without a `cwd` the project falls back to "?", yet the `claude-chat` host alone makes the row
  // a chat.
  probe.meta["/l/a.jsonl"] = {std::nullopt, "claude-chat"};
  row = only();
  EXPECT_EQ(row.project, "?");
  EXPECT_TRUE(row.chat());
}

// An approval comes first, then waiting rows with the newest `waitingSince` first, then working
// rows, then the rest by most recent activity.
TEST_F(SessionListTest, Order) {
  add("/l/done-new", "rest", 1);
  add("/l/wait-old", "rest", 50).waitingSince = ago(clock, 40);
  add("/l/working", "tool", 100);
  add("/l/wait-new", "done", 50).waitingSince = ago(clock, 10);
  auto& approval = add("/l/approval", "approval", 1000);
  approval.ask = "approval";
  approval.askSince = ago(clock, 1000);
  add("/l/done-old", "done", 30);
  add("/l/tie-b", "done", 20);
  add("/l/tie-a", "done", 20);

  std::vector<std::string> files;
  for (const auto& row : signals.list()) files.push_back(row.file);
  // Equal reference times keep the table's order (by key).
  EXPECT_EQ(files, (std::vector<std::string>{"/l/approval", "/l/wait-new", "/l/wait-old", "/l/working",
                                             "/l/done-new", "/l/tie-a", "/l/tie-b", "/l/done-old"}));
}

// `projectName` takes the last path component, ignoring a trailing slash and a worktree suffix;
// the root stays "/". `isChat` holds only for a folder directly under a dated folder in
// Documents/Codex under home, not deeper or under notes, and never for no path.
TEST(SessionListHelpers, ProjectNameAndChat) {
  TempHome home;
  EXPECT_EQ(Signals::projectName("/Users/a/proj/"), "proj");
  EXPECT_EQ(Signals::projectName("/Users/a/proj/.claude/worktrees/fix-1"), "proj");
  EXPECT_EQ(Signals::projectName("/"), "/");

  std::string h = Paths::home().string();
  EXPECT_TRUE(Signals::isChat(h + "/Documents/Codex/2025-01-31/trip-plan"));
  EXPECT_TRUE(Signals::isChat(h + "/Documents/Codex/2025-01-31/trip-plan/"));
  EXPECT_FALSE(Signals::isChat(h + "/Documents/Codex/2025-01-31/trip-plan/src"));
  EXPECT_FALSE(Signals::isChat(h + "/Documents/Codex/notes/x"));
  EXPECT_FALSE(Signals::isChat(std::nullopt));
  // A different QUILLO_HOME does not move the chat folders.
  setenv("QUILLO_HOME", (home.root / "elsewhere").c_str(), 1);
  EXPECT_FALSE(Signals::isChat((home.root / "elsewhere/Documents/Codex/2025-01-31/trip-plan").string()));
  EXPECT_EQ(Signals::label("codex_work_desktop"), "ChatGPT");
  EXPECT_EQ(Signals::label("Codex Desktop"), std::nullopt);
}
