#pragma once
// The X Shape extension on one top-level window: which of its pixels exist on the screen (the bounding
// shape) and which of them take the pointer (the input shape), both as rectangles in the window's pixels.
#include <cstdint>
#include <optional>
#include <vector>

#include <gdk/gdk.h>

struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ShapeRect&) const = default;
};
using Shape = std::vector<ShapeRect>;

struct WindowShape {
  // The pixels of an ARGB32 picture (cairo's layout) whose alpha is at least `threshold`: the runs of each
  // row, each grown downwards over the rows below that hold exactly the same run. Ordered by top edge,
  // then left edge.
  static Shape fromAlpha(const std::uint8_t* data, int width, int height, int stride, std::uint8_t threshold);
  // True when two such pictures of the same size and stride draw the same pixels (alpha at least
  // `threshold`), whatever their colours and fainter pixels: they give the same shape.
  static bool sameDrawn(const std::uint8_t* one, const std::uint8_t* other, int width, int height, int stride,
                        std::uint8_t threshold);
  // False when the window's display lacks the extension (then shapes are not set).
  static bool available(GdkWindow* window);
  // None gives the window back its whole rectangle. A `frame` (the window manager's, holding nothing but the
  // window) takes the same shape at once: the window manager gives it the window's shape only a moment later,
  // and meanwhile the frame's own pixels, black without a compositor, show where the window's shape went.
  static void setBounding(GdkWindow* window, const std::optional<Shape>& shape, unsigned long frame = 0);
  static void setInput(GdkWindow* window, const std::optional<Shape>& shape);
};
