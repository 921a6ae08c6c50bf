#pragma once
// Outlines from SVG path data, in the small subset the agent icons are written in: absolute moves,
// lines ("L", "H", "V"), cubic curves ("C") and closing ("Z" or "z"). Anything else makes the whole
// outline unusable. The result is plain data that a drawing layer replays.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SvgPath {
public:
  struct Point {
    double x = 0, y = 0;
  };

  struct Segment {
    enum class Kind { Move, Line, Curve, Close };
    Kind kind = Kind::Move;
    Point to;     // end point of a move, line or curve
    Point c1, c2; // control points of a curve
  };
  using Outline = std::vector<Segment>;

  struct Box {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    double width() const { return maxX - minX; }
    double height() const { return maxY - minY; }
  };

  // The path data split into commands and numbers ("M10-5.5.5" gives M, 10, -5.5, .5).
  static std::vector<std::string> tokens(std::string_view data);
  // The number a token reads as: decimal, with optional sign, fraction and exponent; finite only.
  static std::optional<double> number(std::string_view token);
  // The outline of the path data; none when it leaves the subset or a number is missing or unreadable.
  static std::optional<Outline> outline(std::string_view data);
  // The box around the drawn shape (curves by their extent, not their control points); none when empty.
  static std::optional<Box> bounds(const Outline& shape);
};
