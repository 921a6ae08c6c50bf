#include "sessions/JsonLine.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace {

using Json = nlohmann::json;
namespace dom = simdjson::dom;

// A parser that grew for an unusually long line gives its memory back at the next usual one: it holds
// about 14 bytes for each byte of its longest line (its tape, string buffer and structure indexes).
constexpr std::size_t KEPT_CAPACITY = 1u << 20; // 1 MiB

// Whether two keys are the same. Most keys a line holds are not kept, and many have the length of a
// kept one: their first bytes tell them apart without a call.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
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
    if (same(*field.name, key)) return &field;
  }
  return nullptr;
}

bool Value::textIs(std::string_view expected) const { return kind == Type::String && token == expected; }

struct Reader::Fast {
  dom::parser parser{simdjson::SIMDJSON_MAXSIZE_BYTES};
  Padded padded;
};

// The kept values of a document simdjson has read and checked whole.
struct Reader::Walk {
  Reader& reader;

  bool object(dom::object object, const Filter& keep, Value& out) {
    out.kind = Value::Type::Object;
    std::size_t mark = reader.pending.size();
    for (auto [key, value] : object) {
      const Field* kept = nullptr;
      for (const auto& f : keep) {
        if (same(f.name, key)) {
          kept = &f;
          break;
        }
      }
      if (!kept) continue;
      Value element;
      if (!this->value(value, kept->keep, element)) return false;
      element.name = &kept->name;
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

  // The fields or elements gathered since `mark` become the value's children, side by side.
  void commit(std::size_t mark, Value& out) {
    auto& pending = reader.pending;
    out.first = static_cast<std::uint32_t>(reader.nodes.size());
    out.count = static_cast<std::uint32_t>(pending.size() - mark);
    reader.nodes.insert(reader.nodes.end(), pending.begin() + static_cast<std::ptrdiff_t>(mark),
                        pending.end());
    pending.resize(mark);
  }

  // A value kept under a filter: objects filtered, lists of filtered objects (lists inside them kept
  // empty: only their place counts), scalars whole.
  bool value(dom::element value, const Filter& keep, Value& out, bool inList = false) {
    switch (value.type()) {
    case dom::element_type::OBJECT: {
      dom::object fields;
      return !value.get_object().get(fields) && object(fields, keep, out);
    }
    case dom::element_type::ARRAY: {
      out.kind = Value::Type::Array;
      dom::array elements;
      if (inList) return true;
      if (value.get_array().get(elements)) return false;
      std::size_t count = 0;
      for ([[maybe_unused]] dom::element element : elements)
        ++count;
      // The elements side by side in a block of their own; an element's own fields follow the block.
      std::size_t at = reader.reserve(count, out);
      for (dom::element element : elements) {
        Value kept;
        if (!this->value(element, keep, kept, true)) return false;
        reader.nodes[at++] = kept;
      }
      return true;
    }
    case dom::element_type::STRING:
      // Unescaped by simdjson into its own buffer, where it stays until the next line.
      out.kind = Value::Type::String;
      return !value.get_string().get(out.token);
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      // Integers become the nearest double, as a full decode's do when a mapping reads them.
      out.kind = Value::Type::Number;
      return !value.get_double().get(out.numeric);
    case dom::element_type::BOOL:
      out.kind = Value::Type::Boolean;
      return !value.get_bool().get(out.flag);
    case dom::element_type::NULL_VALUE:
      out.kind = Value::Type::Null;
      return true;
    }
    return false;
  }
};

// The fall-back's decoded line kept to the filter; its kept texts are copied, so the decoded line (which
// may be large) goes at once.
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
        element.name = &field.name;
        reader.pending.push_back(element);
      }
      Walk{reader}.commit(mark, out);
    } else if (json.is_array()) {
      std::size_t at = reader.reserve(json.size(), out);
      for (const auto& element : json) {
        Value kept;
        if (element.is_array()) {
          kept.kind = Value::Type::Array; // only its place counts
        } else {
          value(element, keep, kept);
        }
        reader.nodes[at++] = kept;
      }
    } else if (json.is_string()) {
      out.kind = Value::Type::String;
      out.token = reader.texts.emplace_back(json.get_ref<const std::string&>());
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
  texts.clear();
}

std::size_t Reader::reserve(std::size_t count, Value& list) {
  list.kind = Value::Type::Array;
  list.first = static_cast<std::uint32_t>(nodes.size());
  list.count = static_cast<std::uint32_t>(count);
  nodes.resize(nodes.size() + count);
  return list.first;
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
    fast->parser = dom::parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
  const char* bytes = fast->padded.hold(line);
  dom::element document;
  dom::object object;
  if (!fast->parser.parse(bytes, line.size(), false).get(document) && !document.get_object().get(object)) {
    Value root;
    if (Walk{*this}.object(object, keep, root)) return finish(root);
  }
  return readFully(line, keep);
}

const Value* Reader::readFully(std::string_view line, const Filter& keep) {
  clear();
  Json full = fullDecode(line);
  if (!full.is_object()) return nullptr;
  Value root;
  Adopt{*this}.value(full, keep, root);
  return finish(root);
}

} // namespace JsonLine
