#pragma once
// Tells when the user's idle time on the X display crosses a mark, either way, through the SYNC extension's
// "IDLETIME" counter: the X server raises an alarm at each crossing, so nothing is asked while the user is
// away or keeps working, and the program sleeps until the user's state changes.
#include <functional>
#include <memory>

#include <glib.h>

struct _XDisplay; // Xlib's Display

class IdleWatch {
public:
  // Calls `crossed` on the main loop, with the idle seconds the alarm saw, each time the idle time reaches
  // `seconds` and each time input brings it back below; none without a display, the extension or its counter.
  static std::unique_ptr<IdleWatch> start(double seconds, std::function<void(double)> crossed);
  ~IdleWatch();
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;

private:
  IdleWatch() = default;
  // Reads what the X server sent; the source stays while the connection is up.
  static gboolean onInput(gint fd, GIOCondition condition, gpointer self);

  _XDisplay* display = nullptr; // a connection of its own, so GTK's event handling never sees the alarms
  int eventBase = 0;
  guint source = 0; // the connection's socket on the main loop; removed before the connection closes
  std::function<void(double)> crossed;
};
