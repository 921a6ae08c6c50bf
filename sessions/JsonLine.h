#pragma once
// Decoding one log line as JSON, keeping only the keys the record mappings read.
//
// Agents' log lines are long (tool outputs, file contents, whole prompts) while a record needs a few
// short values from each. Building a full JSON tree of every line is what a first read of many logs
// spends its time on, so lines are decoded by a scanner that checks the whole line as JSON (the same
// acceptance as nlohmann's parser: strict UTF-8, escapes and surrogate pairs, finite numbers; a NUL byte
// outside a string is an error here, where nlohmann would end the input there) and builds a tree of the
// kept keys only. Kept scalar values are decoded by nlohmann itself, so they equal a full decode's.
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

// The line's filtered object, or null when the line is not valid JSON or holds no object.
nlohmann::json decode(std::string_view line, const Filter& keep);

} // namespace JsonLine
