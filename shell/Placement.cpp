/*
 * Pure geometry for placing the pet window, with y growing upward. The saved position is measured
 * down from the top edge of the first screen. `startFrame` and `saved` convert between the two
 * conventions. `settled`, `margin`, `resized` and `isClick` are independent helpers.
 */
#include "shell/Placement.h"

#include <cmath>

#include "core/Globals.h"

double Placement::screenTop(const std::vector<Screen>& screens) {
  return screens.empty() ? 0 : screens.front().frame.maxY();
}

Rect Placement::startFrame(double side, const nlohmann::json& state, const std::vector<Screen>& screens) {
  auto x = state.find("x");
  auto y = state.find("y");
  if (x != state.end() && y != state.end() && x->is_number() && y->is_number()) {
    // The saved y is the distance of the window's top below the screen top. Example: top 1080, y
    // 100, side 180 gives a bottom at 800.
    Rect candidate{x->get<double>(), screenTop(screens) - y->get<double>() - side, side, side};
    for (auto& screen : screens)
      if (screen.frame.contains({candidate.midX(), candidate.midY()})) return candidate;
  }
  Rect visible = screens.empty() ? Rect{} : screens.front().visible;
  // The fallback is the bottom-right corner of the first screen's work area, with the bottom at
  // `visible.y + 24`.
  return {visible.maxX() - side - 24, visible.y + 24, side, side};
}

std::optional<Screen> Placement::screenOf(const Rect& frame, const std::vector<Screen>& screens) {
  std::optional<Screen> best;
  // The running best starts at 0, so a frame that overlaps no screen gives nothing.
  double most = 0;
  for (auto& screen : screens) {
    double area = frame.overlap(screen.frame);
    if (area > most) {
      most = area;
      best = screen;
    }
  }
  return best;
}

// The margin scales with the window: a window of width `SIZE` gets 40.
double Placement::margin(double width) { return std::round(40 * width / SIZE); }

Rect Placement::settled(const Rect& frame, const Rect& visible) {
  double w = frame.width;
  double m = margin(w);
  double x = std::min(std::max(frame.x, visible.x - m), visible.maxX() - w + m);
  // The frame is treated as a square, so the width also serves as the height.
  double y = std::min(std::max(frame.y, visible.y - m), visible.maxY() - w + m);
  return {x, y, w, w};
}

std::pair<long long, long long> Placement::saved(const Rect& frame, double top) {
  // This inverts `startFrame`'s conversion, truncating toward zero.
  return {static_cast<long long>(std::trunc(frame.x)), static_cast<long long>(std::trunc(top - frame.y - frame.width))};
}

Rect Placement::resized(const Rect& frame, double side) {
  // The bottom y and the horizontal centre are kept, and x is rounded to whole points.
  return {std::round(frame.midX() - side / 2), frame.y, side, side};
}

bool Placement::isClick(Point from, Point to) { return std::hypot(to.x - from.x, to.y - from.y) < 3.0; }
