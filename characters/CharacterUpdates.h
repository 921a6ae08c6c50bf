#pragma once
// Keeps the user's characters up to date with the online catalog: once a day, while automatic updates
// are on, every character the catalog offers in a newer version is downloaded, checked and installed, one
// after the other. It also installs a single catalog character for the gallery and remembers which
// catalog characters the user has seen ("catalogSeen"), so the gallery and the status menu can mark new
// ones. Main loop only.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "characters/Catalog.h"
#include "characters/Pack.h"

class CharacterUpdates {
public:
  inline static constexpr double EVERY = 86400; // least seconds between two catalog checks
  inline static constexpr double HOURLY = 3600;
  inline static constexpr double FIRST_TICK = 20;
  // The updater's notice that its automatic-check switch may have changed.
  inline static const std::string SWITCH_CHANGED = "QuilloUpdatesChanged";

  // The new manifest of an installed pack, or the failure's description.
  struct Installed {
    std::optional<Pack::Manifest> manifest;
    std::string error;
  };

  // Told after every check which characters were updated (empty when none were).
  static inline std::function<void(const std::vector<std::string> &)> onChange =
      [](const std::vector<std::string> &) {};
  // The automatic-update switch of the software updater; the controller connects it before `start`.
  static inline std::function<bool()> automatic = [] { return false; };

  // Arms the hourly check and the first one 20 s from now, and follows the switch.
  static void start();
  // One firing of the timer: a check when one is due, the switch is on and none runs.
  static void tick();
  static bool due();
  // A check now when the switch is on and none runs; no `due` test.
  static void check();
  // Catalog entries that would update a character this program has, in catalog order.
  static std::vector<Catalog::Pet> outdated();
  // Downloads, checks and installs one catalog entry; temporary files are removed in every case.
  static void install(const Catalog::Pet &entry, std::function<void(Installed)> completion);
  // Catalog ids new to the user: neither seen nor installed. Empty until something was seen.
  static std::set<std::string> fresh();
  // Records every held catalog id as seen.
  static void seen();
  // The first catalog ever held counts as seen as a whole.
  static void noted();

  // For tests: stops the timers and the switch observer and forgets a running check.
  static void reset();

private:
  static void begin();
  static void continuation();
  static void update(std::vector<Catalog::Pet> list, std::vector<std::string> done,
                     std::function<void(std::vector<std::string>)> completion);
};
