#include "sessions/JsonLine.h"

#include <algorithm>
#include <cstring>

#include <simdjson.h>

namespace {

using Json = nlohmann::json;
namespace od = simdjson::ondemand;

// A parser that grew for an unusually long line gives its memory back afterwards.
constexpr std::size_t KEPT_CAPACITY = 4u << 20; // 4 MiB

// Containers nested deeper than this are left to the full decode (which has no such limit): the walk
// recurses once per level. No agent writes anything near as deep.
constexpr int DEPTH = 1024;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at` (which points at its backslash), or -1.
long unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexDigit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Whether the escapes of a string's bytes (between its quotes) are what nlohmann accepts: one of
// \" \\ \/ \b \f \n \r \t, or \u with four hex digits where a high surrogate is followed by a low one
// and a low one never stands alone. The other bytes are checked by simdjson (UTF-8, no control bytes).
bool escapesValid(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    if (at + 1 >= text.size()) return false;
    switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      at += 2;
      break;
    case 'u': {
      long high = unit(text, at);
      if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return false;
      at += 6;
      if (high >= 0xD800 && high <= 0xDBFF) {
        long low = unit(text, at);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        at += 6;
      }
      break;
    }
    default:
      return false;
    }
  }
  return true;
}

// A string token as simdjson hands it over (its quotes, then any blanks up to the next token): the
// bytes between the quotes.
std::string_view inside(std::string_view token) {
  while (!token.empty() && token.back() != '"')
    token.remove_suffix(1);
  return token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
}

// The line copied where simdjson may read past its end (its SIMD loads need the padding).
class Padded {
public:
  const char* hold(std::string_view line) {
    if (capacity > KEPT_CAPACITY && line.size() + simdjson::SIMDJSON_PADDING <= KEPT_CAPACITY) {
      bytes.reset();
      capacity = 0;
    }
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

private:
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
};

// The full decode, kept to the filter's keys.
Json fullDecode(std::string_view line) {
  // The JSON library would take a NUL byte as the end of the line; a line holding one is no record.
  if (line.find('\0') != std::string_view::npos) return Json();
  return Json::parse(line.begin(), line.end(), nullptr, false);
}

} // namespace

namespace JsonLine {

const Value& Value::emptyObject() {
  static const Value empty = [] {
    Value value;
    value.kind = Type::Object;
    return value;
  }();
  return empty;
}

const Value* Value::find(std::string_view key) const {
  if (kind != Type::Object) return nullptr;
  for (const auto& field : *this) {
    if (field.name == key) return &field;
  }
  return nullptr;
}

std::string Value::text() const {
  if (kind != Type::String) return {};
  if (!escaped) return std::string(token);
  // Escaped strings are rare among the kept ones; the JSON library unescapes them, quotes and all.
  Json decoded = Json::parse(std::string_view(token.data() - 1, token.size() + 2), nullptr, false);
  return decoded.is_string() ? decoded.get<std::string>() : std::string();
}

bool Value::textIs(std::string_view expected) const {
  if (kind != Type::String) return false;
  if (!escaped) return token == expected;
  return text() == expected;
}

struct Reader::Fast {
  od::parser parser{simdjson::SIMDJSON_MAXSIZE_BYTES};
  Padded padded;
};

// Walks a whole document, so every part of it is checked (on-demand reading checks only what it
// visits), and keeps the filtered values. Any error ends the walk.
struct Reader::Walk {
  Reader& reader;
  int depth = 0;

  struct Level {
    int& depth;
    explicit Level(int& counter) : depth(++counter) {}
    ~Level() { --depth; }
    bool tooDeep() const { return depth > DEPTH; }
  };

  bool object(od::object object, const Filter& keep, Value& out) {
    Level level(depth);
    if (level.tooDeep()) return false;
    out.kind = Value::Type::Object;
    std::size_t mark = reader.pending.size();
    for (auto item : object) {
      od::field field;
      std::string_view key;
      if (std::move(item).get(field) || !keyOf(field, key)) return false;
      od::value& value = field.value();
      const Field* kept = nullptr;
      for (const auto& f : keep) {
        if (f.name == key) {
          kept = &f;
          break;
        }
      }
      if (!kept) {
        if (!check(value)) return false;
        continue;
      }
      Value element;
      if (!keepValue(value, kept->keep, element)) return false;
      element.name = kept->name;
      // A key given twice keeps its last value, as a full decode does.
      auto& pending = reader.pending;
      auto same = std::find_if(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end(),
                               [&](const Value& v) { return v.name == element.name; });
      if (same != pending.end()) {
        *same = element;
      } else {
        pending.push_back(element);
      }
    }
    commit(mark, out);
    return true;
  }

  // The fields gathered since `mark` become the object's children, side by side.
  void commit(std::size_t mark, Value& out) {
    auto& pending = reader.pending;
    out.first = static_cast<std::uint32_t>(reader.nodes.size());
    out.count = static_cast<std::uint32_t>(pending.size() - mark);
    reader.nodes.insert(reader.nodes.end(), pending.begin() + static_cast<std::ptrdiff_t>(mark),
                        pending.end());
    pending.resize(mark);
  }

  // A field's key. Keys are short and seldom escaped: one without a backslash is its own bytes (already
  // checked as UTF-8 without control characters), the others are checked and unescaped.
  static bool keyOf(od::field& field, std::string_view& key) {
    const char* start = field.key().raw();
    const char* at = start;
    while (*at != '"' && *at != '\\')
      ++at;
    if (*at == '"') {
      key = std::string_view(start, static_cast<std::size_t>(at - start));
      return true;
    }
    while (*at != '"')
      at += *at == '\\' ? 2 : 1;
    if (!escapesValid(std::string_view(start, static_cast<std::size_t>(at - start)))) return false;
    // Valid until the parser's next string: the caller only compares it.
    return !field.unescaped_key().get(key);
  }

  // A value kept under a filter: objects filtered, lists of filtered objects, scalars whole.
  bool keepValue(od::value& value, const Filter& keep, Value& out) {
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

  bool list(od::array array, const Filter& keep, Value& out) {
    Level level(depth);
    if (level.tooDeep()) return false;
    out.kind = Value::Type::Array;
    std::size_t mark = reader.pending.size();
    for (auto item : array) {
      od::value element;
      if (item.get(element)) return false;
      od::json_type type;
      if (element.type().get(type)) return false;
      Value kept;
      if (type == od::json_type::object) {
        od::object object;
        if (element.get_object().get(object) || !this->object(object, keep, kept)) return false;
      } else if (type == od::json_type::array) {
        if (!check(element)) return false;
        kept.kind = Value::Type::Array; // only its place counts
      } else if (!scalar(element, type, kept)) {
        return false;
      }
      reader.pending.push_back(kept);
    }
    commit(mark, out);
    return true;
  }

  bool scalar(od::value& value, od::json_type type, Value& out) {
    switch (type) {
    case od::json_type::string: {
      // Kept as it stands in the line: most kept strings are compared with a word or two, or not read.
      std::string_view text;
      if (!passString(value, text)) return false;
      bool escaped = text.find('\\') != std::string_view::npos;
      if (escaped && !escapesValid(text)) return false;
      out.kind = Value::Type::String;
      out.token = text;
      out.escaped = escaped;
      return true;
    }
    case od::json_type::number: {
      // Decoded by the JSON library itself, so a kept number is the same value a full decode gives.
      std::string_view token = value.raw_json_token();
      od::number number;
      if (value.get_number().get(number)) return false;
      Json decoded = Json::parse(token, nullptr, false);
      if (!decoded.is_number()) return false;
      out.kind = Value::Type::Number;
      out.numeric = decoded.get<double>();
      return true;
    }
    case od::json_type::boolean: {
      bool flag;
      if (value.get_bool().get(flag)) return false;
      out.kind = Value::Type::Boolean;
      out.flag = flag;
      return true;
    }
    case od::json_type::null: {
      bool null;
      if (value.is_null().get(null) || !null) return false;
      out.kind = Value::Type::Null;
      return true;
    }
    default:
      return false;
    }
  }

  // A string's bytes between its quotes, without unescaping them. The string is taken (not merely
  // looked at): a value left untaken is skipped by the reader, which would let `"a":"b":"c"` pass.
  static bool passString(od::value& value, std::string_view& text) {
    std::string_view token = value.raw_json_token();
    od::raw_json_string raw;
    if (value.get_raw_json_string().get(raw)) return false;
    text = inside(token);
    return true;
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
      // The bytes are checked already (UTF-8, no control characters); only escapes need a look.
      std::string_view text;
      return passString(value, text) && escapesValid(text);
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

// The fall-back's decoded line kept to the filter, as values pointing into it.
struct Reader::Adopt {
  Reader& reader;

  void value(const Json& json, const Filter& keep, Value& out) {
    if (json.is_object()) {
      out.kind = Value::Type::Object;
      std::size_t mark = reader.pending.size();
      for (const auto& field : keep) {
        auto found = json.find(field.name);
        if (found == json.end()) continue;
        Value element;
        value(*found, field.keep, element);
        element.name = field.name;
        reader.pending.push_back(element);
      }
      Walk{reader}.commit(mark, out);
    } else if (json.is_array()) {
      out.kind = Value::Type::Array;
      std::size_t mark = reader.pending.size();
      for (const auto& element : json) {
        Value kept;
        if (element.is_array()) {
          kept.kind = Value::Type::Array; // only its place counts
        } else {
          value(element, keep, kept);
        }
        reader.pending.push_back(kept);
      }
      Walk{reader}.commit(mark, out);
    } else if (json.is_string()) {
      out.kind = Value::Type::String;
      out.token = json.get_ref<const std::string&>();
    } else if (json.is_number()) {
      out.kind = Value::Type::Number;
      out.numeric = json.get<double>();
    } else if (json.is_boolean()) {
      out.kind = Value::Type::Boolean;
      out.flag = json.get<bool>();
    }
  }
};

Reader::Reader() : fast(std::make_unique<Fast>()) {}
Reader::~Reader() = default;

void Reader::clear() {
  nodes.clear();
  pending.clear();
  full = Json();
}

const Value* Reader::finish(Value root) {
  nodes.push_back(root);
  for (auto& node : nodes)
    node.children = nodes.data() + node.first;
  return &nodes.back();
}

const Value* Reader::read(std::string_view line, const Filter& keep) {
  clear();
  // A byte-order mark before the value is passed over, as a JSON reader does.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  // Only a line that holds an object can be a record: anything else is no record, valid or not.
  auto first = line.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || line[first] != '{') return nullptr;

  if (fast->parser.capacity() > KEPT_CAPACITY && line.size() <= KEPT_CAPACITY)
    fast->parser = od::parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
  const char* bytes = fast->padded.hold(line);
  od::document document;
  od::object object;
  if (!fast->parser.iterate(bytes, line.size(), fast->padded.room()).get(document) &&
      !document.get_object().get(object)) {
    Value root;
    // Nothing may follow the object.
    if (Walk{*this}.object(object, keep, root) &&
        document.current_location().error() == simdjson::OUT_OF_BOUNDS)
      return finish(root);
  }
  return readFully(line, keep);
}

const Value* Reader::readFully(std::string_view line, const Filter& keep) {
  clear();
  full = fullDecode(line);
  if (!full.is_object()) return nullptr;
  Value root;
  Adopt{*this}.value(full, keep, root);
  return finish(root);
}

} // namespace JsonLine
