#include "sessions/JsonLine.h"

nlohmann::json JsonLine::decode(const std::string&, std::string_view line) {
  auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  return value.is_object() ? value : nlohmann::json();
}
