#include "shell/Hover.h"

Hover::~Hover() {
  if (tracked) g_signal_handlers_disconnect_by_data(tracked, this);
}

void Hover::track(GtkWidget* widget) {
  tracked = widget;
  gtk_widget_add_events(widget, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(crossed), this);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(crossed), this);
}

gboolean Hover::crossed(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  // Crossings into and out of the view's own child windows are no entering or leaving.
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  auto* self = static_cast<Hover*>(data);
  if (event->type == GDK_ENTER_NOTIFY) {
    self->mouseEntered();
  } else {
    self->mouseExited();
  }
  return FALSE;
}
