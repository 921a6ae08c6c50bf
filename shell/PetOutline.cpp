#include "shell/PetOutline.h"

#include "core/Log.h"

PetOutline::PetOutline(GtkWindow* w) : window(w), screen(gtk_widget_get_screen(GTK_WIDGET(w))) {
  g_signal_connect(window, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect_after(window, "realize", G_CALLBACK(onRealize), this);
  g_signal_connect(screen, "composited-changed", G_CALLBACK(onComposited), this);
  cutOut = !gdk_screen_is_composited(screen);
}

PetOutline::~PetOutline() {
  if (due) g_source_remove(due);
  if (redrawing) g_source_remove(redrawing);
  g_signal_handlers_disconnect_by_data(window, this);
  g_signal_handlers_disconnect_by_data(screen, this);
  if (frame) cairo_surface_destroy(frame);
}

// The web view paints into a surface of our own that starts each frame cleared, and that surface replaces
// the window's pixels whole: nothing of an earlier frame can stay behind, whatever the view leaves undrawn.
gboolean PetOutline::onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  int width = gtk_widget_get_allocated_width(widget) * scale;
  int height = gtk_widget_get_allocated_height(widget) * scale;
  if (!self->frame || cairo_image_surface_get_width(self->frame) != width ||
      cairo_image_surface_get_height(self->frame) != height) {
    if (self->frame) cairo_surface_destroy(self->frame);
    self->frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_set_device_scale(self->frame, scale, scale);
  }
  cairo_t* paint = cairo_create(self->frame);
  cairo_set_operator(paint, CAIRO_OPERATOR_CLEAR);
  cairo_paint(paint);
  cairo_set_operator(paint, CAIRO_OPERATOR_OVER);
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) gtk_widget_draw(child, paint);
  cairo_destroy(paint);
  cairo_surface_flush(self->frame);

  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, self->frame, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  self->dirty = true;
  self->schedule();
  return TRUE;
}

void PetOutline::onRealize(GtkWidget*, gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  // Nothing drawn yet: without a compositor the window would show as a black square until the first frame.
  self->apply();
}

void PetOutline::onComposited(GdkScreen*, gpointer data) { static_cast<PetOutline*>(data)->follow(); }

void PetOutline::follow() {
  bool before = cutOut;
  cutOut = !gdk_screen_is_composited(screen);
  // The window's pixels move between the screen and the compositor's copy, a moment after the compositor
  // announces itself: draw them anew, alpha and all, a few times over the next second.
  gtk_widget_queue_draw(GTK_WIDGET(window));
  redraws = 4;
  if (!redrawing) redrawing = g_timeout_add(250, onRedraw, this);
  apply();
  if (cutOut != before) {
    // Told once the X server has the new shape, so whoever reads the window after the line sees the switch.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
    log("[pet]", cutOut ? "no compositor: the window takes the character's shape"
                        : "compositor: the window is drawn whole");
  }
}

gboolean PetOutline::onRedraw(gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  gtk_widget_queue_draw(GTK_WIDGET(self->window));
  if (--self->redraws > 0) return G_SOURCE_CONTINUE;
  self->redrawing = 0;
  return G_SOURCE_REMOVE;
}

void PetOutline::schedule() {
  if (due) return;
  gint64 since = (g_get_monotonic_time() - lastApplied) / 1000;
  guint wait = since >= INTERVAL_MS ? 0 : static_cast<guint>(INTERVAL_MS - since);
  due = g_timeout_add(wait, onDue, this);
}

gboolean PetOutline::onDue(gpointer data) {
  auto* self = static_cast<PetOutline*>(data);
  self->due = 0;
  self->update();
  return G_SOURCE_REMOVE;
}

void PetOutline::update() {
  if (!dirty || !frame) return;
  dirty = false;
  lastApplied = g_get_monotonic_time();
  Shape drawn = WindowShape::fromAlpha(
      cairo_image_surface_get_data(frame), cairo_image_surface_get_width(frame),
      cairo_image_surface_get_height(frame), cairo_image_surface_get_stride(frame), THRESHOLD);
  if (drawn == current) return;
  current = std::move(drawn);
  apply();
}

void PetOutline::apply() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return;
  WindowShape::setInput(gdk, current);
  if (!cutOut) {
    WindowShape::setBounding(gdk, std::nullopt);
    return;
  }
  // A window shaped to nothing counts as fully hidden, and the web view stops drawing a hidden window: it
  // would never draw the character that gives the shape. One pixel in the middle keeps it drawing.
  Shape bounding = current;
  if (bounding.empty())
    bounding.push_back({gdk_window_get_width(gdk) / 2 * gdk_window_get_scale_factor(gdk),
                        gdk_window_get_height(gdk) / 2 * gdk_window_get_scale_factor(gdk), 1, 1});
  WindowShape::setBounding(gdk, bounding);
}
