#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/desktop/IdleSeconds.h"

namespace {

// Sets DISPLAY for one test and puts the old value back.
struct DisplayAs {
  explicit DisplayAs(const char *value) {
    if (const char *old = std::getenv("DISPLAY")) saved = old;
    if (value)
      setenv("DISPLAY", value, 1);
    else
      unsetenv("DISPLAY");
  }
  ~DisplayAs() {
    if (saved)
      setenv("DISPLAY", saved->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  std::optional<std::string> saved;
};

} // namespace

TEST(IdleSeconds, ReadsTheDisplaysIdleTime) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the window tests run under Xvfb";
  auto first = idleSeconds();
  ASSERT_TRUE(first);
  EXPECT_GE(*first, 0.0);
  auto again = idleSeconds(); // the connection is kept
  ASSERT_TRUE(again);
  EXPECT_GE(*again, *first);
}

TEST(IdleSeconds, NoneWithoutADisplay) {
  {
    DisplayAs none(nullptr);
    EXPECT_EQ(idleSeconds(), std::nullopt);
  }
  {
    DisplayAs unreachable(":9999");
    EXPECT_EQ(idleSeconds(), std::nullopt);
    EXPECT_EQ(idleSeconds(), std::nullopt);
  }
  if (std::getenv("DISPLAY")) {
    EXPECT_TRUE(idleSeconds()); // back on the real one
  }
}
