#pragma once
// A window manager of the test's own that answers when the test says so: it maps windows at once, but holds
// every request to move or resize a window until `answer` applies it, so a program can ask again before its
// last request is applied. It puts windows in no frame, and answers each request it applies as window
// managers do, with a configure event of the window's new frame. Made on a display without a window manager.
#include <deque>
#include <string>

#include <X11/Xlib.h>

class LateWindowManager {
public:
  explicit LateWindowManager(const std::string& display) : x(XOpenDisplay(display.c_str())) {
    if (!x) return;
    XErrorHandler previous = XSetErrorHandler(quiet);
    failed = false;
    XSelectInput(x, DefaultRootWindow(x), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(x, False);
    managing = !failed;
    XSetErrorHandler(previous);
  }
  ~LateWindowManager() {
    if (x) XCloseDisplay(x);
  }
  LateWindowManager(const LateWindowManager&) = delete;
  LateWindowManager& operator=(const LateWindowManager&) = delete;

  // It holds the display's redirection (no other window manager runs).
  bool ready() const { return managing; }

  // Takes in what programs asked since the last look: windows are mapped at once, requests to move or resize
  // them are held. Gives the number of requests held.
  size_t look() {
    XSync(x, False);
    while (XPending(x)) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type == MapRequest) {
        XMapWindow(x, event.xmaprequest.window);
      } else if (event.type == ConfigureRequest) {
        held.push_back(event.xconfigurerequest);
      }
    }
    XSync(x, False);
    return held.size();
  }

  // The requests held, oldest first.
  const std::deque<XConfigureRequestEvent>& requests() const { return held; }

  // Applies the `count` oldest requests held, in order.
  void answer(size_t count) {
    XErrorHandler previous = XSetErrorHandler(quiet);
    for (; count > 0 && !held.empty(); --count) {
      XConfigureRequestEvent request = held.front();
      held.pop_front();
      XWindowChanges changes{};
      changes.x = request.x;
      changes.y = request.y;
      changes.width = request.width;
      changes.height = request.height;
      XConfigureWindow(x, request.window, request.value_mask & (CWX | CWY | CWWidth | CWHeight), &changes);
      // Like window managers, a configure event of where the window now is, in root coordinates.
      XWindowAttributes now;
      if (!XGetWindowAttributes(x, request.window, &now)) continue;
      XEvent told{};
      told.xconfigure.type = ConfigureNotify;
      told.xconfigure.event = told.xconfigure.window = request.window;
      told.xconfigure.x = now.x;
      told.xconfigure.y = now.y;
      told.xconfigure.width = now.width;
      told.xconfigure.height = now.height;
      XSendEvent(x, request.window, False, StructureNotifyMask, &told);
    }
    XSync(x, False);
    XSetErrorHandler(previous);
  }
  void answerAll() { answer(held.size()); }

private:
  static int quiet(Display*, XErrorEvent*) {
    failed = true;
    return 0;
  }

  Display* x;
  bool managing = false;
  std::deque<XConfigureRequestEvent> held;
  static inline bool failed = false;
};
