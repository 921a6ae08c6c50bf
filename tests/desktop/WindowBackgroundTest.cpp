// The picture the X server keeps as a window's background, at two pixels to the point: whatever the size of
// the frame it is handed (the window may have been resized since the frame was drawn), the picture covers the
// whole window, shows the frame where both reach, is clear everywhere else, and reads nothing past the frame.
#include <cstdint>
#include <functional>

#include "PetFixture.h"
#include "platform/desktop/WindowBackground.h"
#include "support/Patience.h"

#include <gdk/gdkx.h>

namespace {

// Every pixel of a frame its own opaque colour, from where it lies (no two pixels of a frame below 512 × 512
// alike), so a row taken from the wrong place shows.
unsigned long colourAt(int x, int y) {
  return 0xff000000ul | static_cast<unsigned long>(x & 0xff) << 16 |
         static_cast<unsigned long>(y & 0xff) << 8 |
         static_cast<unsigned long>(0x80 | (x >> 8) | (y >> 8) << 1);
}

// An opaque colour no pixel of `colourAt` has (its blue is below 0x80).
constexpr unsigned long OTHER = 0xff204060ul;

// A frame of exactly `width` × `height` pixels (cairo allocates no more than its rows), each of `colour`.
cairo_surface_t* frameOf(int width, int height, unsigned long (*colour)(int x, int y) = colourAt) {
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(frame);
  unsigned char* data = cairo_image_surface_get_data(frame);
  int stride = cairo_image_surface_get_stride(frame);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride)[x] =
          static_cast<std::uint32_t>(colour(x, y));
  cairo_surface_mark_dirty(frame);
  return frame;
}

} // namespace

class ScaledBackground : public PetFixture {
protected:
  static constexpr int WIDE = 200, HIGH = 160; // the window's pixels: 100 × 80 points

  static void SetUpTestSuite() {
    setenv("GDK_SCALE", "2", 1);
    PetFixture::SetUpTestSuite();
  }

  // A window that nothing but its background picture paints, as the pet's.
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), WIDE / 2, HIGH / 2);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) { return TRUE; }),
                     nullptr);
    gtk_widget_show(window);
    gdk = gtk_widget_get_window(window);
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
          XWindowAttributes attributes;
          return gtk_widget_get_mapped(window) && gdk_window_get_width(gdk) * 2 == WIDE &&
                 gdk_window_get_height(gdk) * 2 == HIGH &&
                 XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) &&
                 attributes.map_state == IsViewable;
        },
        PATIENCE));
    ASSERT_EQ(gdk_window_get_scale_factor(gdk), 2);
  }
  void TearDown() override { gtk_widget_destroy(window); }

  // The window's pixels (as the X server holds them) that are not `expected`.
  long wrongPixels(const std::function<unsigned long(int x, int y)>& expected) {
    XImage* image =
        XGetImage(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), 0, 0, WIDE, HIGH, AllPlanes, ZPixmap);
    if (!image) return WIDE * HIGH;
    long wrong = 0;
    for (int y = 0; y < HIGH; ++y)
      for (int x = 0; x < WIDE; ++x)
        wrong += (XGetPixel(image, x, y) & 0xffffffffu) != expected(x, y);
    XDestroyImage(image);
    return wrong;
  }

  GtkWidget* window = nullptr;
  GdkWindow* gdk = nullptr;
};

TEST_F(ScaledBackground, CoversTheWholeWindowWhateverTheFramesSize) {
  struct Case {
    const char* what;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"the window's size", WIDE, HIGH},
      {"narrower and shorter (the window grew since)", 150, 100},
      {"wider and taller (the window shrank since)", 260, 220},
      {"narrower and taller", 120, 200},
      {"wider and shorter", 300, 40},
      {"the window's size in points", WIDE / 2, HIGH / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowBackground background(gdk);
    EXPECT_EQ(background.width(), WIDE);
    EXPECT_EQ(background.height(), HIGH);
    // A frame of the window's size and of another colour first: what the frame of the case does not reach
    // stays drawn unless that frame clears it.
    cairo_surface_t* whole = frameOf(WIDE, HIGH, [](int, int) { return OTHER; });
    background.set(whole, 0, HIGH);
    cairo_surface_destroy(whole);
    cairo_surface_t* frame = frameOf(c.width, c.height);
    background.set(frame, 0, HIGH);
    background.show(0, HIGH);
    cairo_surface_destroy(frame);
    EXPECT_EQ(wrongPixels([&](int x, int y) { return x < c.width && y < c.height ? colourAt(x, y) : 0ul; }),
              0)
        << "pixels that are not the frame's where it reaches, nor clear beyond it";
  }
}

TEST_F(ScaledBackground, ReplacesOnlyTheRowsAskedFor) {
  WindowBackground background(gdk);
  cairo_surface_t* frame = frameOf(260, 220);
  background.set(frame, 40, 100);
  background.set(frame, HIGH + 10, 220); // below the window: nothing to replace
  background.show(0, HIGH);
  cairo_surface_destroy(frame);
  EXPECT_EQ(wrongPixels([](int x, int y) { return y >= 40 && y < 100 ? colourAt(x, y) : 0ul; }), 0);
}

// The X server paints a window it uncovers from the picture itself, so the program is not asked to draw it
// again: a draw that changes nothing, once for every frame whose shape grew.
TEST_F(ScaledBackground, AnUncoveredWindowIsNotDrawnAgain) {
  // Another window, drawn the ordinary way: once it is drawn after being uncovered, so would the first one
  // be.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 50, 50);
  int otherDrawn = 0;
  g_signal_connect(other, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &otherDrawn);
  gtk_widget_show(other);
  ASSERT_TRUE(runMainLoopUntil([&] { return otherDrawn > 0; }, PATIENCE));

  WindowBackground background(gdk);
  cairo_surface_t* frame = frameOf(WIDE, HIGH);
  background.set(frame, 0, HIGH);
  background.show(0, HIGH);
  cairo_surface_destroy(frame);
  static int asked = 0; // the window's areas that were marked to be drawn again
  asked = otherDrawn = 0;
  gdk_window_set_invalidate_handler(gdk, [](GdkWindow*, cairo_region_t*) { ++asked; });
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  XClearArea(x, GDK_WINDOW_XID(gdk), 0, 0, 0, 0, True); // uncovered: the server paints it and says so
  XClearArea(x, GDK_WINDOW_XID(gtk_widget_get_window(other)), 0, 0, 0, 0, True);
  XFlush(x);
  EXPECT_TRUE(runMainLoopUntil([&] { return otherDrawn > 0; }, PATIENCE)) << "the other window is drawn again";
  EXPECT_EQ(asked, 0) << "the window its picture paints is not";
  EXPECT_EQ(wrongPixels([](int x, int y) { return colourAt(x, y); }), 0);
  gdk_window_set_invalidate_handler(gdk, nullptr);
  gtk_widget_destroy(other);
}
