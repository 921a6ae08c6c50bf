#pragma once
// Decoding one log line as JSON, keeping only the keys the record mappings read.
//
// Agents' log lines are long (tool outputs, file contents, whole prompts) while a record needs a few
// short values from each. Lines are read with simdjson's on-demand reader, walked whole so that every
// part is checked as a JSON reader checks it, and only the kept keys are built into a tree. The
// acceptance is nlohmann's: a line simdjson refuses (among them the rare valid ones it cannot hold,
// such as integers past 64 bits or nesting past 1024 levels) is decoded by nlohmann in full, and a
// line with a NUL byte is no record. Kept numbers are decoded by nlohmann itself, so they equal a full
// decode's.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace JsonLine {

// The keys to keep from an object, each with the keys to keep from its own value. Scalars are kept
// whole; the objects of a kept list are filtered by the list's own keys; lists inside a kept list are
// kept empty (only their place counts).
struct Field;
using Filter = std::vector<Field>;
struct Field {
  std::string name;
  Filter keep;
};

// What is kept of a decoded value under a filter.
nlohmann::json prune(const nlohmann::json& value, const Filter& keep);

// The line's filtered object, or null when the line is not valid JSON or holds no object.
nlohmann::json decode(std::string_view line, const Filter& keep);

} // namespace JsonLine
