#pragma once
// The state file "state.json": one flat JSON object, read afresh at every access, written only by
// `saveState`. Readers never fail; they fall back to their defaults.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;
// A change map: a value sets the key, std::nullopt removes it.
using StateChanges = std::map<std::string, std::optional<Json>>;

// The whole state object; an empty object on any failure.
Json loadState();
// Merges `changes` into the file, writes it atomically and posts STATE_CHANGED, whatever happened. A file
// that exists but cannot be read as an object is first kept as "state.json.bad".
void saveState(const StateChanges& changes);

double currentScale();                          // always one of SCALES
std::map<std::string, bool> soundSettings();    // exactly the four SOUND_KINDS
double soundVolume();                           // "soundVolume", else 0.8; no clamping
Json soundConfig();                             // soundSettings + "volume"
// The agent switches of the state file for exactly these ids (the agent table's): on unless switched off.
std::map<std::string, bool> agentSettings(const std::vector<std::string>& ids);
int listMinutes();                              // always one of RANGES
