// The pet controller's decisions that need no window: the launch step, the status count, the event
// script and the agent switches.
#include <gtest/gtest.h>

#include "shell/Pet.h"

// The value of QUILLO_OPEN is matched case by case and exactly: unset gives the default launch,
// while a wrong case, an empty text or a trailing space gives nothing at all.
TEST(PetLogic, LaunchStepByQuilloOpen) {
  using L = Pet::Launch;
  // Anything starting with "settings" opens settings; the section is the first non-empty part
  // after the slashes, so "settings//about" gives "about" and "settings/sessions/more" gives
  // "sessions".
  const std::pair<std::optional<std::string>, L> cases[] = {
      {std::nullopt, {L::Default, std::nullopt}},
      {"gallery", {L::Gallery, std::nullopt}},
      {"welcome", {L::Welcome, std::nullopt}},
      {"update-now", {L::UpdateNow, std::nullopt}},
      {"settings", {L::Settings, std::nullopt}},
      {"settings/", {L::Settings, std::nullopt}},
      {"settings/sounds", {L::Settings, "sounds"}},
      {"settings//about", {L::Settings, "about"}},
      {"settings/sessions/more", {L::Settings, "sessions"}},
      {"settingsx", {L::Settings, std::nullopt}},
      {"Gallery", {L::Nothing, std::nullopt}},
      {"other", {L::Nothing, std::nullopt}},
      {"", {L::Nothing, std::nullopt}},
      {"gallery ", {L::Nothing, std::nullopt}},
  };
  for (auto &[open, launch] : cases)
    EXPECT_EQ(Pet::launchFor(open), launch) << open.value_or("(unset)");
}

// Only a waiting message with an integer count gives a title: above zero it is a space and the
// number, zero or below is empty, and a text or fractional count gives none.
TEST(PetLogic, StatusTitleFollowsWaitingMessages) {
  const std::pair<Pet::Json, std::optional<std::string>> cases[] = {
      {{{"kind", "waiting"}, {"count", 3}}, " 3"},
      {{{"kind", "waiting"}, {"count", 1}, {"project", "p"}}, " 1"},
      {{{"kind", "waiting"}, {"count", 0}}, ""},
      {{{"kind", "waiting"}, {"count", -2}}, ""},
      {{{"kind", "waiting"}, {"count", "3"}}, std::nullopt},
      {{{"kind", "waiting"}, {"count", 2.5}}, std::nullopt},
      {{{"kind", "waiting"}}, std::nullopt},
      {{{"kind", "ai"}, {"state", "thinking"}, {"busy", 1}, {"count", 4}}, std::nullopt},
      {{{"kind", "user"}, {"state", "hands-on"}}, std::nullopt},
      {Pet::Json::object(), std::nullopt},
  };
  for (auto &[message, title] : cases)
    EXPECT_EQ(Pet::statusTitle(message), title) << message.dump();
}

// The guard leaves the script doing nothing until the page has defined __petEmit.
TEST(PetLogic, EventScriptCallsTheGuardedPageFunction) {
  EXPECT_EQ(Pet::eventScript("hover", true), "window.__petEmit && __petEmit('hover', true)");
  EXPECT_EQ(Pet::eventScript("preview", "work"), "window.__petEmit && __petEmit('preview', \"work\")");
  // The payload is dumped as JSON with its keys in sorted order, so "busy" comes before "kind".
  EXPECT_EQ(Pet::eventScript("signal", {{"kind", "ai"}, {"busy", 2}}),
            "window.__petEmit && __petEmit('signal', {\"busy\":2,\"kind\":\"ai\"})");
  EXPECT_EQ(Pet::eventScript("pet", nullptr), "window.__petEmit && __petEmit('pet', null)");
  // A text that is not UTF-8 cannot be written as JSON: nothing is sent.
  EXPECT_EQ(Pet::eventScript("signal", {{"project", "\xff\xfe"}}), std::nullopt);
}

// Exactly the agents whose switch is false are returned; an empty map gives an empty set.
TEST(PetLogic, AgentsSwitchedOff) {
  EXPECT_EQ(Pet::switchedOff({{"claude", true}, {"codex", false}}), std::set<std::string>{"codex"});
  EXPECT_EQ(Pet::switchedOff({{"claude", false}, {"grok", false}}),
            (std::set<std::string>{"claude", "grok"}));
  EXPECT_TRUE(Pet::switchedOff({}).empty());
}

// Only the last extension counts, compared in any case, so "a.quillo.txt" is not a pack.
TEST(PetLogic, PackFilesByExtensionInAnyCase) {
  EXPECT_TRUE(Pet::isPackFile("/tmp/a.quillo"));
  EXPECT_TRUE(Pet::isPackFile("/tmp/a.QUILLO"));
  EXPECT_FALSE(Pet::isPackFile("/tmp/a.zip"));
  EXPECT_FALSE(Pet::isPackFile("/tmp/quillo"));
  EXPECT_FALSE(Pet::isPackFile("/tmp/a.quillo.txt"));
}
