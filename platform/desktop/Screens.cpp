/*
 * Reads the monitors and the pointer from GDK's default display, in its root coordinates; `all`
 * pairs each monitor's full geometry with its workarea.
 */
#include "platform/desktop/Screens.h"

#include <gdk/gdk.h>

namespace {

Rect rect(const GdkRectangle& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

} // namespace

std::vector<Monitor> Screens::all() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle frame, workarea;
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &workarea);
    // Inserting the primary at the front keeps the others in GDK's order; with no primary
    // reported, nothing moves.
    auto at = monitor == primary ? monitors.begin() : monitors.end();
    monitors.insert(at, {rect(frame), rect(workarea)});
  }
  return monitors;
}

std::optional<Point> Screens::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return std::nullopt;
  int x = 0, y = 0;
  // No screen is asked for: only the root coordinates are wanted.
  gdk_device_get_position(device, nullptr, &x, &y);
  return Point{double(x), double(y)};
}
