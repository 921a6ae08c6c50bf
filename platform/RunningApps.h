#pragma once
// The applications running on the desktop as the window system sees them. An application is a process
// that owns a normal top-level window shown in task lists; its id is the window's class name (WM_CLASS)
// and its name the window's application name.
//
// The code that needs them (bringing a session forward, the seen test) calls this small interface; the
// desktop layer installs the window-system implementation (platform/desktop), tests install tables, and
// without either no application is running.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct RunningApp {
  int32_t pid = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

class RunningApps {
public:
  using Observer = std::function<void(const RunningApp&)>;
  virtual ~RunningApps() = default;

  // Every running application, each process once, in the window system's order.
  virtual std::vector<RunningApp> list() = 0;
  // The application of the active window, if any.
  virtual std::optional<RunningApp> frontmost() = 0;
  // Brings the application's most recent window to the front; false when it has no window to bring.
  virtual bool activate(const RunningApp& app) = 0;
  // Calls `observer` on the main loop whenever the active window's application changes to another one.
  virtual void onActivated(Observer observer) = 0;

  // The installed implementation.
  static RunningApps& shared();
  // Replaces it (none: back to "nothing is running").
  static void install(std::unique_ptr<RunningApps> apps);
};
