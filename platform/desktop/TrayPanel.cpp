#include "platform/desktop/TrayPanel.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

double luminance(double red, double green, double blue) { return 0.2126 * red + 0.7152 * green + 0.0722 * blue; }

// The text colour the tray manager asks for: light text on a dark panel.
std::optional<bool> fromTrayColours(Display* x) {
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Window manager = XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False));
  if (!manager) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<bool> dark;
  if (XGetWindowProperty(x, manager, XInternAtom(x, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count >= 3) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    dark = luminance(values[0] / 65535.0, values[1] / 65535.0, values[2] / 65535.0) > 0.5;
  }
  if (data) XFree(data);
  return dark;
}

// The channel of a pixel under a visual's mask, 0 to 1.
double channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  return static_cast<double>((pixel & mask) >> shift) / static_cast<double>(mask >> shift);
}

// The panel's pixels in a ring a few pixels wide around the icon, read from the panel's own window (a
// compositor redirects windows but leaves each its own pixels): most of them dark, or most light.
std::optional<bool> fromPanelPixels(Display* x, Window icon) {
  // The panel is the top-level window that holds the icon.
  Window top = icon, root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  while (XQueryTree(x, top, &root, &parent, &children, &n)) {
    if (children) XFree(children);
    if (!parent || parent == root) break;
    top = parent;
  }
  if (top == icon) return std::nullopt;
  XWindowAttributes panel, own;
  if (!XGetWindowAttributes(x, top, &panel) || !XGetWindowAttributes(x, icon, &own) ||
      panel.map_state != IsViewable || panel.c_class != InputOutput || panel.visual->c_class != TrueColor)
    return std::nullopt;
  int left = 0, topEdge = 0;
  Window child;
  if (!XTranslateCoordinates(x, icon, top, 0, 0, &left, &topEdge, &child)) return std::nullopt;

  constexpr int RING = 3;
  int x0 = std::max(0, left - RING), y0 = std::max(0, topEdge - RING);
  int x1 = std::min(panel.width, left + own.width + RING), y1 = std::min(panel.height, topEdge + own.height + RING);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  XImage* image = XGetImage(x, top, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes,
                            ZPixmap);
  if (!image) return std::nullopt;
  int darkCount = 0, lightCount = 0;
  for (int row = y0; row < y1; ++row)
    for (int column = x0; column < x1; ++column) {
      bool onIcon = column >= left && column < left + own.width && row >= topEdge && row < topEdge + own.height;
      if (onIcon) continue;
      unsigned long pixel = XGetPixel(image, column - x0, row - y0);
      double shade = luminance(channel(pixel, panel.visual->red_mask), channel(pixel, panel.visual->green_mask),
                               channel(pixel, panel.visual->blue_mask));
      ++(shade < 0.5 ? darkCount : lightCount);
    }
  XDestroyImage(image);
  if (darkCount + lightCount == 0) return std::nullopt;
  return darkCount > lightCount;
}

} // namespace

std::optional<bool> trayPanelDark(unsigned long icon) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!icon || !gdk || !GDK_IS_X11_DISPLAY(gdk)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(gdk);
  // The tray and its windows are another program's: they may go at any moment.
  gdk_x11_display_error_trap_push(gdk);
  auto dark = fromTrayColours(x);
  if (!dark) dark = fromPanelPixels(x, icon);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return dark;
}
