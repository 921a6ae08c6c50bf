// The pet and the sessions that need the user: the seen test, acknowledging the sessions of an
// activated application, and the click on the pet.
#include "PetFixture.h"

namespace {

// Running applications from a table; the front one is chosen by the test.
class TableApps : public RunningApps {
public:
  std::vector<RunningApp> apps;
  std::optional<RunningApp> front;
  std::vector<RunningApp> activated;
  Observer observer;

  std::vector<RunningApp> list() override { return apps; }
  std::optional<RunningApp> frontmost() override { return front; }
  bool activate(const RunningApp& app) override {
    activated.push_back(app);
    return true;
  }
  void onActivated(Observer o) override { observer = std::move(o); }
};

const RunningApp CLAUDE{100, Jump::CLAUDE_DESKTOP, "Claude"};
const RunningApp COPILOT{300, Jump::COPILOT_DESKTOP, "GitHub"};
const RunningApp EDITOR{200, "editor", "Editor"};

} // namespace

class PetSessions : public PetFixture {
protected:
  void SetUp() override {
    auto table = std::make_unique<TableApps>();
    apps = table.get();
    apps->apps = {CLAUDE, COPILOT, EDITOR};
    RunningApps::install(std::move(table));
    saved = Jump::system();
    Jump::system().listing = [] { return std::optional<std::string>(""); };
    Jump::system().open = [](const std::string&) { return false; };
  }
  void TearDown() override {
    RunningApps::install(nullptr);
    Jump::system() = saved;
  }

  // A session of the Claude desktop app (or, with `copilot`, of the Copilot app) waiting for the user.
  void waiting(const std::string& key, bool copilot = false) {
    auto& session = pet->signals.sessions[key];
    session.source = copilot ? "copilot" : "claude";
    session.state = "done";
    session.lastActivity = Clock::now();
    session.waitingSince = Clock::now();
    if (!copilot) pet->signals.meta[key].host = "claude-desktop";
  }
  std::vector<std::string> stillWaiting() {
    std::vector<std::string> keys;
    for (auto& row : pet->signals.list())
      if (row.waiting()) keys.push_back(row.file);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  TableApps* apps = nullptr;
  Jump::System saved;
};

TEST_F(PetSessions, SeenWhenTheSessionsApplicationIsInFront) {
  make();
  Signals::Info desktop;
  desktop.agent = "claude";
  desktop.host = "claude-desktop";
  Signals::Info nowhere;
  nowhere.agent = "claude";
  struct Case {
    const char* what;
    Signals::Info row;
    std::optional<RunningApp> front;
    bool seen;
  };
  const Case cases[] = {
      {"its application in front", desktop, CLAUDE, true},
      {"another application in front", desktop, EDITOR, false},
      {"nothing in front", desktop, std::nullopt, false},
      {"no target, nothing in front", nowhere, std::nullopt, true},
      {"no target, something in front", nowhere, EDITOR, false},
  };
  for (auto& c : cases) {
    apps->front = c.front;
    EXPECT_EQ(pet->signals.isSeen(c.row), c.seen) << c.what;
  }
}

TEST_F(PetSessions, ActivatingAnApplicationAcknowledgesItsWaitingSessions) {
  make();
  waiting("a");
  waiting("b");
  waiting("c", true);
  ASSERT_TRUE(apps->observer);
  apps->observer(EDITOR);
  EXPECT_EQ(stillWaiting(), (std::vector<std::string>{"a", "b", "c"}));
  apps->observer(CLAUDE);
  EXPECT_EQ(stillWaiting(), std::vector<std::string>{"c"});
}

TEST_F(PetSessions, AClickBringsTheOneWaitingSessionForward) {
  make();
  waiting("a");
  pet->dragStart();
  pet->dragEnd();
  EXPECT_EQ(apps->activated.size(), 1u);
  EXPECT_TRUE(stillWaiting().empty());
  EXPECT_FALSE(loadState().contains("x")) << "no settling after bringing a session forward";
}

TEST_F(PetSessions, AClickWithSeveralWaitingLeavesThemForTheList) {
  make();
  waiting("a");
  waiting("b");
  pet->dragStart();
  pet->dragEnd();
  settle();
  EXPECT_TRUE(apps->activated.empty());
  EXPECT_EQ(stillWaiting(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(loadState().contains("x"));
}

TEST_F(PetSessions, TheStatusCountFollowsTheTracker) {
  make();
  waiting("a");
  waiting("b");
  pet->signals.aggregate();
  EXPECT_EQ(pet->status.label(), " 2");
  pet->signals.acknowledge({"a", "b"});
  EXPECT_EQ(pet->status.label(), "");
}
