#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>

#include "PrivateDesktop.h"
#include "platform/MainQueue.h"
#include "platform/desktop/IdleSeconds.h"
#include "platform/desktop/IdleWatch.h"
#include "support/Patience.h"
#include "support/ScopedVariable.h"

namespace {

// A display of the tests' own, where no input but theirs arrives; one for the program, since the idle
// seconds keep their connection to the display they last read (a server gone under it ends the program).
PrivateDesktop& desktop() {
  static PrivateDesktop& shared = *new PrivateDesktop; // kept for the program: see PrivateDesktop
  shared.use();
  return shared;
}

} // namespace

TEST(IdleSeconds, ReadsTheDisplaysIdleTime) {
  ASSERT_TRUE(desktop().ready());
  auto first = idleSeconds();
  ASSERT_TRUE(first);
  EXPECT_GE(*first, 0.0);
  auto again = idleSeconds(); // the connection is kept
  ASSERT_TRUE(again);
  EXPECT_GE(*again, *first);
}

TEST(IdleSeconds, NoneWithoutADisplay) {
  ASSERT_TRUE(desktop().ready());
  {
    ScopedVariable none("DISPLAY", std::nullopt);
    EXPECT_EQ(idleSeconds(), std::nullopt);
  }
  {
    ScopedVariable unreachable("DISPLAY", ":9999");
    EXPECT_EQ(idleSeconds(), std::nullopt);
    EXPECT_EQ(idleSeconds(), std::nullopt);
  }
  EXPECT_TRUE(idleSeconds()); // back on a display that answers
}

// The X server tells each crossing of the mark as it happens: the idle time reaching it, input bringing it
// back below, and nothing while the user stays away.
TEST(IdleWatch, TellsEachCrossingOfTheMark) {
  ASSERT_TRUE(desktop().ready());
  // The user is away from the mark on before the watch starts.
  ASSERT_TRUE(runMainLoopUntil([] { return idleSeconds().value_or(0) >= 0.5; }, PATIENCE));
  std::vector<double> crossings;
  auto watch = IdleWatch::start(0.3, [&](double idle) { crossings.push_back(idle); });
  ASSERT_TRUE(watch);
  Display* x = XOpenDisplay(desktop().display.c_str());
  ASSERT_TRUE(x);
  auto away = [&] { return !crossings.empty() && crossings.back() >= 0.3; };
  auto back = [&] { return !crossings.empty() && crossings.back() < 0.3; };
  for (int round = 0; round < 2; ++round) {
    XTestFakeMotionEvent(x, -1, 100 + round, 100, 0);
    XSync(x, False);
    EXPECT_TRUE(runMainLoopUntil(back, PATIENCE)) << "round " << round;
    EXPECT_TRUE(runMainLoopUntil(away, PATIENCE)) << "round " << round;
  }
  size_t told = crossings.size();
  runMainLoopUntil([] { return false; }, 0.8);
  EXPECT_EQ(crossings.size(), told);
  XCloseDisplay(x);
}

TEST(IdleWatch, NoneWithoutADisplay) {
  for (const auto& display : {std::optional<std::string>(), std::optional<std::string>(":9999")}) {
    ScopedVariable as("DISPLAY", display);
    EXPECT_FALSE(IdleWatch::start(1.5, [](double) {}));
  }
}
