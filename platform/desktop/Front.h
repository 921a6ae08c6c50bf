#pragma once
// Bringing one of our windows in front of every other, as activating the application would.
#include <gtkmm/window.h>

// A window manager refuses to raise a window for a request without a real time stamp, so the request
// carries the X server's time.
void bringToFront(Gtk::Window& window);
