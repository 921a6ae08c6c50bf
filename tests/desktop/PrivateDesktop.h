#pragma once
// A desktop of its own for one test program: a private X server (Xvfb), optionally a window manager
// (openbox), and a private session bus (support/PrivateBus.h), so tests that run side by side never share a
// pointer, a window stack or the single-instance name. DISPLAY and DBUS_SESSION_BUS_ADDRESS are set for this
// process and every program it starts. Everything stops when the object goes, or when the test program ends.
//
// A desktop shared by a whole test program is made once and never destroyed: its X server and bus then
// end with the program's process, after its last thread. Destroyed among the program's statics, they
// would go while GTK, WebKit and the bus connections still run, and what these do when their server
// vanishes under them (a bus connection ends the program with SIGTERM) would end a test that passed.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/Patience.h"
#include "support/PrivateBus.h"
#include "support/Process.h"

class PrivateDesktop {
public:
  explicit PrivateDesktop(bool windowManager = false, int width = 1280, int height = 800) {
    xvfb = std::make_unique<Process>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp", "-noreset"});
    if (xvfb->waitFor("\n", PATIENCE)) display = ":" + trimmed(xvfb->all());
    setenv("DISPLAY", display.c_str(), 1); // before the bus starts: what it starts uses this display
    // Accessibility and input-method helpers would start services of their own on the bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    unsetenv("WAYLAND_DISPLAY");
    bus = std::make_unique<Process>(privateBusCommand());
    if (bus->waitFor("\n", PATIENCE)) address = trimmed(bus->all());
    use();
    x = XOpenDisplay(display.c_str());
    if (windowManager && x) {
      wm = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"});
      until(
          [&] { return !values(DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK", AnyPropertyType).empty(); },
          PATIENCE);
    }
  }
  ~PrivateDesktop() {
    if (x) XCloseDisplay(x);
  }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  bool ready() const { return x != nullptr; }

  // Points DISPLAY and DBUS_SESSION_BUS_ADDRESS at this desktop again, for the programs started from now
  // on (another desktop made in the same test program took them over).
  void use() const {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  // Polls `done` every 20 ms for at most `seconds`.
  static bool until(const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void warpPointer(int px, int py) {
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, px, py);
    XSync(x, False);
  }

  // The top-level client window titled `title`, searched through the whole tree (a window manager
  // puts clients inside frames).
  std::optional<Window> find(const std::string& title) {
    Quiet quiet(x);
    return search(DefaultRootWindow(x), title);
  }

  bool viewable(Window w) {
    Quiet quiet(x);
    XWindowAttributes attributes;
    return XGetWindowAttributes(x, w, &attributes) && attributes.map_state == IsViewable;
  }

  // x, y (root coordinates), width, height.
  std::vector<int> geometry(Window w) {
    Quiet quiet(x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, w, &attributes)) return {};
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    return {rx, ry, attributes.width, attributes.height};
  }

  int depth(Window w) {
    Quiet quiet(x);
    XWindowAttributes attributes;
    return XGetWindowAttributes(x, w, &attributes) ? attributes.depth : 0;
  }

  // The window's own pixels, row by row (alpha in the top byte for a 32-bit window); empty when they cannot
  // be read (a window not mapped or partly off the screen).
  std::vector<unsigned long> pixels(Window w) {
    Quiet quiet(x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, w, &attributes) || attributes.map_state != IsViewable) return {};
    XImage* image = XGetImage(x, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    std::vector<unsigned long> list;
    if (!image) return list;
    for (int row = 0; row < attributes.height; ++row)
      for (int column = 0; column < attributes.width; ++column) list.push_back(XGetPixel(image, column, row));
    XDestroyImage(image);
    return list;
  }

  // The atoms of a property of type ATOM, by name.
  std::vector<std::string> atoms(Window w, const char* name) {
    std::vector<std::string> names;
    for (unsigned long atom : values(w, name, XA_ATOM)) {
      char* atomName = XGetAtomName(x, atom);
      names.emplace_back(atomName ? atomName : "");
      XFree(atomName);
    }
    return names;
  }

  // The first value of a CARDINAL property.
  std::optional<unsigned long> cardinal(Window w, const char* name) {
    auto list = values(w, name, XA_CARDINAL);
    return list.empty() ? std::nullopt : std::optional<unsigned long>(list.front());
  }

  // The first picture of a window's _NET_WM_ICON: width, height and its pixels as ARGB, row by row;
  // none when the window names no icon.
  struct Icon {
    int width = 0, height = 0;
    std::vector<unsigned long> argb;
  };
  std::optional<Icon> icon(Window w) {
    Quiet quiet(x);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<Icon> found;
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      if (count >= 2 && items[0] > 0 && items[1] > 0 && count >= 2 + items[0] * items[1]) {
        found = Icon{int(items[0]), int(items[1]), {}};
        for (unsigned long i = 0; i < items[0] * items[1]; ++i) found->argb.push_back(items[2 + i] & 0xFFFFFFFFu);
      }
      XFree(data);
    }
    return found;
  }

  // The mapped override-redirect windows (menus and other pop-ups).
  int popUps() {
    Quiet quiet(x);
    int count = 0;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x, children[i], &attributes) && attributes.override_redirect &&
            attributes.map_state == IsViewable)
          ++count;
      }
      XFree(children);
    }
    return count;
  }

  std::string display;
  std::string address; // of the session bus

private:
  // Windows come and go while a test looks at them: an X error on the way means no answer, not the end of
  // the test program.
  struct Quiet {
    explicit Quiet(Display* display) : x(display), previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    ~Quiet() {
      XSync(x, False);
      XSetErrorHandler(previous);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    Display* x;
    XErrorHandler previous;
  };

  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // The 32-bit items of a property (Xlib hands them over as longs).
  std::vector<unsigned long> values(Window w, const char* name, Atom wanted) {
    Quiet quiet(x);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> list;
    if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 64, False, wanted, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      for (unsigned long i = 0; i < count; ++i) list.push_back(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFu);
      XFree(data);
    }
    return list;
  }

  std::optional<Window> search(Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(x, w, &name) && name) {
      bool match = title == name;
      XFree(name);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    std::optional<Window> found;
    if (XQueryTree(x, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) found = search(children[i], title);
      XFree(children);
    }
    return found;
  }

  std::unique_ptr<Process> xvfb, bus, wm;
  Display* x = nullptr;
};
