#pragma once
// A desktop of its own for a benchmark: a private X server and session bus, named in DISPLAY and
// DBUS_SESSION_BUS_ADDRESS for this process and every program it starts. Both stop with the object.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"

class BenchDesktop {
public:
  // False (with a line on standard error) when the X server or the bus did not start.
  bool start() {
    if (!xvfb.waitFor("\n", 20)) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return false;
    }
    setenv("DISPLAY", (":" + trimmed(xvfb.all())).c_str(), 1);
    bus = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (!bus->waitFor("\n", 20)) {
      std::fprintf(stderr, "dbus-daemon did not start\n");
      return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", trimmed(bus->all()).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
  }

  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

private:
  Process xvfb{{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}};
  // Started once the display is known, so what the bus starts (the accessibility bus) uses it.
  std::unique_ptr<Process> bus;
};
