#pragma once
// How the pet window paints and which of its pixels count. Every frame is drawn on a cleared, fully
// transparent surface whose changed rows then replace the window's, and only the character's drawn pixels
// take the pointer: a press beside the character goes to the window below. Without a compositor the window's
// transparent pixels would show black, so it is also shaped to the drawn pixels of each frame, together
// with that frame's pixels. The way switches when a compositor starts or stops; compositors are asked to
// draw no shadow for the window.
#include <cstdint>
#include <memory>

#include <gtk/gtk.h>

#include "platform/desktop/WindowBackground.h"
#include "platform/desktop/WindowShape.h"

class PetOutline {
public:
  // Pixels at least this opaque are the character's (the soft shadow under it is not).
  static constexpr std::uint8_t THRESHOLD = 128;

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
  static void onUnrealize(GtkWidget* widget, gpointer self);
  static gboolean onMap(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void onComposited(GdkScreen* screen, gpointer self);
  static gboolean onSettling(gpointer self);

  // Follows the screen's compositor: shaped without one, the whole window with one.
  void follow();
  // Draws the window anew and asks again for no shadow, now and a few times over the next seconds.
  void settle();
  // Sets both shapes for the way the window is drawn now.
  void apply();
  // The window's bounding shape without a compositor: the drawn pixels.
  Shape bounding(GdkWindow* gdk) const;

  GtkWindow* window;
  GdkScreen* screen;
  cairo_surface_t* frame = nullptr;             // the frame being drawn
  cairo_surface_t* shown = nullptr;             // the last frame the window shows
  bool whole = true;                            // the next frame is sent whole, changed or not
  std::unique_ptr<WindowBackground> background; // the window's pixels, kept by the X server
  Shape current;
  bool cutOut = false;
  unsigned long tightFrame = 0; // the window manager's frame, when it holds nothing but the window
  guint settling = 0;           // the next round of `settle`
  size_t round = 0;
};
