#pragma once
// Strict reading of a decoded JSON object into a record: a missing required key or a value of the wrong
// JSON type fails with a `DecodingError` that names the key; unknown keys are ignored and a null value
// counts as a missing key, as a standard decoder of records does.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

struct DecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class JsonFields {
public:
  using Texts = std::map<std::string, std::string>;

  // `what` names the record in error messages ("manifest.json", "catalog entry 3").
  JsonFields(const Json& value, std::string what);
  // Parses `bytes` as one JSON value; a parse error, or nesting deeper than JSON_DEPTH_MAX, is a
  // DecodingError.
  static Json parse(const std::string& bytes, const std::string& what);

  std::string text(const char* key) const;
  std::optional<std::string> optionalText(const char* key) const;
  std::int64_t integer(const char* key) const;
  std::optional<std::int64_t> optionalInteger(const char* key) const;
  Texts texts(const char* key) const;
  std::optional<Texts> optionalTexts(const char* key) const;
  std::optional<std::vector<std::string>> optionalList(const char* key) const;
  // The value under `key`, required to be present (any JSON type).
  const Json& value(const char* key) const;

private:
  const Json* find(const char* key) const;
  [[noreturn]] void wrongType(const char* key, const char* expected) const;
  const Json& object;
  std::string what;
};
