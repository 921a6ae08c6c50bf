#include "core/State.h"

#include <algorithm>

#include <glib.h>
#include <sys/stat.h>

#include "core/Globals.h"
#include "core/Log.h"
#include "platform/FileText.h"
#include "platform/JsonDepth.h"
#include "platform/NotificationCenter.h"

namespace {

// Settings and a few remembered facts take a few kilobytes; a file far larger is none of ours.
constexpr std::size_t STATE_MAX = 4u << 20;

// What the state file holds: nothing yet, an object, or something that cannot be read as one.
struct StateFile {
  enum { Missing, Object, Unreadable } found = Missing;
  Json state = Json::object();
};

StateFile readStateFile() {
  StateFile file;
  if (auto text = readFileText(STATE_FILE, STATE_MAX)) {
    // Nested too deeply, it would crash the writer at the next save; no state of ours nests at all.
    Json state = jsonDepthWithin(*text) ? Json::parse(*text, nullptr, false) : Json(Json::value_t::discarded);
    if (!state.is_discarded() && state.is_object()) return {StateFile::Object, std::move(state)};
  }
  // A pipe, a folder, a file too large or broken: it is there all the same and holds what was saved.
  struct stat info {};
  if (::lstat(STATE_FILE.c_str(), &info) == 0) file.found = StateFile::Unreadable;
  return file;
}

// Moves an unreadable state file out of the way of the next save, replacing an older copy, so that the
// user's settings in it can still be recovered by hand. False when it stays where it is.
bool keepAside() {
  std::filesystem::path bad = STATE_FILE;
  bad += ".bad";
  std::error_code error;
  std::filesystem::rename(STATE_FILE, bad, error);
  if (error) {
    // An older copy of another kind (a folder, say) cannot be replaced by a rename.
    std::error_code ignored;
    std::filesystem::remove_all(bad, ignored);
    error.clear();
    std::filesystem::rename(STATE_FILE, bad, error);
  }
  if (error) {
    log("[state] couldn't read " + STATE_FILE.string() + " nor move it aside:", error);
    return false;
  }
  log("[state] couldn't read " + STATE_FILE.string() + "; kept it as", bad.string());
  return true;
}

// Writes through a temporary file in the same folder renamed over the old one, so that a crash or a
// full disk in the middle leaves the old file whole.
void writeAtomically(const std::string& bytes) {
  g_file_set_contents_full(
      STATE_FILE.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_ONLY_EXISTING),
      0666, nullptr);
}

// An object whose values are all true/false, else empty.
std::map<std::string, bool> switches(const Json& state, const char* key) {
  std::map<std::string, bool> table;
  auto it = state.find(key);
  if (it == state.end() || !it->is_object()) return table;
  for (auto& [name, value] : it->items()) {
    if (!value.is_boolean()) return {};
    table[name] = value.get<bool>();
  }
  return table;
}

} // namespace

Json loadState() { return readStateFile().state; }

void saveState(const StateChanges& changes) {
  StateFile file = readStateFile();
  Json& state = file.state;
  for (auto& [key, value] : changes) {
    if (value) {
      state[key] = *value;
    } else {
      state.erase(key);
    }
  }
  std::error_code error;
  std::filesystem::create_directories(DATA_DIR, error);
  // Invalid UTF-8 in a text cannot be encoded: nothing is written then.
  std::string bytes;
  try {
    bytes = state.dump();
  } catch (const Json::exception&) {
    bytes.clear();
  }
  if (!bytes.empty() && (file.found != StateFile::Unreadable || keepAside())) writeAtomically(bytes);
  NotificationCenter::shared().post(STATE_CHANGED);
}

double currentScale() {
  Json state = loadState();
  auto it = state.find("scale");
  if (it == state.end() || !it->is_number()) return 1.0;
  double scale = it->get<double>();
  return std::find(SCALES.begin(), SCALES.end(), scale) != SCALES.end() ? scale : 1.0;
}

std::map<std::string, bool> soundSettings() {
  Json state = loadState();
  bool fallback = true;
  if (auto it = state.find("sound"); it != state.end() && it->is_boolean()) fallback = it->get<bool>();
  auto table = switches(state, "sounds");
  std::map<std::string, bool> result;
  for (auto& kind : SOUND_KINDS) result[kind] = table.count(kind) ? table[kind] : fallback;
  return result;
}

double soundVolume() {
  Json state = loadState();
  auto it = state.find("soundVolume");
  return it != state.end() && it->is_number() ? it->get<double>() : 0.8;
}

Json soundConfig() {
  Json config = Json::object();
  for (auto& [kind, on] : soundSettings()) config[kind] = on;
  config["volume"] = soundVolume();
  return config;
}

std::map<std::string, bool> agentSettings(const std::vector<std::string>& ids) {
  auto table = switches(loadState(), "agents");
  std::map<std::string, bool> result;
  for (auto& id : ids) result[id] = table.count(id) ? table[id] : true;
  return result;
}

int listMinutes() {
  Json state = loadState();
  auto it = state.find("listMinutes");
  // A whole number: an integer, or a floating-point value without a fraction (JSON "60.0").
  if (it == state.end() || !it->is_number()) return 30;
  double value = it->get<double>();
  if (!(value > -1e6 && value < 1e6) || value != static_cast<double>(static_cast<long long>(value))) return 30;
  int minutes = static_cast<int>(value);
  return std::find(RANGES.begin(), RANGES.end(), minutes) != RANGES.end() ? minutes : 30;
}
