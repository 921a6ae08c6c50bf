#pragma once
// A picture kept by the X server as a window's background: whatever pixels the server hands the window
// itself (those the window gains when its shape grows, or all of them when a compositor takes the window
// over) it paints from the picture at once, instead of leaving them black or an opaque copy of the screen
// until the program draws again. The window's pixels are painted from it too, by the server. So the server's
// word that it uncovered part of the window (an Expose, as when the window's shape grows) asks the program
// for nothing: while the picture is the window's, those events are dropped before GDK would draw the window
// again for them.
#include <cairo.h>
#include <gdk/gdk.h>

class WindowBackground {
public:
  // A clear picture of the window's size, in its pixels, made the window's background at once; the window
  // must be an X11 window.
  explicit WindowBackground(GdkWindow* window);
  ~WindowBackground();
  WindowBackground(const WindowBackground&) = delete;
  WindowBackground& operator=(const WindowBackground&) = delete;

  int width() const { return pixelsWide; }
  int height() const { return pixelsHigh; }
  // Replaces rows [top, bottom) of the picture with those of `frame` (an ARGB32 image, normally of the
  // picture's size in pixels) and makes the picture the window's background. The rows are sent as they are,
  // with no round trip. Of a frame of another size, only what it shares with the picture is taken; the rest
  // of those rows is cleared, and nothing past the frame's own rows is read.
  void set(cairo_surface_t* frame, int top, int bottom);
  // Paints rows [top, bottom) of the window from the picture.
  void show(int top, int bottom);

private:
  static GdkFilterReturn unexposed(GdkXEvent* event, GdkEvent*, gpointer self);

  GdkWindow* window;
  unsigned long pixmap = 0;
  void* gc = nullptr; // the X graphics context the rows are sent with
  int depth = 0;
  int pixelsWide = 0, pixelsHigh = 0;
};
