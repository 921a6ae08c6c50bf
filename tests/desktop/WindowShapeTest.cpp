// The drawn pixels of a picture as rectangles for the X Shape extension.
#include <gtest/gtest.h>

#include "platform/desktop/WindowShape.h"

namespace {

// A picture from rows of text: '#' opaque, '@' opaque in another colour, '=' exactly at the threshold
// (alpha 128), '-' just below it (127), '+' half covered (alpha 100), '.' clear.
struct Rows {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  // The width is taken from the first row; every row must be that long.
  explicit Rows(std::vector<std::string> rows) : width(int(rows.front().size())), height(int(rows.size())) {
    // Alpha is the top byte of each value: 0xff opaque, 0x80 is 128, 0x7f is 127, 0x64 is 100, 0
    // clear.
    for (auto& row : rows)
      for (char c : row)
        pixels.push_back(c == '#'   ? 0xff202020u
                         : c == '@' ? 0xffc0a080u
                         : c == '=' ? 0x80101010u
                         : c == '-' ? 0x7f101010u
                         : c == '+' ? 0x64101010u
                                    : 0u);
  }
  Shape shape() const {
    // The stride is 4 bytes a pixel with no padding, and the threshold is 128.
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

// Rectangles are {x, y, width, height}. A run continues a rectangle down only while the next row
// has a run with the same start and width; any other run starts a new one, as the middle row of
// the cross shows.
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
      {"the threshold itself is drawn", {"-=-"}, {{1, 0, 1, 1}}},
      // Pixels are read 64 at a time: runs that cross a word, start or end at its edge, or fill a short last one.
      {"a run across two words", {std::string(60, '.') + std::string(10, '#')}, {{60, 0, 10, 1}}},
      {"runs on either side of a word's edge",
       {std::string(63, '.') + "#" + "#" + std::string(5, '.'), std::string(63, '.') + "##" + std::string(5, '.')},
       {{63, 0, 2, 2}}},
      {"a run to the end of a long row", {std::string(130, '.') + std::string(70, '=')}, {{130, 0, 70, 1}}},
      {"many runs in a long row", {std::string(100, '#') + "." + std::string(27, '#') + ".#"},
       {{0, 0, 100, 1}, {101, 0, 27, 1}, {129, 0, 1, 1}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(Rows(c.rows).shape(), c.shape) << c.what;
}

TEST(WindowShape, TheStrideMayBeWiderThanTheRow) {
  // A stride of 12 bytes holds 3 values a row, but only 2 are pixels. The third value of each row
  // is padding that must be ignored although it would count as drawn, so row 0 keeps only column 0
  // and row 1 only column 1.
  std::vector<std::uint32_t> pixels = {0xff000000u, 0, 0xdeadbeefu, 0, 0xff000000u, 0xdeadbeefu};
  Shape shape = WindowShape::fromAlpha(reinterpret_cast<const std::uint8_t*>(pixels.data()), 2, 2, 12, 128);
  EXPECT_EQ(shape, (Shape{{0, 0, 1, 1}, {1, 1, 1, 1}}));
}

// `sameDrawn` compares two pictures directly; the last check requires it to agree with comparing
// their shapes.
TEST(WindowShape, OnlyTheDrawnPixelsDecideWhetherTwoPicturesShapeAlike) {
  struct Pair {
    const char* what;
    std::vector<std::string> one, other;
    bool same;
  };
  const std::vector<Pair> pairs = {
      {"the same picture", {".##.", "#..#"}, {".##.", "#..#"}, true},
      {"other colours", {".##.", "#..#"}, {".@#.", "@..#"}, true},
      {"fainter pixels come and go", {"+#+", "..."}, {".#.", "-+-"}, true},
      {"a pixel reaches the threshold", {"-#-"}, {"=#-"}, false},
      {"a pixel goes in the last row", {"##", "##"}, {"##", "#."}, false},
      {"a pixel goes past the first word", {std::string(70, '#')}, {std::string(69, '#') + "."}, false},
  };
  for (auto& p : pairs) {
    Rows one(p.one), other(p.other);
    EXPECT_EQ(WindowShape::sameDrawn(reinterpret_cast<const std::uint8_t*>(one.pixels.data()),
                                     reinterpret_cast<const std::uint8_t*>(other.pixels.data()), one.width,
                                     one.height, one.width * 4, 128),
              p.same)
        << p.what;
    EXPECT_EQ(one.shape() == other.shape(), p.same) << p.what;
  }
}
