/*
 * Runs the real program as a child process and checks how it picks a mode from its flags and
 * surroundings: which console flag wins, what a start with no display tells the user, and that the
 * signals mode sends its ready line through a pipe without holding it back.
 */
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/Run.h"
#include "support/TempHome.h"

TEST(EntryPoint, SessionsWithNothingToListExitsCleanly) {
  TempHome home;
  auto run = runQuillo({"--signals", "--sessions"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("ready."), std::string::npos) << "--sessions wins over --signals";
}

TEST(EntryPoint, NormalStartWithoutADisplayPointsAtTheConsoleModes) {
  TempHome home;
  // The display is copied before it is cleared, because the variables belong to the whole test
  // process and later tests still need it.
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto run = runQuillo({});
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--signals"), std::string::npos);
}

TEST(EntryPoint, SignalsModeWritesItsLinesAtOnceIntoAPipe) {
  TempHome home;
  // The output goes to a pipe, so the ready line is only seen if the program flushes it at once.
  Process quillo({QUILLO_BINARY, "--signals"});
  ASSERT_TRUE(quillo.running());
  EXPECT_TRUE(quillo.waitFor("ready. states: hands-on | hands-off | thinking | tool | approval | done | rest | idle\n"))
      << quillo.all();
}
