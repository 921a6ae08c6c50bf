#include <gtest/gtest.h>

#include <regex>

#include "core/Globals.h"
#include "core/Log.h"
#include "platform/Clock.h"
#include "support/TempHome.h"

TEST(Log, CreatesTheFolderAndAppendsTimedLines) {
  TempHome home;
  FakeClock clock(Clock::fromSeconds(1'700'000'000.0)); // 22:13:20 UTC
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();

  testing::internal::CaptureStdout();
  log("[pets]", "", 42, "done");
  log("quit");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[pets]  42 done\nquit\n");
  EXPECT_EQ(TempHome::read(DATA_DIR / "app.log"), "22:13:20 [pets]  42 done\n22:13:20 quit\n");
  unsetenv("TZ");
  tzset();
}

TEST(Log, UnwritableFolderStillPrints) {
  TempHome home;
  home.write(DATA_DIR, "a file where the folder must be");
  testing::internal::CaptureStdout();
  log("[chat]", "off");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[chat] off\n");
  EXPECT_EQ(TempHome::read(DATA_DIR), "a file where the folder must be");
}
