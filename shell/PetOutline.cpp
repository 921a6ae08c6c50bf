#include "shell/PetOutline.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "core/Log.h"
#include "platform/desktop/CompositorHints.h"
#include "platform/desktop/ManagerFrame.h"

PetOutline::PetOutline(GtkWindow* w) : window(w), screen(gtk_widget_get_screen(GTK_WIDGET(w))) {
  // The window's pixels come from its background picture (see onDraw), not from a buffer GDK would make,
  // clear and copy for each frame.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(GTK_WIDGET(window), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(window, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect_after(window, "realize", G_CALLBACK(onRealize), this);
  g_signal_connect(window, "unrealize", G_CALLBACK(onUnrealize), this);
  g_signal_connect_after(window, "map-event", G_CALLBACK(onMap), this);
  g_signal_connect(screen, "composited-changed", G_CALLBACK(onComposited), this);
  cutOut = !gdk_screen_is_composited(screen);
}

PetOutline::~PetOutline() {
  if (settling) g_source_remove(settling);
  g_signal_handlers_disconnect_by_data(window, this);
  g_signal_handlers_disconnect_by_data(screen, this);
  background.reset();
  if (frame) cairo_surface_destroy(frame);
  if (shown) cairo_surface_destroy(shown);
}

namespace {

// The rows [top, bottom) in which two images of the same size differ; empty when they are the same.
std::pair<int, int> changedRows(cairo_surface_t* one, cairo_surface_t* other) {
  int height = cairo_image_surface_get_height(one);
  size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(one));
  size_t row = static_cast<size_t>(cairo_image_surface_get_width(one)) * 4;
  const unsigned char* a = cairo_image_surface_get_data(one);
  const unsigned char* b = cairo_image_surface_get_data(other);
  auto same = [&](int y) { return std::memcmp(a + y * stride, b + y * stride, row) == 0; };
  int top = 0, bottom = height;
  while (top < bottom && same(top)) ++top;
  while (bottom > top && same(bottom - 1)) --bottom;
  return {top, bottom};
}

cairo_surface_t* image(int width, int height, int scale) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

} // namespace

// The web view paints into a surface of our own that starts each frame cleared; the rows that changed since
// the last frame go to the window's background picture, from which the X server paints them: nothing of an
// earlier frame can stay behind, whatever the view leaves undrawn, and a frame that changed nothing costs
// nothing more (the view asks for about twice as many frames as it changes while the character changes
// pose). The frame's drawn pixels are its shape, made anew only when they changed and set between the two.
// Pixels the server hands the window meanwhile (those it gains as its shape grows, also when the window
// manager's frame follows the shape a moment later) are painted from the new frame at once, so the screen
// never shows a frame inside the shape of another, whose clear pixels would show black without a compositor.
gboolean PetOutline::onDraw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Frames of the window's own size in its pixels, as its picture is: the widget's allocation may lag behind
  // a resize, or a change of scale.
  int scale = gdk_window_get_scale_factor(gdk);
  int width = gdk_window_get_width(gdk) * scale;
  int height = gdk_window_get_height(gdk) * scale;
  double frameScale = 0;
  if (self->frame) cairo_surface_get_device_scale(self->frame, &frameScale, nullptr);
  if (!self->frame || cairo_image_surface_get_width(self->frame) != width ||
      cairo_image_surface_get_height(self->frame) != height || frameScale != scale) {
    if (self->frame) cairo_surface_destroy(self->frame);
    if (self->shown) cairo_surface_destroy(self->shown);
    self->frame = image(width, height, scale);
    self->shown = image(width, height, scale);
    self->whole = true;
  }
  if (!self->background || self->background->width() != width || self->background->height() != height) {
    self->background = std::make_unique<WindowBackground>(gdk);
    self->whole = true;
  }

  cairo_t* paint = cairo_create(self->frame);
  cairo_set_operator(paint, CAIRO_OPERATOR_CLEAR);
  cairo_paint(paint);
  cairo_set_operator(paint, CAIRO_OPERATOR_OVER);
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) gtk_widget_draw(child, paint);
  cairo_destroy(paint);
  cairo_surface_flush(self->frame);

  auto [top, bottom] = self->whole ? std::pair{0, height} : changedRows(self->frame, self->shown);
  const unsigned char* pixels = cairo_image_surface_get_data(self->frame);
  int stride = cairo_image_surface_get_stride(self->frame);
  size_t first = static_cast<size_t>(top) * stride;
  bool reshaped = self->whole ||
                  !WindowShape::sameDrawn(pixels + first, cairo_image_surface_get_data(self->shown) + first,
                                          width, bottom - top, stride, THRESHOLD);
  self->whole = false;
  self->background->set(self->frame, top, bottom);
  if (reshaped) {
    Shape drawn = WindowShape::fromAlpha(pixels, width, height, stride, THRESHOLD);
    if (drawn != self->current) {
      self->current = std::move(drawn);
      self->cutOut ? WindowShape::setBounding(gdk, self->bounding(gdk), self->tightFrame)
                   : WindowShape::setInput(gdk, self->current);
    }
  }
  self->background->show(top, bottom);
  if (bottom > top) std::swap(self->frame, self->shown);
  return TRUE;
}

void PetOutline::onRealize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  // Nothing drawn yet. The window is clear from the moment it shows: with no background of its own, under a
  // compositor it would hold an opaque copy of the screen beneath it until the first frame; without one it would
  // show as a black square, so it is shaped to nearly nothing.
  self->background = std::make_unique<WindowBackground>(gtk_widget_get_window(widget));
  self->whole = true;
  self->apply();
}

void PetOutline::onUnrealize(GtkWidget*, gpointer data) { static_cast<PetOutline*>(data)->background.reset(); }

gboolean PetOutline::onMap(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager gives the window a new frame each time it is shown.
  static_cast<PetOutline*>(data)->settle();
  return FALSE;
}

void PetOutline::onComposited(GdkScreen*, gpointer data) { static_cast<PetOutline*>(data)->follow(); }

void PetOutline::follow() {
  bool before = cutOut;
  cutOut = !gdk_screen_is_composited(screen);
  // The window's pixels move between the screen and the compositor's copy, a moment after the compositor
  // announces itself: draw them anew, alpha and all, a few times over the next seconds.
  settle();
  apply();
  if (cutOut != before) {
    // Told once the X server has the new shape, so whoever reads the window after the line sees the switch.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
    log("[pet]", cutOut ? "no compositor: the window takes the character's shape"
                        : "compositor: the window is drawn whole");
  }
}

// A compositor busy when the window (or its frame) appeared may not be listening yet when they are first
// marked, so the marks are set again, at growing intervals, over the next few seconds. The window manager's
// frame is looked up anew each time: a window is framed when it is shown.
void PetOutline::settle() {
  round = 0;
  if (settling) g_source_remove(settling);
  settling = 0;
  onSettling(this);
}

gboolean PetOutline::onSettling(gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  GtkWidget* widget = GTK_WIDGET(self->window);
  // Drawn anew whole, alpha and all, changed or not: a compositor's copy may miss what came before.
  self->whole = true;
  gtk_widget_queue_draw(widget);
  if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && gtk_widget_get_mapped(widget)) {
    unsigned long frame = ManagerFrame::of(gdk);
    self->tightFrame = ManagerFrame::tight(gdk, frame) ? frame : 0;
    CompositorHints::noShadow(gdk, frame);
  }
  // Milliseconds until the next round.
  static constexpr guint NEXT[] = {250, 250, 250, 250, 500, 1000, 2000};
  self->settling = self->round < std::size(NEXT) ? g_timeout_add(NEXT[self->round++], onSettling, self) : 0;
  return G_SOURCE_REMOVE;
}

// Without a compositor the window is shaped to the drawn pixels, and every pixel it keeps takes the pointer;
// with one the window is whole and only the drawn pixels take the pointer.
void PetOutline::apply() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return;
  WindowShape::setBounding(gdk, cutOut ? std::optional<Shape>(bounding(gdk)) : std::nullopt, tightFrame);
  WindowShape::setInput(gdk, cutOut ? std::nullopt : std::optional<Shape>(current));
}

Shape PetOutline::bounding(GdkWindow* gdk) const {
  // A window shaped to nothing counts as fully hidden, and the web view stops drawing a hidden window: it
  // would never draw the character that gives the shape. One pixel in the middle keeps it drawing.
  if (!current.empty()) return current;
  int scale = gdk_window_get_scale_factor(gdk);
  return {{gdk_window_get_width(gdk) / 2 * scale, gdk_window_get_height(gdk) / 2 * scale, 1, 1}};
}
