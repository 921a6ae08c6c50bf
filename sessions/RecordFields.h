#pragma once
// Reading values out of a decoded log record: the text or the object at a key, absent (or an empty
// object) when the key is missing or holds another type.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace RecordFields {

inline const nlohmann::json* at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

inline std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto* value = at(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

inline bool textIs(const nlohmann::json& object, const char* key, const char* expected) {
  const auto* value = at(object, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

inline const nlohmann::json& object(const nlohmann::json& object, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  const auto* value = at(object, key);
  return value && value->is_object() ? *value : empty;
}

} // namespace RecordFields
