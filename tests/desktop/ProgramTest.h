#pragma once
// Tests of the real program: `quillo` started on a private display with a window manager, with a
// temporary home, a web folder of the test's choice and a page script (QUILLO_EVAL) whose result the
// program logs.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RealProgram.h"
#include "core/State.h"
#include "support/Patience.h"
#include "support/Process.h"
#include "support/TempHome.h"

class ProgramTest : public ::testing::Test {
protected:
  using Json = nlohmann::json;

  explicit ProgramTest(const std::filesystem::path& web) : home(web) {}

  // The display is 1280 × 800 and openbox reserves nothing: the pet starts 24 points in from the
  // bottom-right corner.
  static constexpr int START_X = 1280 - 220 - 24;
  static constexpr int START_Y = 800 - 220 - 24;

  // One desktop for every test of the program, so its window manager starts once.
  static PrivateDesktop& desktop() { return managedDesktop(); }
  void SetUp() override {
    ASSERT_TRUE(desktop().ready());
    desktop().use();
    unsetenv("QUILLO_EVAL");
    unsetenv("QUILLO_SNAPSHOT");
    desktop().warpPointer(10, 10);
    // A returning user: a first start would greet with the welcome window in front of the pet.
    saveState({{"welcomed", "0"}});
  }

  // Starts quillo (or the test build of it) with a page script run after each load.
  std::unique_ptr<Process> start(const std::string& script, const std::string& program = QUILLO_BINARY) {
    setenv("QUILLO_EVAL", home.write("eval.js", script).c_str(), 1);
    auto quillo = std::make_unique<Process>(std::vector<std::string>{program});
    EXPECT_TRUE(quillo->waitFor("[lang] en")) << quillo->all();
    return quillo;
  }
  std::optional<Window> petWindow() {
    std::optional<Window> found;
    PrivateDesktop::until([&] { return (found = desktop().find("Quillo")).has_value(); }, PATIENCE);
    return found;
  }
  // Waits until `window` shows at `place` (x, y, width, height in root coordinates) and the state holds that
  // place as its "x" and "y".
  ::testing::AssertionResult showsAt(Window window, const std::vector<int>& place,
                                     double seconds = PATIENCE) {
    std::vector<int> shown;
    Json state;
    if (PrivateDesktop::until(
            [&] {
              shown = desktop().geometry(window);
              state = loadState();
              return shown == place && state["x"] == place.at(0) && state["y"] == place.at(1);
            },
            seconds))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shown at " << Json(shown) << ", saved " << state["x"] << ","
                                         << state["y"] << ", not " << Json(place);
  }
  // Moves the pointer in small steps, as a hand would.
  void glide(int fromX, int fromY, int toX, int toY) {
    for (int step = 1; step <= 20; ++step) {
      desktop().warpPointer(fromX + (toX - fromX) * step / 20, fromY + (toY - fromY) * step / 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  // Grabs the pet in its middle once the page script has logged "dragging", carries it CARRY_X points
  // to the right and CARRY_Y down, and gives back the script's result.
  static constexpr int CARRY_X = -300, CARRY_Y = -200;
  Json carry(Process& quillo) {
    if (!petWindow()) return "no pet window";
    int grabX = START_X + 110, grabY = START_Y + 110;
    desktop().warpPointer(grabX, grabY);
    if (!quillo.waitFor("[page] dragging")) return "never dragging: " + quillo.all();
    glide(grabX, grabY, grabX + CARRY_X, grabY + CARRY_Y);
    return evalResult(quillo);
  }
  // The pet stands where `carry` left it, and that place is saved (once the window manager has answered:
  // on a busy machine it may still be moving the window when the drag ends).
  void expectCarried() {
    auto window = desktop().find("Quillo");
    ASSERT_TRUE(window);
    EXPECT_TRUE(showsAt(*window, {START_X + CARRY_X, START_Y + CARRY_Y, 220, 220}));
  }

  TempHome home;
};
