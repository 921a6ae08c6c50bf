#pragma once
// Reading values out of a decoded log record: the text or the object at a key, absent (or an empty
// object) when the key is missing or holds another type. For a line's kept values (`JsonLine::Value`)
// and for whole JSON documents the agents write beside their logs.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sessions/JsonLine.h"

namespace RecordFields {

using JsonLine::Value;

inline const Value* at(const Value& object, std::string_view key) { return object.find(key); }

inline std::optional<std::string> text(const Value& object, std::string_view key) {
  const auto* value = at(object, key);
  if (!value || !value->isString()) return std::nullopt;
  return value->text();
}

inline bool textIs(const Value& object, std::string_view key, std::string_view expected) {
  const auto* value = at(object, key);
  return value && value->textIs(expected);
}

inline const Value& object(const Value& object, std::string_view key) {
  const auto* value = at(object, key);
  return value && value->isObject() ? *value : Value::emptyObject();
}

inline std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

} // namespace RecordFields
