#pragma once
// Where the pet window goes: its first frame, how far it may stick out past the screen's edges, the
// position it saves, and when a press counts as a click. Pure arithmetic in placement coordinates
// (see Geometry.h); the pet controller feeds it the real monitors.
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/Geometry.h"

// One monitor: its whole frame and its work area (without panels and docks). The first one in a list
// is the primary monitor, which also serves as the main screen.
struct Screen {
  Rect frame;
  Rect visible;
};

struct Placement {
  // The top edge of the first screen; 0 without screens.
  static double screenTop(const std::vector<Screen>& screens);
  // The saved "x"/"y" when both are numbers and the frame's centre lies on a screen; otherwise the
  // bottom-right corner of the main screen's work area, 24 points in from its right and bottom edges.
  static Rect startFrame(double side, const nlohmann::json& state, const std::vector<Screen>& screens);
  // The screen holding the largest part of the frame; none when the frame is on no screen.
  static std::optional<Screen> screenOf(const Rect& frame, const std::vector<Screen>& screens);
  // How far a window of this width may stick out past each edge of the work area.
  static double margin(double width);
  // The frame pulled back into the work area, up to the margin.
  static Rect settled(const Rect& frame, const Rect& visible);
  // The "x" and "y" saved for a frame: its left edge, and its top edge's distance below `top`.
  static std::pair<long long, long long> saved(const Rect& frame, double top);
  // The frame of a new side, grown or shrunk about the bottom centre of the old one.
  static Rect resized(const Rect& frame, double side);
  // A press that moved the window less than 3 points is a click.
  static bool isClick(Point from, Point to);
};
