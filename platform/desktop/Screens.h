#pragma once
// The monitors and the pointer, in X11 root coordinates (origin top-left, y downwards, logical pixels).
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.h"

struct Monitor {
  Rect frame;
  Rect workarea; // without panels and docks
};

struct Screens {
  // Every monitor, the primary one first; empty without a display.
  static std::vector<Monitor> all();
  // Where the pointer is; none without a display.
  static std::optional<Point> pointer();
};
