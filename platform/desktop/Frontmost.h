#pragma once
// The frontmost application, as the window manager sees it: the application of the active window,
// known by its process id. Reports each change of the active window's application.
#include <functional>
#include <optional>

struct _WnckScreen;
struct _WnckWindow;

class Frontmost {
public:
  Frontmost();
  ~Frontmost();
  Frontmost(const Frontmost&) = delete;
  Frontmost& operator=(const Frontmost&) = delete;

  // The process id of the active window's application; none without an active window or a known id.
  static std::optional<int> pid();
  // Called on the main loop with the process id of a newly activated application.
  std::function<void(int pid)> activated = [](int) {};

private:
  static void changed(_WnckScreen* screen, _WnckWindow* previous, void* self);
  _WnckScreen* screen;
  std::optional<int> last;
};
