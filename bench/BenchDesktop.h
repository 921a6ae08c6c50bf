#pragma once
// A desktop of its own for a benchmark: a private X server and session bus, named in DISPLAY and
// DBUS_SESSION_BUS_ADDRESS for this process and every program it starts. Both stop with the object.
//
// The X server takes the lowest free display unless one is given ("--display :N" on the benchmark's command
// line): two servers starting at once on a shared machine can both find the same display free, and one of
// them then fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PrivateBus.h"
#include "tests/support/Process.h"

class BenchDesktop {
public:
  // `display` is a display number, with or without its colon; none takes the lowest free one.
  explicit BenchDesktop(std::optional<std::string> display = std::nullopt) : given(std::move(display)) {
    if (given && given->starts_with(":")) given->erase(0, 1);
  }

  // Takes "--display :N" (or "--display=:N") out of the command line, leaving the other arguments in order.
  static std::optional<std::string> takeDisplay(int& argc, char** argv) {
    std::optional<std::string> display;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
        display = argv[++i];
      } else if (std::strncmp(argv[i], "--display=", 10) == 0) {
        display = argv[i] + 10;
      } else {
        argv[kept++] = argv[i];
      }
    }
    argc = kept;
    argv[argc] = nullptr;
    return display;
  }

  // False (with a line on standard error) when the X server or the bus did not start.
  bool start() {
    std::vector<std::string> command{"Xvfb"};
    if (given) command.push_back(":" + *given);
    command.insert(command.end(), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    xvfb = std::make_unique<Process>(command);
    if (!xvfb->waitFor("\n")) {
      if (given)
        std::fprintf(stderr, "Xvfb did not start on display :%s (is another X server using it?)\n", given->c_str());
      else
        std::fprintf(stderr, "Xvfb did not start\n");
      return false;
    }
    setenv("DISPLAY", (":" + trimmed(xvfb->all())).c_str(), 1);
    bus = std::make_unique<Process>(privateBusCommand());
    if (!bus->waitFor("\n")) {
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
  std::optional<std::string> given;
  std::unique_ptr<Process> xvfb;
  // Started once the display is known, so what the bus starts (the accessibility bus) uses it.
  std::unique_ptr<Process> bus;
};
