/*
 * Finds a window's window-manager frame by walking up the X tree to the ancestor just below the
 * root, and tells whether that frame wraps the window exactly. Both read X under GDK's error trap,
 * so a window gone midway gives 0 or false.
 */
#include "platform/desktop/ManagerFrame.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

unsigned long ManagerFrame::of(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window) || gdk_window_is_destroyed(window)) return 0;
  GdkDisplay* gdk = gdk_window_get_display(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  // The frame may go while we look (the window manager restarts): that only means no frame.
  gdk_x11_display_error_trap_push(gdk);
  Window found = 0;
  for (Window at = GDK_WINDOW_XID(window);;) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    // A failed query, as for a window already gone, ends the walk with `found` still 0.
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == None) {
      found = at;
      break;
    }
    at = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return found;
}

bool ManagerFrame::tight(GdkWindow* window, unsigned long frame) {
  if (!frame || !window || !GDK_IS_X11_WINDOW(window) || gdk_window_is_destroyed(window)) return false;
  GdkDisplay* gdk = gdk_window_get_display(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  gdk_x11_display_error_trap_push(gdk);
  XWindowAttributes own{}, around{};
  int x = -1, y = -1;
  Window child = None;
  bool read = XGetWindowAttributes(display, GDK_WINDOW_XID(window), &own) &&
              XGetWindowAttributes(display, frame, &around) &&
              XTranslateCoordinates(display, GDK_WINDOW_XID(window), frame, 0, 0, &x, &y, &child);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  // Tight when the window sits at the frame's origin at the frame's size, e.g. 300×200 at (0, 0)
  // inside a 300×200 frame.
  return read && x == 0 && y == 0 && own.width == around.width && own.height == around.height;
}
