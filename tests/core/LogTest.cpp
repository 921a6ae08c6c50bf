/*
 * `log` prints its parts to standard output, joined by spaces, and appends the same line with a
 * time stamp to "app.log" in `DATA_DIR`, creating the folder first. If the folder cannot be made,
 * only the print happens. `outsideText` turns foreign text into a single line of at most 2000
 * characters.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/Globals.h"
#include "core/Log.h"
#include "platform/Clock.h"
#include "support/TempHome.h"

TEST(Log, CreatesTheFolderAndAppendsTimedLines) {
  TempHome home;
  // The stamp expected below is 22:13:20 even with `TZ` set to Tokyo, nine hours ahead, so the
  // log's time is UTC.
  FakeClock clock(Clock::fromSeconds(1'700'000'000.0)); // 22:13:20 UTC
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();

  testing::internal::CaptureStdout();
  // An empty part still takes its place between the spaces: "[pets]", "" and 42 give "[pets]  42",
  // with two spaces.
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
  // The file standing in the folder's place is left untouched.
  EXPECT_EQ(TempHome::read(DATA_DIR), "a file where the folder must be");
}

TEST(Log, OutsideTextIsOneLineOfAtMostTwoThousandCharacters) {
  const std::string many(2000, 'x');
  const std::string umlauts = [] {
    std::string text;
    for (int i = 0; i < 2001; ++i)
      text += "\u00e4";
    return text;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"plain \u00e4 text", "plain \u00e4 text"},
      {std::string("a\0b\x7f", 4), R"(a\u0000b\u007f)"},
      {"bad \xff\xc3 bytes", "bad \uFFFD\uFFFD bytes"},
      {many, many},
      {many + "y", many + "\u2026"},
      {umlauts, umlauts.substr(0, 4000) + "\u2026"},
  };
  for (const auto& [text, fit] : cases)
    EXPECT_EQ(outsideText(text), fit) << text.substr(0, 40);
}
