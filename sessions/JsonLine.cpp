#include "sessions/JsonLine.h"

#include <cstring>
#include <memory>

#include <simdjson.h>

namespace {

using Json = nlohmann::json;
namespace od = simdjson::ondemand;

// A parser that grew for an unusually long line gives its memory back afterwards.
constexpr std::size_t KEPT_CAPACITY = 4u << 20; // 4 MiB

// The line copied where simdjson may read past its end (its SIMD loads need the padding).
class Padded {
public:
  const char* hold(std::string_view line) {
    std::size_t size = line.size() + simdjson::SIMDJSON_PADDING;
    if (size > capacity) {
      bytes = std::make_unique_for_overwrite<char[]>(size);
      capacity = size;
    }
    std::memcpy(bytes.get(), line.data(), line.size());
    std::memset(bytes.get() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
    return bytes.get();
  }
  std::size_t room() const { return capacity; }
  void trim() {
    if (capacity <= KEPT_CAPACITY) return;
    bytes.reset();
    capacity = 0;
  }

private:
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
};

// Containers nested deeper than this are left to the full decode (which has no such limit): the walk
// below recurses once per level. No agent writes anything near as deep.
constexpr int DEPTH = 1024;

// Walks a whole document, so every part of it is checked (on-demand reading checks only what it
// visits), and keeps the filtered values. Any error ends the walk.
class Walk {
public:
  bool object(od::object object, const JsonLine::Filter& keep, Json& out) {
    Level level(depth);
    if (level.tooDeep()) return false;
    out = Json::object();
    for (auto item : object) {
      od::field field;
      std::string_view key;
      if (std::move(item).get(field) || !keyOf(field, key)) return false;
      od::value& value = field.value();
      const JsonLine::Field* kept = nullptr;
      for (const auto& f : keep) {
        if (f.name == key) kept = &f;
      }
      if (!kept) {
        if (!check(value)) return false;
        continue;
      }
      std::string name(key); // the key's bytes live in the parser only until the next string
      Json element;
      if (!keepValue(value, kept->keep, element)) return false;
      out[name] = std::move(element); // a key given twice keeps its last value, as a full decode does
    }
    return true;
  }

private:
  int depth = 0;

  struct Level {
    int& depth;
    explicit Level(int& counter) : depth(++counter) {}
    ~Level() { --depth; }
    bool tooDeep() const { return depth > DEPTH; }
  };

  // A field's key. Keys are short and seldom escaped: one without a backslash is its own bytes (already
  // checked as UTF-8 without control characters), the others are unescaped, which checks their escapes.
  static bool keyOf(od::field& field, std::string_view& key) {
    const char* start = field.key().raw();
    const char* at = start;
    while (*at != '"' && *at != '\\') ++at;
    if (*at == '"') {
      key = std::string_view(start, static_cast<std::size_t>(at - start));
      return true;
    }
    return !field.unescaped_key().get(key);
  }

  // A value kept under a filter: objects filtered, lists of filtered objects, scalars whole.
  bool keepValue(od::value& value, const JsonLine::Filter& keep, Json& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::object) {
      od::object object;
      return !value.get_object().get(object) && this->object(object, keep, out);
    }
    if (type == od::json_type::array) {
      od::array array;
      return !value.get_array().get(array) && list(array, keep, out);
    }
    return scalar(value, type, out);
  }

  bool list(od::array array, const JsonLine::Filter& keep, Json& out) {
    Level level(depth);
    if (level.tooDeep()) return false;
    out = Json::array();
    for (auto item : array) {
      od::value element;
      if (item.get(element)) return false;
      od::json_type type;
      if (element.type().get(type)) return false;
      Json kept;
      if (type == od::json_type::object) {
        od::object object;
        if (element.get_object().get(object) || !this->object(object, keep, kept)) return false;
      } else if (type == od::json_type::array) {
        if (!check(element)) return false;
        kept = Json::array(); // only its place counts
      } else if (!scalar(element, type, kept)) {
        return false;
      }
      out.push_back(std::move(kept));
    }
    return true;
  }

  bool scalar(od::value& value, od::json_type type, Json& out) {
    switch (type) {
    case od::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) return false;
      out = std::string(text);
      return true;
    }
    case od::json_type::number: {
      // Decoded by the JSON library itself, so a kept number is the same value a full decode gives.
      std::string_view token = value.raw_json_token();
      od::number number;
      if (value.get_number().get(number)) return false;
      out = Json::parse(token, nullptr, false);
      return !out.is_discarded();
    }
    case od::json_type::boolean: {
      bool flag;
      if (value.get_bool().get(flag)) return false;
      out = flag;
      return true;
    }
    case od::json_type::null: {
      bool null;
      if (value.is_null().get(null) || !null) return false;
      out = nullptr;
      return true;
    }
    default:
      return false;
    }
  }

  // A value passed over: checked whole, nothing kept.
  bool check(od::value& value) {
    Level level(depth);
    if (level.tooDeep()) return false;
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object)) return false;
      for (auto item : object) {
        od::field field;
        std::string_view key;
        if (std::move(item).get(field) || !keyOf(field, key) || !check(field.value())) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array)) return false;
      for (auto item : array) {
        od::value inner;
        if (item.get(inner) || !check(inner)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      // The bytes are checked already (UTF-8, no control characters); only escapes need a closer look,
      // and most strings have none, so they are passed over without unescaping them.
      std::string_view token = value.raw_json_token();
      if (token.find('\\') == std::string_view::npos) return true;
      std::string_view text;
      return !value.get_string().get(text);
    }
    case od::json_type::number: {
      od::number number;
      return !value.get_number().get(number);
    }
    case od::json_type::boolean: {
      bool flag;
      return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
      bool null;
      return !value.is_null().get(null) && null;
    }
    }
    return false;
  }
};

// The few lines simdjson refuses that are JSON all the same (integers past 64 bits, containers nested
// past its depth limit), and every line it refuses, are decoded in full by the JSON library: its answer is the
// one that counts.
Json fullDecode(std::string_view line, const JsonLine::Filter& keep) {
  // The JSON library would take a NUL byte as the end of the line; a line holding one is no record.
  if (line.find('\0') != std::string_view::npos) return Json();
  Json full = Json::parse(line.begin(), line.end(), nullptr, false);
  return full.is_object() ? JsonLine::prune(full, keep) : Json();
}

} // namespace

nlohmann::json JsonLine::prune(const nlohmann::json& value, const Filter& keep) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& field : keep) {
      if (auto found = value.find(field.name); found != value.end()) out[field.name] = prune(*found, field.keep);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(element.is_array() ? Json::array() : prune(element, keep));
    return out;
  }
  return value;
}

nlohmann::json JsonLine::decode(std::string_view line, const Filter& keep) {
  // A byte-order mark before the value is passed over, as a JSON reader does.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  // Only a line that holds an object can be a record: anything else is no record, valid or not.
  auto first = line.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || line[first] != '{') return Json();

  thread_local od::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
  thread_local Padded padded;
  const char* bytes = padded.hold(line);
  Json out;
  bool read = false;
  {
    od::document document;
    od::object object;
    if (!parser.iterate(bytes, line.size(), padded.room()).get(document) && !document.get_object().get(object)) {
      read = Walk().object(object, keep, out);
      // Nothing may follow the object.
      read = read && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
    }
  }
  if (parser.capacity() > KEPT_CAPACITY) parser = od::parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
  padded.trim();
  return read ? out : fullDecode(line, keep);
}
