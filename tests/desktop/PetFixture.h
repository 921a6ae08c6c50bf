#pragma once
// A real pet controller inside the test program, on a private display, with a temporary home and the
// stand-in character page of fixtures/web (or another web folder). Only the test speaks for the user.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "GtkDesktop.h"
#include "core/State.h"
#include "platform/MainQueue.h"
#include "shell/Pet.h"
#include "support/Patience.h"
#include "support/RunQueued.h"
#include "support/TempHome.h"

inline const std::filesystem::path FIXTURE_WEB =
    std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/desktop/fixtures/web";

class PetFixture : public ::testing::Test {
protected:
  explicit PetFixture(const std::filesystem::path& web = FIXTURE_WEB) : home(web) {}

  static void SetUpTestSuite() { ASSERT_TRUE(gtkOnAPrivateDesktop()); }

  // Builds the controller (after the test has written what the state file should hold).
  Pet& make() {
    pet = Pet::create();
    // The display's idle time is not the test's: it counts from the private X server's start or the last
    // input a test made, so the tracker, which reads it as the page finishes loading, would report a hand
    // on the keyboard whenever the page loads soon after, and the display's alarms every crossing of the
    // mark from then on. Before the page can load, the tracker gets the answers of a display that cannot
    // tell the idle time (no reading, no alarms); a test relays the user's messages itself.
    pet->signals.idleSeconds = [] { return std::optional<double>(); };
    pet->signals.idleCrossings = nullptr;
    return *pet;
  }
  // Builds the controller and waits for the character page to finish loading.
  Pet& loaded() {
    make();
    EXPECT_TRUE(runMainLoopUntil([&] { return pet->started; }, PATIENCE))
        << "the page never finished loading";
    return *pet;
  }

  // Runs `body` as an async function in the page and gives back its JSON result.
  Pet::Json page(const std::string& body) {
    std::optional<std::string> result;
    pet->web->callAsync(body, [&](const std::string& text, bool failed) { result = failed ? "\"failed\"" : text; });
    runMainLoopUntil([&] { return result.has_value(); }, PATIENCE);
    return Pet::Json::parse(result.value_or("null"), nullptr, false);
  }
  // The events the page has received, in order, as [name, payload] pairs.
  Pet::Json events() { return page("return window.__events;"); }
  // Lets queued work on the main loop run.
  static void settle(double seconds = 0.2) {
    runMainLoopUntil([] { return false; }, seconds);
  }

  TempHome home;
  std::shared_ptr<Pet> pet;
};
