/*
 * Keeps installed characters current with the catalog. `start` sets an hourly timer, a one-time
 * first tick and an observer that runs a check when the switch turns on; `reset` undoes all three.
 * A run starts in `begin`, which refreshes the catalog; `continuation` then records the check time
 * when online, prunes, notes the seen ids, and installs each outdated pack one after another
 * through `update` before `onChange` gets the updated ids. The `busy` flag keeps runs from
 * overlapping.
 */
#include "characters/CharacterUpdates.h"

#include <algorithm>

#include "characters/Pets.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/RemoveTree.h"

namespace fs = std::filesystem;

namespace {

// Process-wide run state; an `observer` of 0 means that no observer is registered.
struct Running {
  Timer timer;
  Timer firstTick;
  int observer = 0;
  bool wasOn = false;
  bool busy = false;
};

Running &running() {
  static Running current;
  return current;
}

// "catalogSeen" when it is a list of texts.
std::optional<std::vector<std::string>> storedSeen(const Json &state) {
  // A single element that is not a string makes the whole list count as absent.
  auto it = state.find("catalogSeen");
  if (it == state.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (auto &id : *it) {
    if (!id.is_string()) return std::nullopt;
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

void removeQuietly(const fs::path &path) { removeTree(path); }

} // namespace

void CharacterUpdates::start() {
  // Resetting first means a second `start` does not leave an earlier timer or observer running.
  reset();
  running().timer = mainQueue().every(HOURLY, tick);
  // A repeating timer that cancels itself on its first firing acts as a single delayed tick.
  running().firstTick = mainQueue().every(FIRST_TICK, [] {
    running().firstTick.cancel();
    tick();
  });
  // Keeping the previous value makes the observer react only when the switch goes from off to on;
  // a change that leaves it on does nothing.
  running().wasOn = automatic();
  running().observer = NotificationCenter::shared().observe(SWITCH_CHANGED, [] {
    bool on = automatic();
    if (on && !running().wasOn) check();
    running().wasOn = on;
  });
}

void CharacterUpdates::begin() {
  // `busy` stays set until `continuation` reaches one of its two completion paths.
  running().busy = true;
  Catalog::refresh([] { continuation(); });
}

void CharacterUpdates::reset() {
  running().timer.cancel();
  running().firstTick.cancel();
  if (running().observer) NotificationCenter::shared().remove(running().observer);
  running().observer = 0;
  running().wasOn = false;
  running().busy = false;
}

void CharacterUpdates::tick() {
  // A tick needs the check to be due, while `check` ignores the age of the last check.
  if (due() && automatic() && !running().busy) begin();
}

void CharacterUpdates::check() {
  if (automatic() && !running().busy) begin();
}

bool CharacterUpdates::due() {
  Json state = loadState();
  auto it = state.find("catalogChecked");
  if (it == state.end() || !it->is_number()) return true;
  double elapsed = Clock::seconds(Clock::now()) - it->get<double>();
  // A time far in the future means the clock was set back: check rather than wait for it.
  return elapsed >= EVERY || elapsed < -60;
}

void CharacterUpdates::continuation() {
  // A failed refresh records no time, so the next hourly tick finds the check still due and tries
  // again.
  if (!Catalog::offline()) saveState({{"catalogChecked", Clock::seconds(Clock::now())}});
  Pets::prune();
  // This runs before `outdated`, so on the first catalog ever held every listed id is recorded as
  // seen.
  noted();
  auto list = outdated();
  if (list.empty()) {
    running().busy = false;
    onChange({});
    return;
  }
  update(std::move(list), {}, [](std::vector<std::string> ids) {
    running().busy = false;
    onChange(ids);
  });
}

std::vector<Catalog::Pet> CharacterUpdates::outdated() {
  std::vector<Catalog::Pet> list;
  if (!Catalog::contents()) return list;
  for (auto &entry : Catalog::contents()->pets) {
    auto pack = Pets::find(entry.id);
    // Only installed packs whose version is older than the catalog's are updated, and an entry
    // that needs a newer application is skipped.
    if (!pack || !Pack::older(pack->manifest.version, entry.version)) continue;
    if (entry.minApp && Pack::older(Pets::appVersion(), *entry.minApp)) continue;
    list.push_back(entry);
  }
  return list;
}

void CharacterUpdates::update(std::vector<Catalog::Pet> list, std::vector<std::string> done,
                              std::function<void(std::vector<std::string>)> completion) {
  // Each pack is installed only after the previous one has finished. A failure is logged and
  // skipped, and `done` collects only the ids that succeeded.
  if (list.empty()) return completion(std::move(done));
  Catalog::Pet entry = list.front();
  list.erase(list.begin());
  auto pack = Pets::find(entry.id);
  // A pack that is no longer installed is logged with "-" as its old version.
  std::string old = pack ? pack->manifest.version : "-";
  install(entry, [entry, old, list = std::move(list), done = std::move(done),
                  completion = std::move(completion)](Installed result) mutable {
    if (result.manifest) {
      log("[characters] updated " + outsideText(entry.id) + " " + outsideText(old) + " \u2192 " +
          outsideText(result.manifest->version));
      done.push_back(entry.id);
    } else {
      log("[characters] couldn't update " + outsideText(entry.id) + ":", outsideText(result.error));
    }
    update(std::move(list), std::move(done), std::move(completion));
  });
}

void CharacterUpdates::install(const Catalog::Pet &entry, std::function<void(Installed)> completion) {
  Catalog::download(entry, [id = entry.id, completion = std::move(completion)](Catalog::Download download) {
    // When the download fails there is no file to remove.
    if (!download.file) return completion({.error = download.error});
    fs::path file = *download.file;
    Installed result;
    try {
      Pets::Inspected inspected = Pets::inspect(file);
      try {
        // An archive holding a different character is refused, even if it is otherwise valid.
        if (inspected.manifest.id != id)
          throw Pack::Problem("the pack holds " + inspected.manifest.id + ", not " + id);
        Pets::install(inspected.dir, inspected.manifest);
        result.manifest = inspected.manifest;
      } catch (const std::exception &error) {
        result.error = error.what();
      }
      // The unpacked folder is removed whether the install succeeded or failed. When `inspect`
      // itself throws, the outer catch runs and only the archive is removed.
      removeQuietly(inspected.temp);
    } catch (const std::exception &error) {
      result.error = error.what();
    }
    removeQuietly(file);
    completion(std::move(result));
  });
}

std::set<std::string> CharacterUpdates::fresh() {
  // Catalog ids that are neither seen nor installed. The result is empty while no seen list is
  // stored or no catalog is held.
  std::set<std::string> ids;
  auto stored = storedSeen(loadState());
  if (!stored || !Catalog::contents()) return ids;
  std::set<std::string> seenIds(stored->begin(), stored->end());
  for (auto &entry : Catalog::contents()->pets)
    if (!seenIds.contains(entry.id) && !Pets::find(entry.id)) ids.insert(entry.id);
  return ids;
}

void CharacterUpdates::seen() {
  Json state = loadState();
  auto stored = storedSeen(state).value_or(std::vector<std::string>{});
  std::set<std::string> all(stored.begin(), stored.end());
  if (Catalog::contents())
    for (auto &entry : Catalog::contents()->pets)
      all.insert(entry.id);
  // The state is written only when the list is new or the union has grown past the stored list.
  if (state.contains("catalogSeen") && all.size() == stored.size()) return;
  saveState({{"catalogSeen", Json(std::vector<std::string>(all.begin(), all.end()))}});
}

void CharacterUpdates::noted() {
  // The seen list is started only once, the first time a catalog is held and no list exists yet.
  if (Catalog::contents() && !loadState().contains("catalogSeen")) seen();
}
