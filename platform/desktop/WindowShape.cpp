#include "platform/desktop/WindowShape.h"

#include <map>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace {

void set(GdkWindow* window, int kind, const std::optional<Shape>& shape) {
  if (!window || !GDK_IS_X11_WINDOW(window) || !WindowShape::available(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Window xid = GDK_WINDOW_XID(window);
  if (kind == ShapeBounding) {
    // Pixels the window gains as its shape grows or goes were never drawn (drawing stops at the shape), and a
    // compositor that takes the window over gives it fresh pixels: with no background the X server fills them
    // with an opaque copy of what lies below, shown until the next frame. A background of pixel 0 (fully
    // transparent on a 32-bit window) has it clear them instead. GDK may put its own (none) back, so it is set
    // each time.
    XSetWindowBackground(display, xid, 0);
  }
  if (!shape) {
    XShapeCombineMask(display, xid, kind, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rectangles;
  rectangles.reserve(shape->size());
  for (auto& r : *shape)
    rectangles.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                          static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
  XShapeCombineRectangles(display, xid, kind, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                          ShapeSet, Unsorted);
}

} // namespace

Shape WindowShape::fromAlpha(const std::uint8_t* data, int width, int height, int stride,
                             std::uint8_t threshold) {
  Shape done;
  // Runs of the row above, by their [left, right) edges, still growing: their index in `done`.
  std::map<std::pair<int, int>, size_t> open;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::map<std::pair<int, int>, size_t> next;
    for (int x = 0; x < width;) {
      if ((row[x] >> 24) < threshold) {
        ++x;
        continue;
      }
      int from = x;
      while (x < width && (row[x] >> 24) >= threshold)
        ++x;
      auto run = std::make_pair(from, x);
      if (auto above = open.find(run); above != open.end()) {
        ++done[above->second].height;
        next.emplace(run, above->second);
      } else {
        done.push_back({from, y, x - from, 1});
        next.emplace(run, done.size() - 1);
      }
    }
    open = std::move(next);
  }
  return done;
}

bool WindowShape::available(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  int event = 0, error = 0;
  return XShapeQueryExtension(GDK_WINDOW_XDISPLAY(window), &event, &error);
}

void WindowShape::setBounding(GdkWindow* window, const std::optional<Shape>& shape) {
  set(window, ShapeBounding, shape);
}

void WindowShape::setInput(GdkWindow* window, const std::optional<Shape>& shape) {
  set(window, ShapeInput, shape);
}
