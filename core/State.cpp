#include "core/State.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/Globals.h"
#include "platform/NotificationCenter.h"

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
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

Json loadState() {
  auto text = readFile(STATE_FILE);
  if (!text) return Json::object();
  Json state = Json::parse(*text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return Json::object();
  return state;
}

void saveState(const StateChanges& changes) {
  Json state = loadState();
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
  if (!bytes.empty()) {
    std::ofstream out(STATE_FILE, std::ios::binary | std::ios::trunc);
    if (out) out << bytes;
  }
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

std::map<std::string, bool> agentSettings() {
  auto table = switches(loadState(), "agents");
  std::map<std::string, bool> result;
  for (auto& id : AGENT_IDS) result[id] = table.count(id) ? table[id] : true;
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
