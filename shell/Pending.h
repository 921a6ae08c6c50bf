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

// The desktop chat watcher.
struct Chat {
  static inline std::function<void(bool)> onAnswering = [](bool) {};
  static inline std::function<void()> onOff = [] {};
  static void start() {}
};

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

inline const std::string UPDATES_CHANGED = "QuilloUpdatesChanged";

struct Updates {
  static Updates &shared() {
    static Updates updates;
    return updates;
  }
  std::optional<std::string> available;
  bool automatic = true;
  void check() {}
  void checkInBackground() {}
};

struct Move {
  static void offerIfNeeded() {}
  static void watch() {}
};

struct Support {
  static inline const std::string discord;
};
