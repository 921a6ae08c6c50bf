// The drawn pixels of a picture as rectangles for the X Shape extension.
#include <gtest/gtest.h>

#include "platform/desktop/WindowShape.h"

namespace {

// A picture from rows of text: '#' opaque, '+' half covered (alpha 100), '.' clear.
struct Rows {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  explicit Rows(std::vector<std::string> rows) : width(int(rows.front().size())), height(int(rows.size())) {
    for (auto& row : rows)
      for (char c : row)
        pixels.push_back(c == '#' ? 0xff202020u : c == '+' ? 0x64101010u : 0u);
  }
  Shape shape() const {
    return WindowShape::fromAlpha(reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height,
                                  width * 4, 128);
  }
};

struct Case {
  const char* what;
  std::vector<std::string> rows;
  Shape shape;
};

} // namespace

TEST(WindowShape, DrawnPixelsBecomeRectangles) {
  const std::vector<Case> cases = {
      {"nothing drawn", {"....", "...."}, {}},
      {"everything drawn", {"###", "###"}, {{0, 0, 3, 2}}},
      {"a block grows down over equal runs", {".##.", ".##.", "...."}, {{1, 0, 2, 2}}},
      {"two runs in a row", {"#..#"}, {{0, 0, 1, 1}, {3, 0, 1, 1}}},
      {"a wider row starts a new rectangle",
       {".#..", "###.", ".#.."},
       {{1, 0, 1, 1}, {0, 1, 3, 1}, {1, 2, 1, 1}}},
      {"faint pixels are not drawn", {"+#+", "+++"}, {{1, 0, 1, 1}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(Rows(c.rows).shape(), c.shape) << c.what;
}

TEST(WindowShape, TheStrideMayBeWiderThanTheRow) {
  std::vector<std::uint32_t> pixels = {0xff000000u, 0, 0xdeadbeefu, 0, 0xff000000u, 0xdeadbeefu};
  Shape shape = WindowShape::fromAlpha(reinterpret_cast<const std::uint8_t*>(pixels.data()), 2, 2, 12, 128);
  EXPECT_EQ(shape, (Shape{{0, 0, 1, 1}, {1, 1, 1, 1}}));
}
