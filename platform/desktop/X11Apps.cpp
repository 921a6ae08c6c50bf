#include "platform/desktop/X11Apps.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <glib.h>

#include "platform/Paths.h"

namespace {

// A window that goes while it is read makes its requests fail; Xlib's own handler would end the process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

std::string fromLatin1(const char* text) {
  std::string utf8;
  for (const auto* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (*c < 0x80) {
      utf8 += static_cast<char>(*c);
    } else {
      utf8 += static_cast<char>(0xC0 | (*c >> 6));
      utf8 += static_cast<char>(0x80 | (*c & 0x3F));
    }
  }
  return utf8;
}

enum AtomName {
  CLIENT_LIST,
  CLIENT_LIST_STACKING,
  WINDOW_TYPE,
  TYPE_DESKTOP,
  TYPE_DOCK,
  TYPE_TOOLBAR,
  TYPE_MENU,
  TYPE_DIALOG,
  TYPE_NORMAL,
  TYPE_UTILITY,
  TYPE_SPLASH,
  STATE,
  STATE_SKIP_TASKBAR,
  PID,
  UTF8_STRING,
  VISIBLE_NAME,
  NAME,
  ATOM_COUNT
};
const char* ATOM_NAMES[ATOM_COUNT] = {"_NET_CLIENT_LIST",
                                      "_NET_CLIENT_LIST_STACKING",
                                      "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_DESKTOP",
                                      "_NET_WM_WINDOW_TYPE_DOCK",
                                      "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                      "_NET_WM_WINDOW_TYPE_MENU",
                                      "_NET_WM_WINDOW_TYPE_DIALOG",
                                      "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_UTILITY",
                                      "_NET_WM_WINDOW_TYPE_SPLASH",
                                      "_NET_WM_STATE",
                                      "_NET_WM_STATE_SKIP_TASKBAR",
                                      "_NET_WM_PID",
                                      "UTF8_STRING",
                                      "_NET_WM_VISIBLE_NAME",
                                      "_NET_WM_NAME"};

// What is read of one window.
struct Known {
  bool normal = false; // of the type "normal" (a window of no known type is, unless transient for another)
  bool skipsTaskbar = false;
  int32_t pid = 0;
  std::optional<std::string> resClass; // WM_CLASS's class
  Window leader = None;                // its window group's leader, else the window itself
  bool hasLeader = false;
  std::optional<std::string> title;
};

class X11Apps : public RunningApps {
public:
  explicit X11Apps(Display* display) : display(display), root(DefaultRootWindow(display)) {
    XInternAtoms(display, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, atoms);
    int event = 0, error = 0, major = 0, minor = 0;
    xres = XResQueryExtension(display, &event, &error) && XResQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 2));
  }
  ~X11Apps() override { XCloseDisplay(display); }
  X11Apps(const X11Apps&) = delete;
  X11Apps& operator=(const X11Apps&) = delete;

  std::vector<RunningApp> list() override {
    auto previous = XSetErrorHandler(ignoreErrors);
    auto apps = listed();
    XSync(display, False);
    XSetErrorHandler(previous);
    return apps;
  }
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  bool activate(const RunningApp&) override { return false; }
  void onActivated(Observer) override {}

private:
  std::vector<RunningApp> listed() {
    // The clients in the order the window manager mapped them, while its stacking list holds the same
    // windows (in between two updates it may not: then nothing is listed, as libwnck lists nothing).
    auto mapped = items(root, atoms[CLIENT_LIST], XA_WINDOW).value_or(std::vector<unsigned long>());
    auto stacked = items(root, atoms[CLIENT_LIST_STACKING], XA_WINDOW).value_or(std::vector<unsigned long>());
    if (std::set<unsigned long>(mapped.begin(), mapped.end()) !=
        std::set<unsigned long>(stacked.begin(), stacked.end()))
      return {};

    // Applications are the window groups (a window that names no group is one of its own). A group is
    // named when its first window comes, by its leader's title or class where that window names a leader;
    // failing that, by its one window's title, or the class of its last window when it has several.
    struct Group {
      std::optional<std::string> name;
      bool named = false;
      std::vector<Window> windows;
    };
    std::map<Window, Group> groups;
    for (Window window : mapped) {
      const Known& known = knownOf(window);
      auto [group, made] = groups.try_emplace(known.leader);
      if (made && known.hasLeader) {
        group->second.name = knownOf(known.leader).title;
        if (!group->second.name) group->second.name = knownOf(known.leader).resClass;
        group->second.named = group->second.name.has_value();
      }
      group->second.windows.push_back(window);
    }
    auto nameOf = [&](const Group& group) -> std::string {
      if (group.named) return *group.name;
      if (group.windows.size() == 1) return knownOf(group.windows.front()).title.value_or("Untitled window");
      return knownOf(group.windows.back()).resClass.value_or("Untitled application");
    };

    // Each process once, by its first normal window shown in task lists.
    std::vector<RunningApp> apps;
    std::set<int32_t> seen;
    for (Window window : mapped) {
      const Known& known = knownOf(window);
      if (!known.normal || known.skipsTaskbar || known.pid <= 0 || !seen.insert(known.pid).second) continue;
      RunningApp app;
      app.pid = known.pid;
      if (known.resClass && !known.resClass->empty()) app.id = known.resClass;
      if (std::string name = nameOf(groups.at(known.leader)); !name.empty()) app.name = name;
      apps.push_back(app);
    }
    return apps;
  }

  const Known& knownOf(Window window) {
    auto found = known.find(window);
    if (found != known.end()) return found->second;
    Known read;
    auto type = windowType(window);
    read.normal = type ? *type == atoms[TYPE_NORMAL] : !transientFor(window);
    auto state = items(window, atoms[STATE], XA_ATOM).value_or(std::vector<unsigned long>());
    read.skipsTaskbar = std::find(state.begin(), state.end(), atoms[STATE_SKIP_TASKBAR]) != state.end();
    read.pid = pidOf(window);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      if (hint.res_class) read.resClass = fromLatin1(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    read.leader = window;
    if (XWMHints* hints = XGetWMHints(display, window)) {
      if (hints->flags & WindowGroupHint) {
        read.leader = hints->window_group;
        read.hasLeader = true;
      }
      XFree(hints);
    }
    read.title = utf8(window, atoms[VISIBLE_NAME]);
    if (!read.title) read.title = utf8(window, atoms[NAME]);
    if (!read.title) read.title = text(window, XA_WM_NAME);
    return known.emplace(window, std::move(read)).first->second;
  }

  // A property's 32-bit items of `type`; none when it cannot be read or is of another type.
  std::optional<std::vector<unsigned long>> items(Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, G_MAXLONG, False, type, &actual, &format, &count,
                           &after, &data) != Success)
      return std::nullopt;
    std::optional<std::vector<unsigned long>> values;
    if (actual == type && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.emplace(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  }

  // The first window type the window names that is known; none when it names none.
  std::optional<Atom> windowType(Window window) {
    auto types = items(window, atoms[WINDOW_TYPE], XA_ATOM).value_or(std::vector<unsigned long>());
    for (unsigned long type : types) {
      for (int known = TYPE_DESKTOP; known <= TYPE_SPLASH; ++known)
        if (type == atoms[known]) return type;
    }
    return std::nullopt;
  }

  bool transientFor(Window window) {
    auto parents = items(window, XA_WM_TRANSIENT_FOR, XA_WINDOW);
    return parents && !parents->empty() && parents->front() != window && parents->front() != None;
  }

  // The process of the window's client as the X server knows it, else as the window says (_NET_WM_PID).
  int32_t pidOf(Window window) {
    if (xres) {
      XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
      long count = 0;
      XResClientIdValue* ids = nullptr;
      pid_t pid = -1;
      if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
        for (long i = 0; i < count && pid == -1; ++i)
          pid = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(count, ids);
      }
      if (pid != -1) return pid;
    }
    auto pids = items(window, atoms[PID], XA_CARDINAL);
    return pids && !pids->empty() ? static_cast<int32_t>(pids->front()) : 0;
  }

  // A UTF8_STRING property, when it holds valid UTF-8.
  std::optional<std::string> utf8(Window window, Atom property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, G_MAXLONG, False, atoms[UTF8_STRING], &actual,
                           &format, &count, &after, &data) != Success)
      return std::nullopt;
    std::optional<std::string> value;
    const char* chars = reinterpret_cast<const char*>(data);
    if (actual == atoms[UTF8_STRING] && format == 8 && count > 0 &&
        g_utf8_validate(chars, static_cast<gssize>(count), nullptr))
      value.emplace(chars, strnlen(chars, count));
    if (data) XFree(data);
    return value;
  }

  // A text property in any of X's encodings, as UTF-8: its first piece (pieces are separated by NULs).
  std::optional<std::string> text(Window window, Atom property) {
    XTextProperty value{};
    if (!XGetTextProperty(display, window, &value, property) || !value.value) return std::nullopt;
    std::optional<std::string> result;
    const char* chars = reinterpret_cast<const char*>(value.value);
    std::string first(chars, strnlen(chars, value.nitems));
    if (value.encoding == XA_STRING) {
      result = fromLatin1(first.c_str());
    } else if (value.encoding == atoms[UTF8_STRING]) {
      if (g_utf8_validate(first.data(), static_cast<gssize>(first.size()), nullptr)) result = first;
    } else {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(display, &value, &list, &count) >= Success && count > 0 && list)
        result = list[0];
      if (list) XFreeStringList(list);
    }
    XFree(value.value);
    return result;
  }

  Display* display;
  Window root;
  Atom atoms[ATOM_COUNT]{};
  bool xres = false;
  std::unordered_map<Window, Known> known;
};

} // namespace

std::unique_ptr<RunningApps> x11Apps() {
  auto name = Paths::env("DISPLAY");
  if (!name || name->empty()) return nullptr;
  Display* display = XOpenDisplay(name->c_str());
  if (!display) return nullptr;
  return std::make_unique<X11Apps>(display);
}
