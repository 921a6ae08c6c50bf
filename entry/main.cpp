// Quillo's entry point: fill the shared globals, then pick a console mode or the desktop start.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "entry/ConsoleModes.h"
#include "entry/Desktop.h"
#include "core/Globals.h"
#include "platform/Paths.h"

namespace {

bool has(const std::vector<std::string>& args, const char* option) {
  return std::find(args.begin() + 1, args.end(), option) != args.end();
}

// The console modes borrow from the desktop only where there is an X display, and only what they use,
// each from a small library of X11 alone: the session list the running applications, the live stream the
// seconds since the user's last input. Without a display the tracker sends no "user" message.
bool hasDisplay() {
  auto display = Paths::env("DISPLAY");
  return display && !display->empty();
}

void lendApplications(Signals&) {
  if (!hasDisplay()) return;
  if (auto apps = Desktop::runningApps()) RunningApps::install(std::move(apps));
}

void lendIdleSource(Signals& signals) {
  if (hasDisplay()) signals.idleSeconds = Desktop::idleSeconds();
}

const char* HELP = R"(Usage: quillo [FILE.quillo…]
       quillo --sessions | --signals | --previews [ID…]
A desktop companion for your coding agents.

With no option Quillo starts on the desktop: a pet that shows what your agents do, and a status menu.
Character pack files given are offered for install (to the Quillo already running, if there is one).

Console modes, without the pet:
  --sessions         print the session list once (agent, project, title, status, minutes since the last
                     activity, host, where the session lives), then exit
  --signals          print one line per state message as the agents work, until stopped
  --previews [ID…]   draw the built-in characters (all, or those named) into their preview.png; needs a
                     display

  -h, --help         show this help and exit
)";

int normalStart(int argc, char** argv) {
  if (!Paths::env("DISPLAY") && !Paths::env("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "quillo: no display to show the pet on.\n"
                 "Without a desktop, try the console modes: quillo --signals (live states) or "
                 "quillo --sessions (the session list).\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0); // log lines reach a pipe as they are written
  // The pet window is placed and kept above through X11; on a Wayland session that is XWayland.
  if (Paths::env("WAYLAND_DISPLAY") || Paths::env("XDG_SESSION_TYPE") == "wayland") setenv("GDK_BACKEND", "x11", 1);
  return Desktop::run(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("quillo");
  if (has(args, "--help") || has(args, "-h")) {
    std::fputs(HELP, stdout);
    return 0;
  }
  fillGlobals();

  if (has(args, "--sessions")) runSessionsMode(lendApplications);
  if (has(args, "--signals")) runSignalsMode(lendIdleSource);
  if (has(args, "--previews")) return Desktop::run(argc, argv);
  return normalStart(argc, argv);
}
