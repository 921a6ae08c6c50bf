#pragma once
// Decoding one log line as JSON.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace JsonLine {
// The line's JSON value when it is an object, else null. `source` names the agent whose record it is.
nlohmann::json decode(const std::string& source, std::string_view line);
} // namespace JsonLine
