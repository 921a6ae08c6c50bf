#pragma once
// GTK inside the test program, on a private desktop: the first suite that needs it makes the desktop and
// opens GTK there, once for the program; every suite points DISPLAY and the session bus at it again (a test
// may have made a desktop of its own since), so what the program starts goes to the same desktop. Never
// the display the environment named: windows opened there would show on a contributor's desktop and get
// their input.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "PrivateDesktop.h"

// False when GTK could not start (no private X server).
inline bool gtkOnAPrivateDesktop() {
  static PrivateDesktop& desktop = *new PrivateDesktop; // kept for the program: see PrivateDesktop
  static bool started = desktop.ready() && gtk_init_check(nullptr, nullptr) && [] {
    Gtk::Main::init_gtkmm_internals(); // as Gtk::Application does
    // Should the desktop's bus go while the program runs, the connection to it that GTK and WebKit share
    // would end the program with SIGTERM, as such a connection does by default: it is told not to.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
      g_dbus_connection_set_exit_on_close(bus, FALSE);
    return true;
  }();
  desktop.use();
  return started;
}
