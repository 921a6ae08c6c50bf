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

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "sessions/Signals.h"
#include "settings/SettingsActions.h"

// The session tracker object: idle, no sessions.
class Tracker {
public:
  std::function<void(const nlohmann::json&)> onSignal = [](const nlohmann::json&) {};
  std::function<bool(const Signals::Info&)> isSeen = [](const Signals::Info&) { return false; };
  std::set<std::string> agentsOff;

  void start() {}
  void agentsChanged() {}
  std::vector<Signals::Info> list() const { return {}; }
  void acknowledge(const std::vector<std::string>&) {}
  void chat(const std::string&, const std::string&, const std::string&, bool) {}
  void dropChat(const std::string&) {}
};

// Bringing a session forward: finds nothing.
struct Jump {
  struct App {
    int pid = 0;
  };
  struct Target {
    App app;
    std::optional<std::string> tty;
  };
  using Table = std::map<int, int>;
  static Table processes() { return {}; }
  static std::optional<Target> target(const Signals::Info&, const std::optional<Table>&) { return std::nullopt; }
  static bool go(const Signals::Info&) { return false; }
};

// The desktop chat watcher.
struct Chat {
  static inline std::function<void(bool)> onAnswering = [](bool) {};
  static inline std::function<void()> onOff = [] {};
  static void start() {}
};

// The character library: no characters.
struct PetPack {
  struct {
    std::string id;
  } manifest;
  nlohmann::json page() const { return nlohmann::json::object(); }
};

struct Pets {
  static std::optional<PetPack> find(const std::string&) { return std::nullopt; }
  static std::optional<PetPack> current() { return std::nullopt; }
  static std::string currentId() { return "typist"; }
};

// The "quillo" scheme: files below WEB_DIR, for the pet page until the characters' scheme handler is here.
struct Files {
  static void serve(WebKitWebContext* context);
};

struct CharacterUpdates {
  static inline std::function<void(const std::vector<std::string>&)> onChange = [](const std::vector<std::string>&) {};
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

struct Welcome {
  std::function<void()> openGallery = [] {};
  static bool due() { return false; }
  void show() {}
  void refresh() {}
  void current(const std::string&) {}
};

struct SettingsWindow {
  explicit SettingsWindow(SettingsActions actions) : actions(std::move(actions)) {}
  void show(const std::optional<std::string>&) {}
  SettingsActions actions;
};

inline const std::string UPDATES_CHANGED = "QuilloUpdatesChanged";

struct Updates {
  static Updates& shared() {
    static Updates updates;
    return updates;
  }
  std::optional<std::string> available;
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
