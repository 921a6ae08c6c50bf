#include "platform/desktop/CompositorHints.h"

#include <initializer_list>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

// How far past a window's edges a compositor's shadow may reach, in pixels (xcompmgr's and picom's reach
// about 30).
constexpr int SHADOW_REACH = 64;

void setCardinal(Display* display, Window window, Atom property, unsigned long value) {
  XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

} // namespace

void CompositorHints::noShadow(GdkWindow* window, unsigned long frame) {
  if (!window || !GDK_IS_X11_WINDOW(window) || !frame) return;
  GdkDisplay* gdk = gdk_window_get_display(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  Window own = GDK_WINDOW_XID(window);
  Atom shadow = gdk_x11_get_xatom_by_name_for_display(gdk, "_COMPTON_SHADOW");
  Atom opacity = gdk_x11_get_xatom_by_name_for_display(gdk, "_NET_WM_WINDOW_OPACITY");
  // The frame may go while we look (the window manager restarts): an error then only means one window less.
  gdk_x11_display_error_trap_push(gdk);
  for (Window target : {own, frame}) {
    setCardinal(display, target, shadow, 0);
    setCardinal(display, target, opacity, 0xffffffffUL);
    if (frame == own) break;
  }
  // xcompmgr paints such a shadow past the window's edges but, once it knows better, repaints only the window:
  // the desktop around it is exposed (cleared to what it shows) so the compositor paints it afresh.
  Window root = None;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (gdk_screen_is_composited(gdk_window_get_screen(window)) &&
      XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth))
    XClearArea(display, root, x - SHADOW_REACH, y - SHADOW_REACH, width + 2 * SHADOW_REACH,
               height + 2 * SHADOW_REACH, True);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}
