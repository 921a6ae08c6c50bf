// The desktop library's entry point: the desktop start, or the preview renderer.
#include "entry/DesktopEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/Globals.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/State.h"
#include "shell/AppDelegate.h"
#include "shell/Previews.h"

namespace {

std::string langLine() {
  Json state = loadState();
  auto saved = state.find("lang");
  std::string savedText = saved == state.end() ? "-" : (saved->is_string() ? saved->get<std::string>() : saved->dump());
  auto system = preferredLanguages();
  return "(saved " + savedText + ", system " + (system.empty() ? std::string("-") : system.front()) + ")";
}

} // namespace

int quillo_desktop_main(int argc, char** argv) {
  // This library's copy of the globals, filled as `main` filled the program's.
  fillGlobals();
  // The web processes paint pages on the CPU and still composite them (which keeps the pet's frames clean).
  // The pages are small, and painting them through GL cost the pet's web process twice the CPU where GL is
  // software (no GPU: virtual machines, remote desktops). Set here, before any thread starts, for every web
  // process to inherit; a value the user set stays.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (auto previews = std::find(args.begin(), args.end(), "--previews"); previews != args.end())
    return Previews::run(std::vector<std::string>(previews + 1, args.end()), std::cout);
  return AppDelegate::run(argc, argv, [] { log("[lang]", currentLang(), langLine()); });
}
