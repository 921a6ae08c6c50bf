#include "platform/desktop/WindowBackground.h"

#include <algorithm>
#include <bit>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

WindowBackground::WindowBackground(GdkWindow* w) : window(w) {
  int scale = gdk_window_get_scale_factor(window);
  pixelsWide = gdk_window_get_width(window) * scale;
  pixelsHigh = gdk_window_get_height(window) * scale;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  depth = gdk_visual_get_depth(gdk_window_get_visual(window));
  pixmap = XCreatePixmap(display, GDK_WINDOW_XID(window), pixelsWide, pixelsHigh, depth);
  gc = XCreateGC(display, pixmap, 0, nullptr);
  // Pixel 0 is clear in an ARGB visual (and black in any other).
  XSetForeground(display, static_cast<GC>(gc), 0);
  XFillRectangle(display, pixmap, static_cast<GC>(gc), 0, 0, pixelsWide, pixelsHigh);
  XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(window), pixmap);
  gdk_window_add_filter(window, unexposed, this);
}

GdkFilterReturn WindowBackground::unexposed(GdkXEvent* event, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowBackground*>(data);
  auto* x = static_cast<XEvent*>(event);
  return x->type == Expose && x->xexpose.window == GDK_WINDOW_XID(self->window) ? GDK_FILTER_REMOVE
                                                                                : GDK_FILTER_CONTINUE;
}

WindowBackground::~WindowBackground() {
  gdk_window_remove_filter(window, unexposed, this);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  if (!gdk_window_is_destroyed(window)) XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(window), None);
  XFreeGC(display, static_cast<GC>(gc));
  XFreePixmap(display, pixmap);
}

void WindowBackground::set(cairo_surface_t* frame, int top, int bottom) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  top = std::max(top, 0);
  bottom = std::min(bottom, pixelsHigh);
  if (bottom > top) {
    // The frame may be of another size than the picture (the window was resized since the frame was made):
    // only what both hold is taken from the frame, and the rest of the rows is made clear.
    int wide = std::min(cairo_image_surface_get_width(frame), pixelsWide);
    int end = std::clamp(cairo_image_surface_get_height(frame), top, bottom); // the rows the frame holds
    if (end > top && wide > 0) {
      // cairo's ARGB32 is a 32-bit pixel in the machine's byte order, premultiplied, as the X server's ARGB
      // visual takes it; Xlib converts on its side for a server of the other byte order or without 32-bit
      // pixels.
      int stride = cairo_image_surface_get_stride(frame);
      XImage image{};
      image.width = cairo_image_surface_get_width(frame);
      image.height = end - top;
      image.format = ZPixmap;
      image.data =
          reinterpret_cast<char*>(cairo_image_surface_get_data(frame)) + static_cast<size_t>(top) * stride;
      image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
      image.bitmap_unit = 32;
      image.bitmap_bit_order = image.byte_order;
      image.bitmap_pad = 32;
      image.depth = depth;
      image.bytes_per_line = stride;
      image.bits_per_pixel = 32;
      image.red_mask = 0xff0000, image.green_mask = 0xff00, image.blue_mask = 0xff;
      if (XInitImage(&image))
        XPutImage(display, pixmap, static_cast<GC>(gc), &image, 0, 0, 0, top, wide, end - top);
    }
    if (end > top && wide < pixelsWide)
      XFillRectangle(display, pixmap, static_cast<GC>(gc), wide, top, pixelsWide - wide, end - top);
    if (end < bottom) XFillRectangle(display, pixmap, static_cast<GC>(gc), 0, end, pixelsWide, bottom - end);
  }
  // GDK may put a background of its own back.
  XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(window), pixmap);
}

void WindowBackground::show(int top, int bottom) {
  if (bottom > top)
    XClearArea(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), 0, top, 0, bottom - top, False);
}
