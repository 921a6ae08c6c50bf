// Path data → tokens, numbers and outlines, and the box around an outline.
#include <gtest/gtest.h>

#include <cstdio>

#include "sessions/SvgPath.h"

namespace {

// An outline written back in a compact absolute form: "M0,0 L10,0 C1,2 3,4 5,6 Z".
std::string written(const std::optional<SvgPath::Outline>& outline) {
  if (!outline) return "unusable";
  std::string text;
  auto point = [](SvgPath::Point p) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g,%g", p.x, p.y);
    return std::string(buffer);
  };
  for (const auto& segment : *outline) {
    if (!text.empty()) text += " ";
    switch (segment.kind) {
    case SvgPath::Segment::Kind::Move: text += "M" + point(segment.to); break;
    case SvgPath::Segment::Kind::Line: text += "L" + point(segment.to); break;
    case SvgPath::Segment::Kind::Curve:
      text += "C" + point(segment.c1) + " " + point(segment.c2) + " " + point(segment.to);
      break;
    case SvgPath::Segment::Kind::Close: text += "Z"; break;
    }
  }
  return text;
}

} // namespace

TEST(SvgPath, Tokens) {
  struct Case {
    const char* data;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"M10-5.5.5", {"M", "10", "-5.5", ".5"}},
      {"1.5.5", {"1.5", ".5"}},
      {"1e-3", {"1e-3"}},
      {"1e-2-3", {"1e-2", "-3"}},
      {"1-2", {"1", "-2"}},
      {"--1", {"-", "-1"}},
      {"M1,2L3 4\nZ", {"M", "1", "2", "L", "3", "4", "Z"}},
      {"M+1 +2", {"M", "+1", "+2"}},
      {"1E5", {"1", "E", "5"}}, // only a lower-case "e" belongs to a number
      {"M0\t0", {"M", "0\t0"}}, // tabs do not separate
      {" ,\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SvgPath::tokens(c.data), c.tokens) << c.data;
}

TEST(SvgPath, Numbers) {
  struct Case {
    const char* token;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"10", 10},      {"-5.5", -5.5}, {".5", 0.5}, {"-.5", -0.5}, {"5.", 5},       {"+3", 3},
      {"1e-3", 0.001}, {"1e+2", 100},  {"1e", {}},  {"e5", {}},    {".", {}},       {"-", {}},
      {"+", {}},       {"1.5.5", {}},  {"0\t", {}}, {"1e999", {}}, {"1e-999", 0.0}, {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SvgPath::number(c.token), c.value) << c.token;
}

TEST(SvgPath, Outlines) {
  struct Case {
    const char* data;
    const char* outline;
  };
  const Case cases[] = {
      // A further pair after a move or line repeats the line.
      {"M0 0 L10 0 10 10 Z", "M0,0 L10,0 L10,10 Z"},
      {"M0 0 10 0 10 10z", "M0,0 L10,0 L10,10 Z"},
      {"M0,0H10V10H0Z", "M0,0 L10,0 L10,10 L0,10 Z"},
      {"M0 0 C1 2 3 4 5 6 7 8 9 10 11 12", "M0,0 C1,2 3,4 5,6 C7,8 9,10 11,12"},
      {"M10-5.5.5", "unusable"}, // the line repeated after the move lacks its second number
      {"M10-5.5.5.5", "M10,-5.5 L0.5,0.5"},
      {"M1e1 0L0 1e-1", "M10,0 L0,0.1"},
      // Closing keeps the last drawn point for "H" and "V".
      {"M0 0 L10 0 L10 10 Z H5", "M0,0 L10,0 L10,10 Z L5,10"},
      {"M0 0 L10 0 L10 10 Z M20 20 L30 20 L30 30 Z", "M0,0 L10,0 L10,10 Z M20,20 L30,20 L30,30 Z"},
      {"", ""},
      {"  ", ""},
      // Outside the subset, or numbers missing, unreadable or in excess.
      {"M0 0 l10 0", "unusable"},
      {"M0 0 L10 10 Z 5", "unusable"},
      {"M0 0 S1 1 2 2", "unusable"},
      {"M0 0 Q1 1 2 2", "unusable"},
      {"M0 0 A1 1 0 0 1 2 2", "unusable"},
      {"5 5 M0 0", "unusable"},
      {"M0 0 L10", "unusable"},
      {"M0 0 C1 2 3 4 5", "unusable"},
      {"M0 0 L1E2 3", "unusable"},
      {"M0\t0 L1 1", "unusable"},
      {"M0 0 L1e999 0", "unusable"},
      {"M", "unusable"},
      // Drawing before the first move has no start point.
      {"L10 10", "unusable"},
      {"H5", "unusable"},
      {"Z", "unusable"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(SvgPath::outline(c.data)), c.outline) << c.data;
}

TEST(SvgPath, Bounds) {
  auto box = [](const char* data) { return SvgPath::bounds(*SvgPath::outline(data)); };
  EXPECT_FALSE(box(""));

  auto square = box("M2 3H12V23H2Z");
  ASSERT_TRUE(square);
  EXPECT_DOUBLE_EQ(square->minX, 2);
  EXPECT_DOUBLE_EQ(square->minY, 3);
  EXPECT_DOUBLE_EQ(square->width(), 10);
  EXPECT_DOUBLE_EQ(square->height(), 20);

  // A curve counts by its extent, not by its control points: this arch peaks at 7.5, not 10.
  auto arch = box("M0 0 C0 10 10 10 10 0");
  ASSERT_TRUE(arch);
  EXPECT_DOUBLE_EQ(arch->maxY, 7.5);
  EXPECT_DOUBLE_EQ(arch->width(), 10);

  // After closing, a curve starts from its subpath's first point.
  auto closed = box("M0 0 L10 0 Z C0 -10 0 -10 0 0");
  ASSERT_TRUE(closed);
  EXPECT_DOUBLE_EQ(closed->minY, -7.5);
  EXPECT_DOUBLE_EQ(closed->minX, 0);
}
