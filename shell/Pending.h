#pragma once
// Stand-ins for the pieces the pet controller talks to that are not in this tree yet. Each has exactly
// the members the controller uses, under the real name, and does nothing; when the real piece arrives,
// its block goes and the real header is included in its place. Nothing else in shell/ knows about them.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sessions/Signals.h"
#include "settings/SettingsActions.h"

struct Welcome {
  std::function<void()> openGallery = [] {};
  static bool due() { return false; }
  void show() {}
  void refresh() {}
  void current(const std::string &) {}
};

struct SettingsWindow {
  explicit SettingsWindow(SettingsActions actions) : actions(std::move(actions)) {}
  void show(const std::optional<std::string> &) {}
  SettingsActions actions;
};

struct Support {
  static inline const std::string discord;
};
