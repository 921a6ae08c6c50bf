#include <gtest/gtest.h>

#include "core/Globals.h"
#include "core/State.h"
#include "platform/NotificationCenter.h"
#include "support/TempHome.h"

namespace {

struct ReaderCase {
  const char* file; // content of state.json; nullptr: no file at all
  double scale;
  std::map<std::string, bool> sounds;
  double volume;
  std::map<std::string, bool> agents;
  int minutes;
};

const std::map<std::string, bool> ALL_SOUNDS{{"work", true}, {"done", true}, {"drag", true}, {"pet", true}};
const std::map<std::string, bool> ALL_AGENTS{{"claude", true}, {"codex", true}, {"copilot", true}, {"grok", true}};

} // namespace

TEST(State, ReadersFallBackAndRepair) {
  const ReaderCase cases[] = {
      {nullptr, 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {"[1,2]", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {"plain text", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"scale":2,"listMinutes":45})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"scale":0.75,"listMinutes":240,"soundVolume":3})", 0.75, ALL_SOUNDS, 3.0, ALL_AGENTS, 240},
      {R"({"scale":"0.5","listMinutes":"60","soundVolume":"x"})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"listMinutes":60.0})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 60},
      {R"({"listMinutes":60.5})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"sound":false,"sounds":{"work":true}})", 1.0,
       {{"work", true}, {"done", false}, {"drag", false}, {"pet", false}}, 0.8, ALL_AGENTS, 30},
      {R"({"sound":false,"sounds":{"work":true,"done":"yes"}})", 1.0,
       {{"work", false}, {"done", false}, {"drag", false}, {"pet", false}}, 0.8, ALL_AGENTS, 30},
      {R"({"agents":{"codex":false,"other":false}})", 1.0, ALL_SOUNDS, 0.8,
       {{"claude", true}, {"codex", false}, {"copilot", true}, {"grok", true}}, 30},
      {R"({"agents":{"codex":false,"grok":1}})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
  };
  for (auto& c : cases) {
    TempHome home;
    if (c.file) home.write(STATE_FILE, c.file);
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    EXPECT_EQ(currentScale(), c.scale);
    EXPECT_EQ(soundSettings(), c.sounds);
    EXPECT_EQ(soundVolume(), c.volume);
    EXPECT_EQ(agentSettings(), c.agents);
    EXPECT_EQ(listMinutes(), c.minutes);
  }
}

TEST(State, SoundConfigAddsVolume) {
  TempHome home;
  home.write(STATE_FILE, R"({"sounds":{"pet":false},"soundVolume":0.25})");
  EXPECT_EQ(soundConfig(), Json::parse(R"({"work":true,"done":true,"drag":true,"pet":false,"volume":0.25})"));
}

TEST(State, SaveMergesRemovesAndAnnounces) {
  TempHome home;
  int posts = 0;
  int token = NotificationCenter::shared().observe(STATE_CHANGED, [&] { ++posts; });

  saveState({{"x", Json(10)}, {"sound", Json(false)}});
  saveState({{"sounds", Json::parse(R"({"work":false})")}, {"sound", std::nullopt}});
  saveState({{"missing", std::nullopt}});
  saveState({});

  EXPECT_EQ(loadState(), Json::parse(R"({"x":10,"sounds":{"work":false}})"));
  EXPECT_EQ(TempHome::read(STATE_FILE), R"({"sounds":{"work":false},"x":10})") << "compact JSON";
  EXPECT_EQ(posts, 4);
  NotificationCenter::shared().remove(token);
}

TEST(State, CorruptFileIsReplacedByTheChanges) {
  TempHome home;
  home.write(STATE_FILE, "[\"not\", \"an object\"]");
  saveState({{"lang", Json("de")}});
  EXPECT_EQ(loadState(), Json::parse(R"({"lang":"de"})"));
}

TEST(State, UnwritablePlaceStillAnnouncesAndKeepsDefaults) {
  TempHome home;
  // A file where the data folder must be: nothing can be created below it, even as root.
  home.write(DATA_DIR, "in the way");
  int posts = 0;
  int token = NotificationCenter::shared().observe(STATE_CHANGED, [&] { ++posts; });
  saveState({{"scale", Json(0.5)}});
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(currentScale(), 1.0);
  EXPECT_EQ(TempHome::read(DATA_DIR), "in the way");
  NotificationCenter::shared().remove(token);
}
