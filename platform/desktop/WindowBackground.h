#pragma once
// A picture kept by the X server as a window's background: whatever pixels the server hands the window
// itself (those the window gains when its shape grows, or all of them when a compositor takes the window
// over) it paints from the picture at once, instead of leaving them black or an opaque copy of the screen
// until the program draws again. The window's pixels are painted from it too, by the server.
#include <cairo.h>
#include <gdk/gdk.h>

class WindowBackground {
public:
  // A clear picture of the window's size, in its pixels; the window must be an X11 window.
  explicit WindowBackground(GdkWindow* window);
  ~WindowBackground();
  WindowBackground(const WindowBackground&) = delete;
  WindowBackground& operator=(const WindowBackground&) = delete;

  int width() const { return pixelsWide; }
  int height() const { return pixelsHigh; }
  // Replaces the picture with `frame` (an image of the picture's size in pixels, with the window's scale) and
  // makes it the window's background.
  void set(cairo_surface_t* frame);
  // Paints the whole window from the picture.
  void show();

private:
  GdkWindow* window;
  unsigned long pixmap = 0;
  cairo_surface_t* picture = nullptr;
  int pixelsWide = 0, pixelsHigh = 0;
};
