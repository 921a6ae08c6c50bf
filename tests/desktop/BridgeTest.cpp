// The page's messages and their replies, the events the page receives, and the settings actions.
#include "PetFixture.h"

#include <X11/extensions/XTest.h>

#include "core/Globals.h"
#include "core/Locale.h"
#include "platform/desktop/IdleWatch.h"
#include "support/Patience.h"

using Json = Pet::Json;

namespace {

std::string lastLogLine() {
  std::string log = TempHome::read(DATA_DIR / "app.log");
  if (!log.empty() && log.back() == '\n') log.pop_back();
  return log.substr(log.rfind('\n') + 1);
}

} // namespace

using Bridge = PetFixture;

TEST_F(Bridge, RepliesToEachMessage) {
  saveState({{"sounds", Json{{"work", false}}}, {"soundVolume", 0.3}});
  make();
  Json sound = {{"work", false}, {"done", true}, {"drag", true}, {"pet", true}, {"volume", 0.3}};
  const std::pair<Json, Json> cases[] = {
      {"dragStart", nullptr},            // a bare text counts as an empty map
      {Json::array({"sound"}), nullptr}, // so does a list
      {{{"arg", 1}}, nullptr},           // no name
      {{{"name", 7}}, nullptr},          // a name that is no text
      {{{"name", "Sound"}}, nullptr},    // names are case-sensitive
      {{{"name", "unknown"}}, nullptr},
      {{{"name", "sound"}}, sound},
      {{{"name", "sound"}, {"arg", "ignored"}}, sound},
      {{{"name", "strings"}}, Json(strings())},
      {{{"name", "pet"}}, nullptr}, // no character could be found
      {{{"name", "drop"}}, {{"error", "drop.notPack"}}},
      {{{"name", "dragEnd"}}, nullptr}, // no drag running: nothing happens
      {{{"name", "menu"}}, nullptr},
  };
  for (auto &[body, reply] : cases)
    EXPECT_EQ(pet->receive(body), reply) << body.dump();
  EXPECT_FALSE(loadState().contains("x")) << "a dragEnd without a dragStart does not settle";
  EXPECT_EQ(Json(strings()),
            Json({{"menu.quit", "Quit Quillo"}, {"menu.showPet", "Show Pet"}, {"sound.work", "Working"}}));
}

TEST_F(Bridge, LogMessagesGoToTheLog) {
  make();
  const std::pair<Json, std::string> cases[] = {
      {{{"name", "log"}, {"arg", "hello page"}}, "[page] hello page"},
      {{{"name", "log"}}, "[page] "},
      {{{"name", "log"}, {"arg", {{"n", 2}}}}, "[page] {\"n\":2}"},
      {{{"name", "log"}, {"arg", 1.5}}, "[page] 1.5"},
  };
  for (auto &[body, line] : cases) {
    EXPECT_EQ(pet->receive(body), nullptr);
    EXPECT_EQ(lastLogLine().substr(9), line); // after "HH:mm:ss "
  }
}

TEST_F(Bridge, EachDropIsAnsweredOnce) {
  make();
  pet->web->dropped = "/tmp/Cat.QUILLO";
  EXPECT_EQ(pet->receive({{"name", "drop"}}), Json::object());
  EXPECT_EQ(pet->receive({{"name", "drop"}}), Json({{"error", "drop.notPack"}}));
  pet->web->dropped = "/tmp/cat.zip";
  EXPECT_EQ(pet->receive({{"name", "drop"}}), Json({{"error", "drop.notPack"}}));
  EXPECT_FALSE(pet->web->dropped);
}

TEST_F(Bridge, EventsReachThePage) {
  loaded();
  pet->previewSound("done");
  pet->relay({{"kind", "waiting"}, {"count", 3}});
  pet->relay({{"kind", "ai"}, {"state", "thinking"}, {"busy", 1}, {"source", "claude"}});
  pet->hover.mouseEntered();
  pet->hover.mouseExited();
  EXPECT_EQ(events(), Json::parse(R"([["preview","done"],
      ["signal",{"count":3,"kind":"waiting"}],
      ["signal",{"busy":1,"kind":"ai","source":"claude","state":"thinking"}],
      ["hover",true],["hover",false]])"));
  EXPECT_EQ(pet->status.label(), " 3") << "an \"ai\" message leaves the count as it is";
  pet->relay({{"kind", "waiting"}, {"count", 0}});
  EXPECT_EQ(pet->status.label(), "");
}

// The display's idle time is no test's: only what a test relays speaks for the user, though a hand is on
// the mouse while the page loads (the tracker then reads the idle time) and comes back after a rest (the
// display's alarms tell each crossing of the mark).
TEST_F(Bridge, OnlyTheTestSpeaksForTheUser) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(x);
  int step = 0;
  auto move = [&] {
    XTestFakeMotionEvent(x.get(), -1, 10 + ++step % 2, 10, 0);
    XFlush(x.get());
  };
  std::vector<double> crossings;
  auto watch = IdleWatch::start(Signals::HANDS_ON_SECONDS, [&](double idle) { crossings.push_back(idle); });
  ASSERT_TRUE(watch);
  make();
  ASSERT_TRUE(runMainLoopUntil(
      [&] {
        move();
        return pet->started;
      },
      PATIENCE))
      << "the page never finished loading";
  auto rested = [&] { return !crossings.empty() && crossings.back() >= Signals::HANDS_ON_SECONDS; };
  ASSERT_TRUE(runMainLoopUntil(rested, PATIENCE)) << "the display never told the rest";
  move();
  ASSERT_TRUE(runMainLoopUntil([&] { return !rested(); }, PATIENCE)) << "the display never told the hand";
  EXPECT_EQ(page("return __events.filter(e => e[0] == 'signal' && e[1].kind == 'user');"), Json::array());
}

TEST_F(Bridge, ChoosingACharacterSavesItAndTellsThePage) {
  loaded();
  PetPack pack;
  pack.manifest.id = "cat";
  pack.manifest.version = "1.2";
  pet->select(pack, true);
  pet->select(pack);
  EXPECT_EQ(loadState()["preset"], "cat");
  Json fresh = pack.page(), chosen = pack.page();
  fresh["fresh"] = true;
  chosen["fresh"] = false;
  EXPECT_EQ(events(), Json::array({{"pet", fresh}, {"pet", chosen}}));
  EXPECT_EQ(fresh["id"], "cat");
}

TEST_F(Bridge, SettingsActionsWriteTheStateAndTellThePage) {
  saveState({{"sound", false}, {"lang", "en"}});
  loaded();
  SettingsActions actions = pet->settings().actions;
  EXPECT_EQ(&pet->settings(), &pet->settings()) << "the settings window is built once";

  actions.setVolume(1.7);
  EXPECT_EQ(loadState()["soundVolume"], 1.0);
  actions.setVolume(-0.2);
  EXPECT_EQ(loadState()["soundVolume"], 0.0);
  actions.setSounds({{"work", true}, {"done", false}});
  EXPECT_FALSE(loadState().contains("sound")) << "the old switch goes when the sounds are saved";
  EXPECT_EQ(loadState()["sounds"], Json({{"work", true}, {"done", false}}));
  actions.setLang(std::nullopt);
  EXPECT_FALSE(loadState().contains("lang"));
  actions.setAgents({{"claude", true}, {"codex", false}});
  EXPECT_EQ(loadState()["agents"], Json({{"claude", true}, {"codex", false}}));
  EXPECT_EQ(pet->signals.agentsOff(), std::set<std::string>{"codex"});
  actions.previewSound("pet");

  Json sound0 = {{"work", false}, {"done", false}, {"drag", false}, {"pet", false}, {"volume", 1.0}};
  Json sound1 = sound0;
  sound1["volume"] = 0.0;
  Json sound2 = {{"work", true}, {"done", false}, {"drag", true}, {"pet", true}, {"volume", 0.0}};
  // Switching agents re-aggregates; the tracker's first aggregation always reports who is waiting.
  Json nobodyWaits = {{"kind", "waiting"}, {"count", 0}};
  EXPECT_EQ(events(), Json::array({{"sound", sound0},
                                   {"sound", sound1},
                                   {"sound", sound2},
                                   {"strings", strings()},
                                   {"signal", nobodyWaits},
                                   {"preview", "pet"}}));
}

TEST_F(Bridge, HidingAndShowingThePet) {
  loaded();
  EXPECT_TRUE(pet->window->get_visible());
  pet->settings().actions.setPetVisible(false);
  EXPECT_EQ(loadState()["petHidden"], true);
  EXPECT_FALSE(pet->window->get_visible());
  pet->settings().actions.setPetVisible(true);
  EXPECT_FALSE(loadState().contains("petHidden"));
  EXPECT_TRUE(pet->window->get_visible());
}

TEST_F(Bridge, AHiddenPetStillLoadsItsPage) {
  saveState({{"petHidden", true}});
  loaded();
  EXPECT_FALSE(pet->window->get_visible());
}

TEST_F(Bridge, ScalingGrowsAboutTheBottomCentreThenSettles) {
  saveState({{"x", 100}, {"y", 480}}); // 800 high display: bottom edge at 100
  loaded();
  EXPECT_EQ(pet->frame(), (Rect{100, 100, 220, 220}));
  pet->settings().actions.setScale(1.5);
  EXPECT_EQ(pet->frame(), (Rect{45, 100, 330, 330}));
  EXPECT_EQ(loadState()["scale"], 1.5);
  // Saved once the window is there.
  EXPECT_TRUE(runMainLoopUntil([&] { return loadState()["x"] != 100; }, PATIENCE));
  EXPECT_EQ(loadState()["x"], 45);
  EXPECT_EQ(loadState()["y"], 370);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(pet->web->webView()), 1.5);
  // Shrunk near the left edge, it may stick out by its margin and no further.
  saveState({{"scale", 1.0}});
  pet->setFrame({-200, 100, 220, 220});
  pet->setScale(0.5);
  EXPECT_EQ(pet->frame().width, 110) << "resized at once";
  // Settling glides there and then saves.
  EXPECT_TRUE(runMainLoopUntil([&] { return loadState()["x"] == -20; }, PATIENCE)) << loadState();
  EXPECT_EQ(pet->frame(), (Rect{-20, 100, 110, 110}));
}

// A page may nest a message deeply: a body deeper than the application reads counts as no map (reply
// null, nothing logged), and the bridge goes on answering. (Far deeper bodies, a hundred thousand
// levels, already fail in the page's own process while the engine copies them out.)
TEST_F(Bridge, DeeplyNestedBodiesAreAnsweredWithNull) {
  loaded();
  Json result = page(R"(
    const nested = depth => { let value = 1; for (let i = 0; i < depth; i++) value = [value]; return value; };
    const replies = {};
    for (const depth of [100, 600, 5000]) {
      try {
        replies[depth] = await pet('log', nested(depth));
      } catch (error) {
        replies[depth] = 'refused by the page';
      }
    }
    replies.after = await pet('log', 'still here');
    return replies;
  )");
  ASSERT_TRUE(result.is_object()) << result;
  EXPECT_EQ(result["100"], nullptr) << result;
  EXPECT_EQ(result["600"], nullptr) << result;
  EXPECT_TRUE(result["5000"].is_null() || result["5000"] == "refused by the page") << result;
  EXPECT_EQ(result["after"], nullptr) << result;
  std::string log = TempHome::read(DATA_DIR / "app.log");
  EXPECT_NE(log.find("[page] " + std::string(100, '[') + "1]"), std::string::npos) << "within the bound: logged";
  EXPECT_EQ(log.find(std::string(600, '[')), std::string::npos) << "beyond it: never read";
  EXPECT_EQ(lastLogLine().substr(9), "[page] still here");
}
