#pragma once
// What a top-level window tells the screen's compositor about itself.
#include <gdk/gdk.h>

struct CompositorHints {
  // Asks compositors to draw no shadow for the window: a shadow is made for the window's whole rectangle, so
  // around a character on a transparent window it shows as a dark square. picom and compton read
  // `_COMPTON_SHADOW` (0: none) on the outermost window, the window manager's frame. xcompmgr reads no such
  // property and shadows a window whose visual it takes to have no alpha; it can take that for a frame it saw
  // made but not yet mapped and keep the shadow, until the frame's `_NET_WM_WINDOW_OPACITY` changes. So both
  // are set, fully opaque, on the window and on its frame, and under a compositor the desktop around the frame
  // is exposed so a shadow painted there before is painted over. Harmless when repeated, and repeating reaches
  // a compositor that was not yet listening.
  // `frame` is the window manager's frame around the window (ManagerFrame::of).
  static void noShadow(GdkWindow* window, unsigned long frame);
};
