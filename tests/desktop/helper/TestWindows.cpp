// Top-level windows of one X client, each with the properties a task list reads, for the tests of the
// running applications: which windows stand for an application, its process and its name.
//
//   quillo-test-windows LEADER WINDOW...
//
// LEADER is the window group the windows name: "none" (no group), "nameless" (a leader window with
// neither name nor class), "class:CLASS", "name:NAME" (_NET_WM_NAME, with the class "Leader") or
// "wmname:NAME" (WM_NAME in Latin-1 only). Each WINDOW is a comma-separated list of "class:CLASS",
// "title:TITLE" (_NET_WM_NAME), "type:normal|dialog|dock|utility|unknown" ("unknown": a type no one knows
// before "normal"), "skip" (not in task lists), "transient" (for the first window), "pid:N"
// (_NET_WM_PID). Once every window is mapped the program prints "ready" and waits until it is killed or
// its parent ends.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/Split.h"

namespace {

Display* display = nullptr;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void setUtf8(Window window, const char* property, const std::string& text) {
  XChangeProperty(display, window, atom(property), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

void setClass(Window window, const std::string& name) {
  std::string instance = name;
  for (char& c : instance)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  XClassHint hint{instance.data(), const_cast<char*>(name.c_str())};
  XSetClassHint(display, window, &hint);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quillo-test-windows LEADER WINDOW...\n");
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Window root = DefaultRootWindow(display);

  std::string leaderSpec = argv[1];
  Window leader = None;
  if (leaderSpec != "none") {
    leader = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    if (leaderSpec.starts_with("class:")) setClass(leader, leaderSpec.substr(6));
    if (leaderSpec.starts_with("name:")) {
      setUtf8(leader, "_NET_WM_NAME", leaderSpec.substr(5));
      setClass(leader, "Leader");
    }
    if (leaderSpec.starts_with("wmname:")) {
      std::string latin1;
      for (std::size_t i = 7; i < leaderSpec.size(); ++i) {
        auto c = static_cast<unsigned char>(leaderSpec[i]);
        if (c == 0xC3 && i + 1 < leaderSpec.size()) { // a two-byte UTF-8 letter of Latin-1
          latin1 += static_cast<char>(0xC0 | (static_cast<unsigned char>(leaderSpec[++i]) & 0x3F));
        } else {
          latin1 += static_cast<char>(c);
        }
      }
      XStoreName(display, leader, latin1.c_str());
    }
  }

  std::vector<Window> windows;
  for (int i = 2; i < argc; ++i) {
    Window window = XCreateSimpleWindow(display, root, 20 * i, 20 * i, 120, 80, 0, 0, 0xffffff);
    std::vector<Atom> types;
    std::vector<Atom> state;
    for (auto piece : split(argv[i], ',')) {
      std::string item(piece);
      if (item.starts_with("class:")) setClass(window, item.substr(6));
      if (item.starts_with("title:")) setUtf8(window, "_NET_WM_NAME", item.substr(6));
      if (item == "skip") state.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
      if (item == "transient" && !windows.empty()) XSetTransientForHint(display, window, windows.front());
      if (item.starts_with("pid:")) {
        long pid = std::stol(item.substr(4));
        XChangeProperty(display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
      }
      if (item.starts_with("type:")) {
        std::string type = item.substr(5);
        if (type == "unknown") {
          types.push_back(atom("_QUILLO_TEST_WINDOW_TYPE"));
          type = "normal";
        }
        for (char& c : type)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        types.push_back(atom(("_NET_WM_WINDOW_TYPE_" + type).c_str()));
      }
    }
    if (!types.empty())
      XChangeProperty(display, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(types.data()), static_cast<int>(types.size()));
    if (!state.empty())
      XChangeProperty(display, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(state.size()));
    if (leader != None) {
      XWMHints hints{};
      hints.flags = WindowGroupHint;
      hints.window_group = leader;
      XSetWMHints(display, window, &hints);
    }
    XMapWindow(display, window);
    windows.push_back(window);
  }
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;)
    pause();
}
