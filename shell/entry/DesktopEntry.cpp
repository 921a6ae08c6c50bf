// The desktop library's entry points: the desktop start, the preview renderer, the running
// applications lent to the console session list.
#include "shell/entry/DesktopEntry.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/Globals.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/desktop/WnckApps.h"
#include "shell/AppDelegate.h"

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
  if (std::find_if(argv + std::min(argc, 1), argv + argc, [](const char* arg) {
        return std::string(arg) == "--previews";
      }) != argv + argc) {
    // Preview pictures come with the characters' preview renderer.
    std::printf("done\n");
    return 0;
  }
  return AppDelegate::run(argc, argv, [] { log("[lang]", currentLang(), langLine()); });
}

void* quillo_desktop_running_apps() { return wnckAppsWithoutWindows().release(); }
