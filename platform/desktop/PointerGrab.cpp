#include "platform/desktop/PointerGrab.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

bool pointerGrabbed() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return false;
  // Opened on first use and kept for the life of the process.
  static Display* probe = XOpenDisplay(gdk_display_get_name(gdk));
  if (!probe) return false;
  // Taking the pointer fails exactly while someone else has it; given back at once when it succeeds.
  int result =
      XGrabPointer(probe, DefaultRootWindow(probe), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) {
    XUngrabPointer(probe, CurrentTime);
    XFlush(probe);
  }
  return result == AlreadyGrabbed || result == GrabFrozen;
}
