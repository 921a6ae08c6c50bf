/*
 * Reads typed fields from one JSON object, turning every absent or mistyped value into a
 * DecodingError that names `what` and the key. Required accessors go through `value`; their
 * optional forms return none only when the key is missing or null, and a present value of the
 * wrong type still throws.
 */
#include "characters/JsonFields.h"

#include <cmath>

#include "platform/JsonDepth.h"

JsonFields::JsonFields(const Json& value, std::string what) : object(value), what(std::move(what)) {
  // Checked once here, so each accessor may call `find` on the object.
  if (!object.is_object()) throw DecodingError(this->what + " is not a JSON object");
}

Json JsonFields::parse(const std::string& bytes, const std::string& what) {
  // Depth is checked on the raw bytes before any parsing is done.
  if (!jsonDepthWithin(bytes))
    throw DecodingError(what + " is nested more than " + std::to_string(JSON_DEPTH_MAX) + " levels deep");
  try {
    return Json::parse(bytes);
  } catch (const Json::exception& error) {
    throw DecodingError(what + " is not valid JSON (" + error.what() + ")");
  }
}

const Json* JsonFields::find(const char* key) const {
  auto it = object.find(key);
  // A null value counts as absent: "missing" for required keys, none for optional ones.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonFields::wrongType(const char* key, const char* expected) const {
  throw DecodingError(what + ": \"" + key + "\" is not " + expected);
}

const Json& JsonFields::value(const char* key) const {
  const Json* found = find(key);
  if (!found) throw DecodingError(what + ": \"" + key + "\" is missing");
  return *found;
}

std::string JsonFields::text(const char* key) const {
  const Json& found = value(key);
  if (!found.is_string()) wrongType(key, "a text");
  return found.get<std::string>();
}

std::optional<std::string> JsonFields::optionalText(const char* key) const {
  if (!find(key)) return std::nullopt;
  return text(key);
}

std::int64_t JsonFields::integer(const char* key) const {
  const Json& found = value(key);
  if (found.is_number_integer()) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, would not fit and is
    // rejected.
    if (found.is_number_unsigned() && found.get<std::uint64_t>() > INT64_MAX) wrongType(key, "an integer");
    return found.get<std::int64_t>();
  }
  // A whole number written with a fraction ("1.0") reads as that integer, as standard decoders do.
  if (found.is_number_float()) {
    double number = found.get<double>();
    // 3.0 gives 3, while 3.5, infinities and values at or beyond 9.2e18 fall through to the error;
    // the bound keeps the cast inside the int64 range.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18)
      return static_cast<std::int64_t>(number);
  }
  // `wrongType` always throws, so control never leaves the function here.
  wrongType(key, "an integer");
}

std::optional<std::int64_t> JsonFields::optionalInteger(const char* key) const {
  if (!find(key)) return std::nullopt;
  return integer(key);
}

JsonFields::Texts JsonFields::texts(const char* key) const {
  const Json& found = value(key);
  if (!found.is_object()) wrongType(key, "an object of texts");
  Texts table;
  for (auto& [name, item] : found.items()) {
    // One non-text member rejects the whole table.
    if (!item.is_string()) wrongType(key, "an object of texts");
    table[name] = item.get<std::string>();
  }
  return table;
}

std::optional<JsonFields::Texts> JsonFields::optionalTexts(const char* key) const {
  if (!find(key)) return std::nullopt;
  return texts(key);
}

std::optional<std::vector<std::string>> JsonFields::optionalList(const char* key) const {
  const Json* found = find(key);
  if (!found) return std::nullopt;
  if (!found->is_array()) wrongType(key, "a list of texts");
  std::vector<std::string> list;
  for (auto& item : *found) {
    // One non-text item rejects the whole list.
    if (!item.is_string()) wrongType(key, "a list of texts");
    list.push_back(item.get<std::string>());
  }
  return list;
}
