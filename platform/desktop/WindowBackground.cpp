#include "platform/desktop/WindowBackground.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

WindowBackground::WindowBackground(GdkWindow* w) : window(w) {
  int scale = gdk_window_get_scale_factor(window);
  pixelsWide = gdk_window_get_width(window) * scale;
  pixelsHigh = gdk_window_get_height(window) * scale;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  GdkVisual* visual = gdk_window_get_visual(window);
  pixmap = XCreatePixmap(display, GDK_WINDOW_XID(window), pixelsWide, pixelsHigh, gdk_visual_get_depth(visual));
  picture = cairo_xlib_surface_create(display, pixmap, GDK_VISUAL_XVISUAL(visual), pixelsWide, pixelsHigh);
  cairo_surface_set_device_scale(picture, scale, scale);
  cairo_t* cr = cairo_create(picture);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
}

WindowBackground::~WindowBackground() {
  cairo_surface_destroy(picture);
  if (!gdk_window_is_destroyed(window)) XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), None);
  XFreePixmap(GDK_WINDOW_XDISPLAY(window), pixmap);
}

void WindowBackground::set(cairo_surface_t* frame) {
  cairo_t* cr = cairo_create(picture);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // cairo may keep the pixels on its side until told to send them.
  cairo_surface_flush(picture);
  // GDK may put a background of its own back.
  XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), pixmap);
}

void WindowBackground::show() {
  XClearArea(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), 0, 0, 0, 0, False);
}
