#pragma once
// Points and rectangles of the pet's placement, and the one conversion between the two coordinate
// systems in play.
//
// The placement rules (start corner, saved "x"/"y", settling) are written with the origin at the
// bottom-left corner of the first monitor and y growing upwards, a frame's (x, y) being its bottom-left
// corner. X11 puts the origin at the top-left corner of the root window with y growing downwards and
// places a window by its top-left corner. `Flip` turns one into the other; nothing else converts.
#include <algorithm>

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  // Half-open on the far edges, so a point on the border of two monitors lies on exactly one.
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  double overlap(const Rect& other) const {
    double w = std::min(maxX(), other.maxX()) - std::max(x, other.x);
    double h = std::min(maxY(), other.maxY()) - std::max(y, other.y);
    return w > 0 && h > 0 ? w * h : 0;
  }
  bool operator==(const Rect&) const = default;
};

// Converts between X11 root coordinates and the placement's, given the first monitor's geometry in
// X11 coordinates.
struct Flip {
  Rect first;

  Rect toPlacement(const Rect& r) const {
    return {r.x - first.x, first.y + first.height - (r.y + r.height), r.width, r.height};
  }
  Rect toX11(const Rect& r) const {
    return {r.x + first.x, first.y + first.height - (r.y + r.height), r.width, r.height};
  }
};
