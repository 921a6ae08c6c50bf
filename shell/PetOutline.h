#pragma once
// How the pet window paints and which of its pixels count. Every frame is drawn on a cleared, fully
// transparent surface, and only the character's drawn pixels take the pointer: a press beside the
// character goes to the window below. Without a compositor the window's transparent pixels would show
// black, so it is also shaped to the drawn pixels. The shape follows the character at most ten times a
// second; the way switches when a compositor starts or stops.
#include <cstdint>

#include <gtk/gtk.h>

#include "platform/desktop/WindowShape.h"

class PetOutline {
public:
  // Pixels at least this opaque are the character's (the soft shadow under it is not).
  static constexpr std::uint8_t THRESHOLD = 128;
  // The least time between two shape updates, in milliseconds.
  static constexpr unsigned INTERVAL_MS = 100;

  explicit PetOutline(GtkWindow* window);
  ~PetOutline();
  PetOutline(const PetOutline&) = delete;
  PetOutline& operator=(const PetOutline&) = delete;

  // The drawn pixels as last applied to the window.
  const Shape& shape() const { return current; }
  // True while the screen has no compositor and the window is shaped to its drawn pixels.
  bool shaped() const { return cutOut; }

private:
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void onRealize(GtkWidget* widget, gpointer self);
  static void onComposited(GdkScreen* screen, gpointer self);
  static gboolean onDue(gpointer self);
  static gboolean onRedraw(gpointer self);

  // Follows the screen's compositor: shaped without one, the whole window with one.
  void follow();
  void schedule();
  void update();
  void apply();

  GtkWindow* window;
  GdkScreen* screen;
  cairo_surface_t* frame = nullptr; // the last frame drawn
  Shape current;
  bool cutOut = false;
  bool dirty = false;
  guint redrawing = 0; // redraws after the compositor came or went
  int redraws = 0;
  guint due = 0;          // the pending shape update
  gint64 lastApplied = 0; // monotonic microseconds
};
