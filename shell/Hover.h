#pragma once
// Reports the pointer entering and leaving the pet's web view.
#include <functional>

#include <gtk/gtk.h>

class Hover {
public:
  Hover() = default;
  ~Hover();
  Hover(const Hover&) = delete;
  Hover& operator=(const Hover&) = delete;

  // Replaced by the pet controller.
  std::function<void(bool entered)> change = [](bool) {};

  void mouseEntered() { change(true); }
  void mouseExited() { change(false); }

  // Follows the crossing events of `widget` from now until this object goes.
  void track(GtkWidget* widget);

private:
  static gboolean crossed(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  GtkWidget* tracked = nullptr;
};
