// The pet and the sessions that need the user: the seen test, acknowledging the sessions of an
// activated application, the click on the pet, the sessions in the status menu and the waiting list.
#include "PetFixture.h"

#include "core/Locale.h"
#include "support/Patience.h"
#include "support/SignalsProbe.h"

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
  bool activate(const RunningApp &app) override {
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
    Jump::system().processes = [] { return Jump::Processes(); };
    Jump::system().open = [](const std::string &) { return false; };
  }
  void TearDown() override {
    RunningApps::install(nullptr);
    Jump::system() = saved;
  }

  // A session of the Claude desktop app (or, with `copilot`, of the Copilot app) waiting for the user.
  void waiting(const std::string &key, bool copilot = false) {
    auto &session = SignalsProbe(pet->signals).sessions[key];
    session.source = copilot ? "copilot" : "claude";
    session.state = "done";
    session.lastActivity = Clock::now();
    session.waitingSince = Clock::now();
    if (!copilot) SignalsProbe(pet->signals).meta[key].host = "claude-desktop";
  }
  std::vector<std::string> stillWaiting() {
    std::vector<std::string> keys;
    for (auto &row : pet->signals.list())
      if (row.waiting()) keys.push_back(row.file);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  TableApps *apps = nullptr;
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
    const char *what;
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
  for (auto &c : cases) {
    apps->front = c.front;
    std::optional<bool> seen;
    pet->signals.isSeen(c.row, [&](bool answer) { seen = answer; });
    ASSERT_TRUE(runMainLoopUntil([&] { return seen.has_value(); }, PATIENCE)) << c.what;
    EXPECT_EQ(*seen, c.seen) << c.what;
  }
}

TEST_F(PetSessions, ActivatingAnApplicationAcknowledgesItsWaitingSessions) {
  make();
  waiting("a");
  waiting("b");
  waiting("c", true);
  ASSERT_TRUE(apps->observer);
  // The process table is read off the main loop; the two activations share one reading and are
  // answered in turn.
  apps->observer(EDITOR);
  EXPECT_EQ(stillWaiting(), (std::vector<std::string>{"a", "b", "c"}));
  apps->observer(CLAUDE);
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        return stillWaiting() != std::vector<std::string>{"a", "b", "c"};
      },
      PATIENCE));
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

TEST_F(PetSessions, AClickWithSeveralWaitingPopsUpTheWaitingList) {
  make();
  waiting("a");
  waiting("b");
  pet->dragStart();
  pet->dragEnd();
  ASSERT_TRUE(runMainLoopUntil([&] { return bool(pet->popUpMenu); }, PATIENCE))
      << "the list pops up at the next turn";
  EXPECT_TRUE(apps->activated.empty());
  EXPECT_EQ(stillWaiting(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(loadState().contains("x"));
  auto children = pet->popUpMenu->get_children();
  ASSERT_EQ(children.size(), 4u) << "two sessions, a line, mark all seen";
  EXPECT_TRUE(dynamic_cast<Gtk::SeparatorMenuItem *>(children[2]));
  dynamic_cast<Gtk::MenuItem *>(children[1])->activate();
  EXPECT_EQ(stillWaiting().size(), 1u) << "choosing a session acknowledges it";
  EXPECT_EQ(apps->activated.size(), 1u) << "and brings its application forward";
  dynamic_cast<Gtk::MenuItem *>(children[3])->activate();
  EXPECT_TRUE(stillWaiting().empty());
}

TEST_F(PetSessions, TheStatusMenuListsRecentSessionsAndEachItemAcknowledgesItsOwn) {
  make();
  waiting("a");
  waiting("b", true);
  auto items = pet->sessionsMenu(strings());
  ASSERT_EQ(items.size(), 4u) << "header, two sessions, mark all seen";
  EXPECT_EQ(items[0].title, "menu.sessions");
  ASSERT_TRUE(items[1].session && items[2].session);
  std::vector<std::string> agents{items[1].session->agent, items[2].session->agent};
  std::sort(agents.begin(), agents.end());
  EXPECT_EQ(agents, (std::vector<std::string>{"claude", "copilot"}));
  size_t copilot = items[1].session->agent == "copilot" ? 1 : 2;
  items[copilot].run();
  EXPECT_EQ(stillWaiting(), std::vector<std::string>{"a"});
  items[3].run();
  EXPECT_TRUE(stillWaiting().empty());
  EXPECT_EQ(pet->menuItems().front().title, "menu.sessions") << "the status menu opens with the section";
}

TEST_F(PetSessions, TheStatusMenuChangesWhenAnAgeWould) {
  make();
  waiting("a");
  // Half a minute in, the row says "just now"; then the wait is taken past the minute without telling
  // the menu, so only the once-a-second look can change the row. Either step is far from the minute,
  // so a slow machine never reads the second age first.
  SignalsProbe(pet->signals).sessions["a"].waitingSince = Clock::now() - std::chrono::seconds(30);
  pet->menuNeedsUpdate();
  runQueued();
  // The status column of the session's row, as drawn.
  auto status = [&] {
    auto *row = dynamic_cast<Gtk::MenuItem *>(pet->statusMenu->get_children().at(1));
    auto *box = row ? dynamic_cast<Gtk::Box *>(row->get_child()) : nullptr;
    auto *label = box ? dynamic_cast<Gtk::Label *>(box->get_children().back()) : nullptr;
    return label ? std::string(label->get_text()) : std::string();
  };
  std::string before = status();
  EXPECT_FALSE(before.empty());
  SignalsProbe(pet->signals).sessions["a"].waitingSince = Clock::now() - std::chrono::seconds(90);
  EXPECT_TRUE(runMainLoopUntil([&] { return status() != before; }, PATIENCE))
      << "a minute after it began waiting, \"just now\" turns into one minute";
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

// Nothing sends a message when time alone changes what the menu reads, or when an agent's log folder
// appears: the menu looks by itself.
TEST_F(PetSessions, TheStatusMenuShowsThePresentWithoutMessages) {
  make();
  auto shows = [&](const std::string& text) { return pet->statusShown.find(text) != std::string::npos; };
  EXPECT_TRUE(runMainLoopUntil([&] { return shows("menu.noAgents"); }, PATIENCE));
  std::filesystem::create_directories(home.home() / ".claude" / "projects");
  EXPECT_TRUE(runMainLoopUntil([&] { return shows("menu.noSessions"); }, PATIENCE))
      << "a log folder made after start";
  EXPECT_FALSE(shows("menu.noAgents"));

  auto& session = SignalsProbe(pet->signals).sessions["s"];
  session.source = "claude";
  session.state = "submitted";
  session.lastActivity = Clock::now();
  EXPECT_TRUE(runMainLoopUntil([&] { return shows("working"); }, PATIENCE));
  // A minute without a record: the session has gone quiet, though no message said so.
  session.lastActivity = Clock::now() - std::chrono::seconds(61);
  EXPECT_TRUE(runMainLoopUntil([&] { return shows("quiet"); }, PATIENCE)) << pet->statusShown;
  EXPECT_FALSE(shows("working"));
}
