#pragma once
// The window manager's frame around a top-level X11 window: the window's ancestor that is a child of the
// root, or the window itself where no window manager put it in a frame.
#include <gdk/gdk.h>

struct ManagerFrame {
  // The frame's X id (the window's own id when it has no frame); 0 when the window is gone.
  static unsigned long of(GdkWindow* window);
  // The frame holds nothing but the window: the same size, the window at its corner.
  static bool tight(GdkWindow* window, unsigned long frame);
};
