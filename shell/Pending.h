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

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "sessions/Signals.h"
#include "settings/SettingsActions.h"
#include "settings/Support.h"

inline const std::string CHAT_CHANGED = "QuilloChatChanged";

// The desktop chat watcher.
struct Chat {
  static inline std::function<void(bool)> onAnswering = [](bool) {};
  static inline std::function<void()> onOff = [] {};
  static void start() {}
  static inline bool watching = false;
  static bool on() { return watching; }
  static bool allowed() { return false; }
  static void set(bool value) {
    watching = value;
    NotificationCenter::shared().post(CHAT_CHANGED);
  }
  static void openAccessibilitySettings() {}
};

struct CharacterUpdates {
  static inline std::function<void(const std::vector<std::string>&)> onChange =
      [](const std::vector<std::string>&) {};
  static inline std::set<std::string> fresh;
  static void start() {}
};

struct Gallery {
  std::function<void(const std::string&)> select = [](const std::string&) {};
  std::function<void()> importPack = [] {};
  std::function<void()> installed = [] {};
  void show() {}
  void refresh() {}
  void current(const std::string&) {}
};

inline const std::string UPDATES_CHANGED = "QuilloUpdatesChanged";

struct Updates {
  static Updates& shared() {
    static Updates updates;
    return updates;
  }
  std::optional<std::string> available;
  bool automatic() const { return automaticChecks; }
  void setAutomatic(bool on) {
    automaticChecks = on;
    NotificationCenter::shared().post(UPDATES_CHANGED);
  }
  std::optional<Instant> lastCheck() const { return std::nullopt; }
  bool automaticChecks = false;
  void check() {}
  void checkInBackground() {}
};

struct Move {
  static void offerIfNeeded() {}
  static void watch() {}
};
