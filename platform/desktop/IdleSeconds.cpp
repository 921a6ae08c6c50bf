#include "platform/desktop/IdleSeconds.h"

#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/Paths.h"

namespace {

// One connection of our own, opened on first use and kept: the console modes ask without GTK, and a
// query every half second must not open a connection each time. A display that could not be opened (or
// lacks the extension) is not asked again until $DISPLAY names another one.
struct Connection {
  std::string name;
  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;

  void open(const std::string& wanted) {
    close();
    name = wanted;
    display = XOpenDisplay(wanted.c_str());
    if (!display) return;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error) || !(info = XScreenSaverAllocInfo())) close();
  }
  void close() {
    if (info) XFree(info);
    if (display) XCloseDisplay(display);
    info = nullptr;
    display = nullptr;
  }
};

} // namespace

std::optional<double> idleSeconds() {
  static Connection connection;
  auto name = Paths::env("DISPLAY");
  if (!name || name->empty()) return std::nullopt;
  if (*name != connection.name) connection.open(*name);
  if (!connection.display) return std::nullopt;
  if (!XScreenSaverQueryInfo(connection.display, DefaultRootWindow(connection.display), connection.info))
    return std::nullopt;
  return static_cast<double>(connection.info->idle) / 1000.0;
}
