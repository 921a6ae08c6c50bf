// The nesting bound checked on a JSON text before it is parsed.
#include <gtest/gtest.h>

#include "platform/JsonDepth.h"

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(JsonDepth, CountsListsAndObjectsOutsideTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"42", true},
      {"not json at all", true},
      {nested(3), true},
      {R"({"a":{"b":[1]}})", true},
      {nested(4), false},
      {R"({"a":{"b":[{}]}})", false},
      {R"(["[[[[[[", "{{{{"])", true},      // brackets inside texts do not count
      {R"(["a \"[[[[[[ \\", [[]]])", true}, // nor after an escaped quote
      {R"(["\\"],[[[]]])", true},           // an escaped backslash ends nothing
      {"[[[]]][[[]]][[[]]]", true},         // depth goes back down between values
      {"]]]]]][[[", true},                  // stray closers do not lend depth
      {R"(["unterminated [[[[[[)", true},
  };
  for (auto &[text, within] : cases)
    EXPECT_EQ(jsonDepthWithin(text, 3), within) << text;
}

TEST(JsonDepth, TheDefaultBound) {
  EXPECT_TRUE(jsonDepthWithin(nested(JSON_DEPTH_MAX)));
  EXPECT_FALSE(jsonDepthWithin(nested(JSON_DEPTH_MAX + 1)));
  EXPECT_FALSE(jsonDepthWithin("{\"a\":" + nested(100000) + "}"));
}
