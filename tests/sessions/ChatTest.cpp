// The chat watcher's passes over in-memory accessibility trees shaped like the Claude desktop app: the
// loop is stepped by hand (queued work, then one turn), the main loop is drained for the results, and
// time moves on a fake clock.
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "MemoryTree.h"
#include "core/Globals.h"
#include "core/State.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "sessions/Chat.h"
#include "support/TempHome.h"

namespace {

using Node = MemoryNode::Ptr;

Node node(const std::string& role, std::vector<Node> children = {}) {
  return MemoryNode::make(role, std::move(children));
}

Node button(const std::string& attribute, const std::string& text) {
  auto b = node(Accessible::BUTTON);
  b->texts[attribute] = text;
  return b;
}

Node stopButton() { return button(Accessible::TITLE, "Stop response"); }

Node page(const std::string& address, std::vector<Node> children) {
  auto p = node(Accessible::WEB_AREA, std::move(children));
  p->address = address;
  return p;
}

// A chat page: messages, then the composer with the text field and a tool row, where the Stop button
// shows while the chat answers. The composer, one level above the field, is the Stop button's box.
struct ChatPage {
  explicit ChatPage(const std::string& address = "https://claude.ai/chat/4f1c", int messages = 300) {
    auto history = node("group");
    for (int i = 0; i < messages; ++i)
      history->add(node("paragraph", {node("text")}));
    field = node(Accessible::TEXT_AREA);
    tools = node("group", {button(Accessible::TITLE, "Attach")});
    composer = node("group", {field, tools});
    header = node("group", {button(Accessible::TITLE, "Share")});
    root = page(address, {node("landmark", {header, history, composer})});
  }
  void answer(bool on) {
    if (on && !stop) stop = tools->add(stopButton());
    if (!on && stop) tools->remove(std::exchange(stop, nullptr));
  }
  Node root, header, composer, field, tools, stop;
};

class ChatTest : public ::testing::Test {
protected:
  TempHome home;
  FakeClock clock;
  MemoryDesktop* desktop = nullptr;
  std::vector<bool> reported;
  int offs = 0;
  int changes = 0;
  int observer = 0;

  ChatTest() {
    auto installed = std::make_unique<MemoryDesktop>();
    desktop = installed.get();
    Accessibility::install(std::move(installed));
    Chat::queue().runDue();
    Chat::onAnswering = [this](bool answering) { reported.push_back(answering); };
    Chat::onOff = [this] { ++offs; };
    Chat::answering = false;
    Chat::since.reset();
    Chat::costs.clear();
    Chat::lastReport.reset();
    Chat::reportEvery = 300;
    Chat::lastFull = Instant::min();
    Chat::windowPages.clear();
    Chat::boxes.clear();
    Chat::stops.clear();
    Chat::toldNoField = false;
    MemoryNode::reads = 0;
    MemoryNode::allReads = 0;
    MemoryNode::readLimit = LONG_MAX;
    MemoryNode::listsButtons = false;
    MemoryNode::listings = 0;
    observer = NotificationCenter::shared().observe(CHAT_CHANGED, [this] { ++changes; });
  }
  ~ChatTest() override {
    NotificationCenter::shared().remove(observer);
    Chat::onAnswering = [](bool) {};
    Chat::onOff = [] {};
    Accessibility::install(nullptr);
  }

  // The app with one window per page given.
  Node app(std::vector<Node> pages, const std::string& name = "claude") {
    auto root = node("application");
    for (auto& p : pages)
      root->add(node("frame", {node("filler", {p})}));
    desktop->apps = {{name, root}};
    return root;
  }

  // Watching switched on with the level handed over, as the start of the loop does.
  void switchOn(std::optional<int> level = std::nullopt) {
    Chat::set(true);
    Chat::watch(level, true);
    drain();
  }

  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // One turn of the watcher after `seconds`, its results taken up on the main loop.
  void step(double seconds = 1) {
    clock.advance(seconds);
    Chat::queue().runDue();
    Chat::turn();
    drain();
  }

  std::string appLog() const { return TempHome::read(DATA_DIR / "app.log"); }
  int count(const std::string& text) const {
    std::string log = appLog();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  }
};

TEST_F(ChatTest, AnsweringThenDoneLearnsTheBoxAndSearchesOnlyIt) {
  ChatPage chat;
  app({chat.root});
  switchOn();
  chat.answer(true);
  step();
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_EQ(Chat::level, 1);
  EXPECT_NE(appLog().find("[chat] Claude chat answering"), std::string::npos);
  EXPECT_NE(appLog().find("[chat] the Stop button's box is 1 levels above the text field, 5 elements"),
            std::string::npos);
  EXPECT_EQ(loadState().value("chatStopLevel", Json()), Json(1));

  // Quick passes look only inside the composer, not through the 600 elements of the history.
  MemoryNode::reads = 0;
  step();
  EXPECT_LT(MemoryNode::reads, 40);
  EXPECT_EQ(reported, std::vector<bool>{true});

  chat.answer(false);
  step(12);
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_NE(appLog().find("[chat] Claude chat done after 13 s"), std::string::npos);
  EXPECT_EQ(Chat::costs.size(), 3u);
  EXPECT_TRUE(Chat::costs[0].second);
  EXPECT_FALSE(Chat::costs[1].second);
}

TEST_F(ChatTest, AButtonListingSparesTheWalkOnlyWhenItShowsNoStopButton) {
  MemoryNode::listsButtons = true;
  ChatPage chat;
  app({chat.root});
  switchOn();

  // Quiet: the page's listing shows no Stop button, so the full pass walks none of its 600 elements.
  step();
  EXPECT_EQ(MemoryNode::listings, 1);
  EXPECT_LT(MemoryNode::reads, 20);
  EXPECT_TRUE(reported.empty());

  // Answering: the walk finds the button and learns the box as without a listing.
  chat.answer(true);
  step(20);
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_EQ(Chat::level, 1);
  EXPECT_EQ(count("[chat] the Stop button's box is 1 levels above the text field, 5 elements"), 1);
  // A full pass while answering goes up from the listed button instead of walking the page.
  MemoryNode::reads = 0;
  step(20);
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_LT(MemoryNode::reads, 20);
  chat.answer(false);
  MemoryNode::reads = 0;
  step();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_LT(MemoryNode::reads, 10);

  // The listing reaches a Stop button deeper than any search goes; the walk still decides: not answering.
  auto deep = node("group");
  auto bottom = deep;
  for (int level = 0; level < Chat::searchDepth + 5; ++level)
    bottom = bottom->add(node("group"));
  bottom->add(stopButton());
  chat.header->add(deep);
  step(20);
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

TEST_F(ChatTest, AListedStopButtonCountsWhereTheWalkReachesIt) {
  struct Case {
    std::string name;
    int messages;
    std::function<void(ChatPage&)> shape;
    bool found;
  };
  auto deep = [](ChatPage& chat) {
    auto bottom = chat.header;
    for (int level = 0; level < Chat::searchDepth; ++level)
      bottom = bottom->add(node("group"));
    bottom->add(stopButton());
  };
  auto inMenu = [](ChatPage& chat) {
    chat.header->add(button(Accessible::TITLE, "Menu"))->add(stopButton());
  };
  const std::vector<Case> cases{
      {"in the tool row", 300, [](ChatPage& chat) { chat.answer(true); }, true},
      {"deeper than a search goes", 300, deep, false},
      {"inside another button", 300, inMenu, false},
      {"inside another button, and in the tool row", 300,
       [&](ChatPage& chat) {
         inMenu(chat);
         chat.answer(true);
       },
       true},
      {"past the budget", Chat::searchBudget / 2, [](ChatPage& chat) { chat.answer(true); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPage chat("https://claude.ai/chat/4f1c", c.messages);
    c.shape(chat);
    MemoryNode::listsButtons = false;
    auto walked = Chat::search(chat.root);
    MemoryNode::listsButtons = true;
    auto listed = Chat::search(chat.root);
    EXPECT_EQ(walked.has_value(), c.found);
    ASSERT_EQ(listed.has_value(), c.found);
    if (!c.found) continue;
    ASSERT_EQ(listed->size(), walked->size());
    for (size_t i = 0; i < walked->size(); ++i)
      EXPECT_TRUE((*listed)[i]->same(*(*walked)[i]));
  }
}

TEST_F(ChatTest, StopButtonLabels) {
  struct Case {
    std::string attribute, text;
    bool stop;
  };
  const std::vector<Case> cases{
      {Accessible::TITLE, "Stop response", true},
      {Accessible::TITLE, "  Stop Response  ", true},
      {Accessible::DESCRIPTION, "STOP RESPONSE", true},
      {Accessible::HELP, "\tstop response\u00A0", true},
      {Accessible::TITLE, "\u2003Stop response\u3000", true},
      {Accessible::TITLE, "Stop", false},
      {Accessible::TITLE, "Stop response\n", false},
      {Accessible::TITLE, "Stop  response", false},
      {"AXValue", "Stop response", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute + " \"" + c.text + "\"");
    auto b = button(c.attribute, c.text);
    int budget = Chat::searchBudget;
    auto path = Chat::find(node("group", {node("group", {b})}), budget);
    EXPECT_EQ(path.has_value(), c.stop);
    if (path) {
      EXPECT_TRUE(path->back()->same(*b));
    }
  }
}

TEST_F(ChatTest, OnlyChatPagesOfTheChatHostCount) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"https://claude.ai/chat/4f1c", true},
      {"https://claude.ai/cowork/91", true},
      {"https://claude.ai/settings/profile", false},
      {"https://claude.ai/chats", false},
      {"https://example.com/chat/4f1c", false},
      {"https://claude.ai.example.com/chat/4f1c", false},
      {"https://CLAUDE.AI.example/chat/1", false},
      {"claude.ai/chat/4f1c", false},
      {"not an address at all", false},
      {std::nullopt, false},
  };
  ASSERT_EQ(Chat::chatHost, "claude.ai");
  for (const auto& [address, chat] : cases) {
    SCOPED_TRACE(address.value_or("(none)"));
    auto p = page("", {});
    p->address = address;
    EXPECT_EQ(Chat::chatPage(p), chat);
  }
  // A Stop button in another site's page leaves the chat quiet.
  ChatPage other("https://example.com/chat/4f1c");
  other.answer(true);
  app({other.root});
  switchOn();
  step();
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(Chat::costs.size(), 1u);
}

TEST_F(ChatTest, AnyOfTwoWindowsAnswering) {
  ChatPage first("https://claude.ai/chat/1"), second("https://claude.ai/cowork/2");
  app({first.root, second.root});
  switchOn(1);
  second.answer(true);
  step();
  EXPECT_EQ(reported, std::vector<bool>{true});
  step(); // quick: each page's own box
  first.answer(true);
  second.answer(false);
  step();
  EXPECT_EQ(reported, std::vector<bool>{true});
  first.answer(false);
  step();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_EQ(Chat::boxes.size(), 2u);
}

// A pass looks through the app's first windows only, and the web-area walks of all of them share one
// budget: the chat page's window (the walk visits 3 of its elements) is looked through after windows
// that spend the rest of the budget, and not after one more element, nor after the first windows.
TEST_F(ChatTest, APassLooksThroughTheFirstWindowsWithOneBudgetForAll) {
  struct Case {
    int before; // windows before the chat page's
    int spends; // elements each of them has, all visited by the walk
    bool answering;
  } cases[] = {
      {0, 0, true},
      {Chat::windowBudget - 1, 2, true},
      {Chat::windowBudget, 2, false},
      {1, Chat::areaBudget - 3, true},
      {1, Chat::areaBudget - 2, false},
      {4, (Chat::areaBudget - 3) / 4, true},
  };
  switchOn();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " windows of " << c.spends << " elements first");
    ChatPage chat;
    chat.answer(true);
    auto root = node("application");
    for (int w = 0; w < c.before; ++w) {
      auto window = root->add(node("frame"));
      for (int k = 1; k < c.spends; ++k)
        window->add(node("label"));
    }
    root->add(node("frame", {node("filler", {chat.root})}));
    desktop->apps = {{"claude", root}};
    Chat::level.reset();
    step();
    EXPECT_EQ(Chat::answering, c.answering);
  }
}

TEST_F(ChatTest, PageWithoutTextFieldIsSearchedOnFullPassesOnly) {
  auto stop = stopButton();
  auto bare = page("https://claude.ai/chat/1", {node("group", {stop})});
  app({bare});
  switchOn();
  step();
  step();
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_EQ(count("[chat] no text field around the Stop button; looking through whole pages"), 1);
  EXPECT_FALSE(Chat::level.has_value());

  // With a level learned elsewhere, quick passes skip the page; the full pass 20 s on sees it again.
  Chat::level = 1;
  step();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  step(20);
  EXPECT_EQ(reported, (std::vector<bool>{true, false, true}));
}

TEST_F(ChatTest, LayoutChangeLearnsANewLevelAtTheNextFullPass) {
  ChatPage chat;
  app({chat.root});
  switchOn(1); // the level saved by an earlier run
  chat.answer(true);
  step(); // full (the first): the button lies in the known box
  EXPECT_EQ(count("[chat] the Stop button's box is"), 1);
  step();
  EXPECT_EQ(reported, std::vector<bool>{true});

  // The app moves the Stop button up to the header: the box no longer holds it.
  chat.tools->remove(chat.stop);
  chat.header->add(chat.stop);
  step();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  step(20);
  EXPECT_EQ(reported, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Chat::level, 2);
  EXPECT_NE(appLog().find("[chat] the Stop button's box is 2 levels above the text field"),
            std::string::npos);
  EXPECT_EQ(loadState().value("chatStopLevel", Json()), Json(2));
  step();
  EXPECT_EQ(reported, (std::vector<bool>{true, false, true}));
}

TEST_F(ChatTest, StaleElementsAreFoundAfresh) {
  ChatPage chat;
  app({chat.root});
  switchOn(1);
  chat.answer(true);
  step();
  // The page is replaced by a new one: the cached web area and box stop answering.
  ChatPage next("https://claude.ai/chat/77");
  next.answer(true);
  chat.root->gone = true;
  chat.composer->gone = true;
  app({next.root});
  step();
  step();
  EXPECT_EQ(reported, std::vector<bool>{true});
  ASSERT_EQ(Chat::boxes.size(), 1u);
  EXPECT_TRUE(Chat::boxes[0].second->same(*next.composer));
}

TEST_F(ChatTest, SwitchingOffWhileAnsweringEndsTheChatAndStopsPasses) {
  ChatPage chat;
  app({chat.root});
  switchOn();
  EXPECT_EQ(desktop->prompts, 0);
  chat.answer(true);
  step();
  ASSERT_EQ(reported, std::vector<bool>{true});
  changes = 0;

  Chat::set(false);
  EXPECT_EQ(offs, 1);
  EXPECT_FALSE(Chat::answering);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(loadState().value("chatWatch", Json()), Json(false));
  EXPECT_NE(appLog().find("[chat] off"), std::string::npos);
  Chat::costs.clear();
  MemoryNode::reads = 0;
  step();
  step();
  EXPECT_EQ(MemoryNode::reads, 0);
  EXPECT_TRUE(Chat::costs.empty());
  EXPECT_EQ(reported, std::vector<bool>{true});

  // A result already on its way when watching went off is dropped.
  Chat::report(true, 1, true);
  EXPECT_EQ(reported, std::vector<bool>{true});
}

TEST_F(ChatTest, SwitchingOnAsksForAccessibilityWhenItIsOff) {
  desktop->trust = false;
  EXPECT_FALSE(Chat::on());
  Chat::set(true);
  EXPECT_TRUE(Chat::on());
  EXPECT_EQ(desktop->prompts, 1);
  EXPECT_EQ(loadState().value("chatWatch", Json()), Json(true));
  Chat::openAccessibilitySettings();
  desktop->hasSettings = false;
  Chat::openAccessibilitySettings();
  EXPECT_EQ(desktop->settingsOpened, 2);
  EXPECT_EQ(count("[chat] this desktop has no accessibility settings to open"), 1);
}

TEST_F(ChatTest, TrustChangesArePostedAndStopPasses) {
  ChatPage chat;
  chat.answer(true);
  app({chat.root});
  switchOn();
  changes = 0;
  desktop->trust = false;
  step();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(Chat::costs.empty());
  step();
  EXPECT_EQ(changes, 1);
  desktop->trust = true;
  step();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(reported, std::vector<bool>{true});
}

TEST_F(ChatTest, TimingLineEveryReportPeriodAlsoWithoutTheApp) {
  Chat::reportEvery = 60;
  switchOn();
  for (int i = 0; i < 59; ++i)
    step();
  EXPECT_EQ(count("[chat] looks:"), 0);
  step(3);
  ASSERT_EQ(count("[chat] looks:"), 1);
  std::regex line(
      R"(\[chat\] looks: avg \d+ ms, max \d+ ms; 0 of 60 in the Stop button's box only, avg 0\.0 ms)");
  EXPECT_TRUE(std::regex_search(appLog(), line)) << appLog();
  EXPECT_TRUE(Chat::costs.empty());

  // Switched off: no passes, so no timing lines.
  Chat::set(false);
  for (int i = 0; i < 70; ++i)
    step();
  EXPECT_EQ(count("[chat] looks:"), 1);
}

// An app of sockets that each claim two billion children and hand out every one asked for as a new such
// socket, one read each. Each pass ends after a few reads per element its walks may visit (its role, its
// listing, its own read as a child), not after as many children as each of them could still visit; where
// the app itself is such a socket, its two billion windows, each as deep and wide, cost a pass no more
// than one of them.
TEST_F(ChatTest, APassOverEndlessSocketsEndsAfterAFewReadsPerElementItMayVisit) {
  ChatPage chat;
  chat.answer(true);
  chat.composer->add(MemoryNode::endless());
  struct Case {
    std::string name;
    std::function<void()> install;
    int mayVisit; // the elements a pass's walks may visit
    bool answering;
  };
  const std::vector<Case> cases{
      {"in place of the app's windows",
       [&] {
         desktop->apps = {{"claude", MemoryNode::endless()}};
       },
       Chat::windowBudget + Chat::areaBudget, false},
      {"below the app's one window", [&] { app({MemoryNode::endless()}); }, 1 + Chat::areaBudget, false},
      // The walks for the page's text field, through the box's elements and for the Stop button.
      {"in the Stop button's box", [&] { app({chat.root}); }, 3 * Chat::searchBudget, true},
  };
  // Beyond so many reads nothing answers, so a pass that reads without bound ends too and shows how far
  // it went.
  MemoryNode::readLimit = 20'000'000;
  switchOn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.install();
    Chat::level.reset();
    for (int pass = 0; pass < 3; ++pass) { // a full pass, then quick ones where a box is learned
      SCOPED_TRACE(pass);
      MemoryNode::allReads = 0;
      Chat::costs.clear();
      step();
      EXPECT_EQ(Chat::costs.size(), 1u);
      EXPECT_LE(MemoryNode::allReads, 3L * c.mayVisit);
      EXPECT_EQ(Chat::answering, c.answering);
    }
  }
  EXPECT_EQ(Chat::level, 1);
}

TEST_F(ChatTest, AppGoneEmptiesTheCachesAndEndsTheAnswer) {
  ChatPage chat;
  chat.answer(true);
  app({chat.root});
  switchOn();
  step();
  ASSERT_EQ(reported, std::vector<bool>{true});
  EXPECT_FALSE(Chat::windowPages.empty());
  desktop->apps.clear();
  step();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_TRUE(Chat::windowPages.empty());
  EXPECT_TRUE(Chat::boxes.empty());
}

} // namespace

// Switched off, the main loop looks at the permission with what is known without asking, and hands the
// watcher a turn only when that changed or is not known; the watcher then posts a real change as before.
TEST_F(ChatTest, SwitchedOffTheMainLoopHandsATurnOnlyWhenThePermissionMayHaveChanged) {
  Chat::set(false);
  Chat::queue().runDue();
  drain();
  Chat::wasAllowed = true;
  Chat::offSeen = true;
  desktop->known = true;
  changes = 0;
  auto look = [&] {
    Chat::offLook();
    Chat::queue().runDue();
    drain();
  };
  int asked = 0;
  desktop->asked = &asked;
  look();
  look();
  EXPECT_EQ(asked, 0) << "known and unchanged: the watcher is not woken";
  desktop->trust = false;
  desktop->known = false;
  look();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(changes, 1);
  look();
  EXPECT_EQ(asked, 1);
  desktop->known = std::nullopt; // only asking can tell
  look();
  look();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(changes, 1);
  desktop->trust = true;
  look();
  EXPECT_EQ(changes, 2);
  // Switched on, the watcher's own loop looks.
  Chat::set(true);
  asked = 0;
  look();
  EXPECT_EQ(asked, 0);
}
