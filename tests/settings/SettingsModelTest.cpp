// The settings model: what it reads, how it words ranges and update checks, and when it reloads.
#include <gtest/gtest.h>

#include "core/Globals.h"
#include "core/State.h"
#include "platform/NotificationCenter.h"
#include "settings/SettingsModel.h"
#include "bundle/Updates.h"
#include "sessions/Chat.h"
#include "support/TempHome.h"

namespace {

// What the chat watcher, the login item and the update checks report, set by each test.
struct Owners {
  bool chatOn = false, chatAllowed = false, autoUpdate = false;
  Login::State login;
  std::optional<std::string> update;
  std::optional<Instant> lastCheck;
  // Each source reads the field when it is called rather than copying it, so a change to the
  // owners after make() shows up at the model's next load.
  SettingsSources sources() {
    return {[this] { return chatOn; },     [this] { return chatAllowed; }, [this] { return login; },
            [this] { return autoUpdate; }, [this] { return update; },      [this] { return lastCheck; }};
  }
};

// Each test gets a temporary home holding English, German and Chinese texts, and owners that it
// sets as it likes. The German and Chinese files hold only the last-check line, so every other key
// comes from English.
class Model : public ::testing::Test {
protected:
  Model() {
    home.write(home.web() / "locales/en.json",
               R"({"wait.minutes":"{n} min","wait.hours":"{n} h","updates.never":"Never checked",
                   "updates.last":"Last checked {when}","settings.title":"Settings"})");
    home.write(home.web() / "locales/de.json", R"({"updates.last":"Zuletzt {when}"})");
    home.write(home.web() / "locales/zh.json", R"({"updates.last":"上次检查：{when}"})");
    fillGlobals();
  }
  // Each call builds a new model with no actions and the live owners, so it reads the state file
  // as that file stands at that moment.
  std::unique_ptr<SettingsModel> make() {
    return std::make_unique<SettingsModel>(SettingsActions{}, owners.sources());
  }

  TempHome home;
  Owners owners;
};

} // namespace

TEST_F(Model, FieldsAfterLoad) {
  saveState({{"petHidden", true},
             {"scale", 0.75},
             {"lang", "de"},
             {"sounds", Json::object({{"work", false}})},
             {"soundVolume", 0.3},
             {"agents", Json::object({{"codex", false}})},
             {"listMinutes", 240}});
  // Members in order: chat on, chat not allowed, automatic updates, a login state that is on,
  // awaiting approval and offered, update "2.0", and a last check at 1000 seconds.
  owners = {true, false, true, {true, true, true}, "2.0", Clock::fromSeconds(1000)};
  auto model = make();
  EXPECT_FALSE(model->petVisible());
  EXPECT_EQ(model->scale(), 0.75);
  EXPECT_EQ(model->lang(), "de");
  // Only "work" is stored; every other sound the model knows is reported as on.
  EXPECT_EQ(model->sounds(),
            (std::map<std::string, bool>{{"work", false}, {"done", true}, {"drag", true}, {"pet", true}}));
  EXPECT_EQ(model->volume(), 0.3);
  // Agents follow the same rule: "codex" is off as stored, and the others are on.
  EXPECT_EQ(model->agents(), (std::map<std::string, bool>{
                                 {"claude", true}, {"codex", false}, {"copilot", true}, {"grok", true}}));
  EXPECT_EQ(model->minutes(), 240);
  EXPECT_TRUE(model->chatOn());
  EXPECT_FALSE(model->chatAllowed());
  EXPECT_TRUE(model->login());
  EXPECT_TRUE(model->loginNeedsApproval());
  EXPECT_TRUE(model->autoUpdate());
  EXPECT_EQ(model->update(), "2.0");
  EXPECT_EQ(model->lastCheck(), Clock::fromSeconds(1000));
  EXPECT_EQ(model->tab(), "general");
  EXPECT_EQ(model->t().at("updates.last"), "Zuletzt {when}") << "German over English";
}

TEST_F(Model, PetVisibleAndLanguageFallBack) {
  const std::pair<const char*, bool> hidden[] = {
      {R"({"petHidden":true})", false},
      {R"({"petHidden":false})", true},
      {R"({})", true},
      {R"({"petHidden":"true"})", true},
  };
  for (auto& [state, visible] : hidden) {
    home.write(STATE_FILE, state);
    EXPECT_EQ(make()->petVisible(), visible) << state;
  }
  const std::pair<const char*, std::string> langs[] = {
      {R"({"lang":"zh"})", "zh"}, {R"({"lang":"xx"})", ""}, {R"({"lang":5})", ""}, {R"({})", ""}};
  for (auto& [state, lang] : langs) {
    home.write(STATE_FILE, state);
    EXPECT_EQ(make()->lang(), lang) << state;
  }
}

TEST_F(Model, TextsWithVariables) {
  auto model = make();
  // Under an hour the span is shown in minutes; from 60 on it is whole hours rounded down, so 90
  // gives "1 h".
  const std::pair<int, std::string> spans[] = {{15, "15 min"}, {59, "59 min"}, {60, "1 h"},
                                               {90, "1 h"},    {240, "4 h"},   {720, "12 h"}};
  for (auto& [minutes, text] : spans)
    EXPECT_EQ(model->span(minutes), text) << minutes;
  EXPECT_EQ(model->s("no.such.key"), "no.such.key");
  EXPECT_EQ(model->s("odd {n} key", {{"n", "3"}}), "odd 3 key") << "a missing key still takes its variables";
  // The "{n}" put in is not read again, so it stays literal instead of being replaced a second
  // time.
  EXPECT_EQ(model->s("wait.minutes", {{"n", "{n}"}}), "{n} min") << "a value is put in once";
  // A variable the text does not use changes nothing, and the unfilled "{n}" is kept.
  EXPECT_EQ(model->s("wait.hours", {{"x", "1"}}), "{n} h");
}

TEST_F(Model, LastCheckWording) {
  FakeClock clock;
  EXPECT_EQ(make()->checked(), "Never checked");
  // The last check is set five minutes before the fake clock's now, so each language words a
  // five-minute gap.
  owners.lastCheck = clock.now() - std::chrono::minutes(5);
  const std::pair<const char*, std::string> cases[] = {
      {"en", "Last checked 5 minutes ago"},
      {"de", "Zuletzt 5 minutes ago"}, // every language but Chinese gets the English wording
      {"zh", "上次检查：5分钟前"},
  };
  for (auto& [lang, text] : cases) {
    saveState({{"lang", lang}});
    EXPECT_EQ(make()->checked(), text) << lang;
  }
}

TEST(RelativeTime, LargestWholeUnit) {
  Instant now = Clock::fromSeconds(1'000'000'000);
  // The largest whole unit wins. 8 days gives "1 week", 65 days gives "2 months" and 800 days
  // gives "2 years". A negative gap reads as future time, and French falls back to English.
  const std::tuple<double, const char*, std::string> cases[] = {
      {0, "en", "0 seconds ago"},
      {1, "en", "1 second ago"},
      {59, "en", "59 seconds ago"},
      {60, "en", "1 minute ago"},
      {7200, "en", "2 hours ago"},
      {86400 * 8, "en", "1 week ago"},
      {86400 * 65, "en", "2 months ago"},
      {86400 * 800, "en", "2 years ago"},
      {-120, "en", "in 2 minutes"},
      {3600, "zh", "1小时前"},
      {-30, "zh", "30秒钟后"},
      {86400 * 3, "fr", "3 days ago"},
  };
  // The gap is truncated to whole seconds before it is taken from now.
  for (auto& [ago, lang, text] : cases)
    EXPECT_EQ(SettingsModel::relative(now - std::chrono::seconds(static_cast<long long>(ago)), now, lang),
              text)
        << ago;
}

TEST_F(Model, ReloadsOnEveryAnnouncement) {
  auto model = make();
  int loads = 0;
  model->onLoad = [&] { ++loads; };
  int notifications = 0;
  model->changed.connect([&] { ++notifications; });
  owners.chatOn = true;
  NotificationCenter::shared().post(CHAT_CHANGED);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(model->chatOn());
  EXPECT_EQ(notifications, 15) << "one load notifies once per field but the tab";
  owners.update = "3.1";
  NotificationCenter::shared().post(UPDATES_CHANGED);
  EXPECT_EQ(model->update(), "3.1");
  // Saving state is announced as well, so this is the third load: one for chat, one for updates
  // and one for the save.
  saveState({{"x", 10}}); // any key, the pet's position say
  EXPECT_EQ(loads, 3);
  model->tab.set("about");
  saveState({{"x", 11}});
  EXPECT_EQ(model->tab(), "about") << "a load keeps the tab";
  // Once the model is gone its onLoad no longer runs, so the count stays at the 4 reached by the
  // save of x = 11.
  model.reset();
  saveState({{"x", 12}}); // a model that went away no longer listens
  EXPECT_EQ(loads, 4);
}

TEST_F(Model, WritesGoToTheirOwners) {
  auto model = make();
  int loads = 0;
  model->onLoad = [&] { ++loads; };
  model->setMinutes(60);
  EXPECT_EQ(loadState()["listMinutes"], 60);
  // setMinutes only writes the state file; the new value reaches the model through the load that
  // the save announces.
  EXPECT_EQ(model->minutes(), 60) << "through the reload the state file's announcement causes";
  EXPECT_EQ(loads, 1);

  model->setAutoUpdate(true);
  EXPECT_TRUE(Updates::shared().automatic());
  EXPECT_EQ(loads, 2);
  // The shared updater's flag is put back off so that later tests start from automatic updates
  // off.
  Updates::shared().automatic(false);

  setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
  // Built without sources, this model reads the real login item, which lands in the temporary
  // config folder set just above.
  auto real = std::make_unique<SettingsModel>(SettingsActions{});
  real->setLogin(true);
  EXPECT_TRUE(real->login()) << "read back from the autostart entry";
  real->setLogin(false);
  EXPECT_FALSE(real->login());
  unsetenv("XDG_CONFIG_HOME");
}
