#pragma once
// Clicks and keys as a user makes them, through xdotool on the current DISPLAY.
#include <string>
#include <vector>

#include <glib.h>

// Runs xdotool with the arguments to its end: killed half way, it could leave a button or a key held down.
inline void xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr);
}
