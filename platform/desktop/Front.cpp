/*
 * Realizes the window, then presents it stamped with the X server's time, or unstamped off X11.
 */
#include "platform/desktop/Front.h"

#include <gdk/gdkx.h>

void bringToFront(Gtk::Window& window) {
  gtk_widget_realize(GTK_WIDGET(window.gobj()));
  auto gdk = window.get_window();
  if (gdk && GDK_IS_X11_WINDOW(gdk->gobj())) {
    window.present(gdk_x11_get_server_time(gdk->gobj()));
  } else {
    window.present();
  }
}
