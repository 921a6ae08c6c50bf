#include "sessions/JsonLine.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sessions/JsonScan.h"

namespace {

using Json = nlohmann::json;

// Whether two keys are the same. Keys are short, and most keys a line holds are not kept: a byte loop
// tells them apart sooner than a call.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The full decode, kept to the filter's keys.
Json fullDecode(std::string_view line) {
  // The JSON library would take a NUL byte as the end of the line; a line holding one is no record.
  if (line.find('\0') != std::string_view::npos) return Json();
  return Json::parse(line.begin(), line.end(), nullptr, false);
}

// The line when it may hold a record, else nothing: only a line that holds an object can be one, valid
// or not. A byte-order mark before the value is passed over, as a JSON reader does.
std::string_view recordText(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  auto first = line.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || line[first] != '{') return {};
  return line;
}

} // namespace

namespace JsonLine {

static_assert(PADDING >= JsonScan::PADDING);

Filter::Filter(std::initializer_list<Field> fields) : fields(fields) {
  for (std::size_t i = 0; i < this->fields.size(); ++i) {
    const std::string& name = this->fields[i].name;
    unsigned at = slot(name);
    slots |= std::uint64_t{1} << at;
    // A name longer than 16 bytes, or one of many fields, is looked up by the loop.
    bool alone = atSlot[at] == 0 && name.size() <= 16 && i + 1 < SHARED;
    atSlot[at] = alone ? static_cast<std::uint8_t>(i + 1) : SHARED;
    auto& bytes = padded.emplace_back();
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 16), bytes.begin());
  }
}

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
    if (same(field.key(), key)) return &field;
  }
  return nullptr;
}

bool Value::textIs(std::string_view expected) const { return kind == Type::String && token == expected; }

[[gnu::always_inline]] inline std::optional<std::string_view> Reader::decode(std::span<char> raw) {
  if (JsonScan::plainInIndex(raw)) return std::string_view(raw.data(), raw.size());
  auto* backslash = static_cast<char*>(std::memchr(raw.data(), '\\', raw.size()));
  if (!backslash) return std::string_view(raw.data(), raw.size());
  if (inPlace) {
    decoded.emplace_back(raw.data(), raw.size());
    raws.append(raw.data(), raw.size());
  }
  return JsonScan::decode(raw, backslash);
}

// The kept values of a line, read from its structural index while the walk checks it whole.
struct Reader::Scan {
  Reader& reader;
  JsonScan::Cursor cursor;

  bool object(const Filter& keep, Value& out) {
    out.kind = Value::Type::Object;
    std::size_t mark = reader.pending.size();
    if (keep.empty()) {
      reader.commit(mark, out);
      return cursor.skip();
    }
    if (!cursor.enter()) return false;
    cursor.advance();
    char next = cursor.peek();
    if (next == '}') {
      cursor.advance();
    } else {
      // The filter's fields this object has given so far, for the first 64 of them.
      std::uint64_t given = 0;
      for (;;) {
        const Field* kept = nullptr;
        if (next != '"' || !key(keep, kept)) return false;
        if (kept) {
          Value element;
          if (!value(kept->keep, element)) return false;
          element.named(kept->name);
          auto& pending = reader.pending;
          auto index = static_cast<std::size_t>(kept - keep.begin());
          std::uint64_t bit = index < 64 ? std::uint64_t{1} << index : 0;
          if (given & bit || !bit) {
            // A key given twice keeps its last value, as a full decode does.
            auto same = std::find_if(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end(),
                                     [&](const Value& v) { return v.name == element.name; });
            if (same != pending.end()) {
              *same = element;
              goto nextField;
            }
          }
          given |= bit;
          pending.push_back(element);
        } else if (!cursor.skip()) {
          return false;
        }
      nextField:
        char after = cursor.peek();
        cursor.advance();
        if (after == '}') break;
        if (after != ',') return false;
        next = cursor.peek();
      }
    }
    cursor.leave();
    reader.commit(mark, out);
    return true;
  }

  // The field of `keep` the key at the cursor names (null when none), the cursor past the key and its
  // colon. Keys are compared as decoded text.
  [[gnu::always_inline]] bool key(const Filter& keep, const Field*& kept) {
    std::span<char> raw;
    if (!cursor.key(raw)) return false;
    if (JsonScan::plainInIndex(raw)) {
      kept = keep.findInIndex({raw.data(), raw.size()});
      return true;
    }
    auto name = reader.decode(raw);
    if (!name) return false;
    kept = keep.find(*name);
    return true;
  }

  // A value kept under a filter: objects filtered, lists of filtered objects (lists inside them kept
  // empty: only their place counts), scalars whole.
  bool value(const Filter& keep, Value& out, bool inList = false) {
    switch (cursor.peek()) {
    case '{':
      return object(keep, out);
    case '[':
      out.kind = Value::Type::Array;
      return inList ? cursor.skip() : list(keep, out);
    case '"': {
      std::span<char> raw;
      if (!cursor.string(raw)) return false;
      // Decoded where it stands in the indexed line, where it stays until the next line.
      auto text = reader.decode(raw);
      if (!text) return false;
      out.kind = Value::Type::String;
      out.token = *text;
      break;
    }
    default: {
      if (cursor.atEnd()) return false;
      std::string_view word = cursor.token();
      if (word == "true" || word == "false") {
        out.kind = Value::Type::Boolean;
        out.flag = word == "true";
      } else if (word != "null") {
        // Integers become the nearest double, as a full decode's do when a mapping reads them.
        auto number = JsonScan::number(word);
        if (!number) return false;
        out.kind = Value::Type::Number;
        out.numeric = *number;
      }
      break;
    }
    }
    cursor.advance();
    return true;
  }

  bool list(const Filter& keep, Value& out) {
    if (!cursor.enter()) return false;
    std::size_t mark = reader.pending.size();
    cursor.advance();
    if (cursor.peek() == ']') {
      cursor.advance();
    } else {
      for (;;) {
        Value element;
        if (!value(keep, element, true)) return false;
        reader.pending.push_back(element);
        char after = cursor.peek();
        cursor.advance();
        if (after == ']') break;
        if (after != ',') return false;
      }
    }
    cursor.leave();
    reader.commit(mark, out);
    return true;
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
        element.named(field.name);
        reader.pending.push_back(element);
      }
      reader.commit(mark, out);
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

Reader::Reader() : index(std::make_unique<JsonScan::Structurals>()) {}
Reader::~Reader() = default;

void Reader::clear() {
  nodes.clear();
  pending.clear();
  // Only the fall-back keeps texts here: most lines have none to free.
  if (!texts.empty()) texts.clear();
}

void Reader::commit(std::size_t mark, Value& out) {
  out.first = static_cast<std::uint32_t>(nodes.size());
  out.count = static_cast<std::uint32_t>(pending.size() - mark);
  nodes.insert(nodes.end(), pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  pending.resize(mark);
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
  inPlace = false;
  line = recordText(line);
  if (line.empty()) return nullptr;
  if (index->index(line)) {
    if (const Value* kept = walk(keep)) return kept;
  }
  return readFully(line, keep);
}

const Value* Reader::readInPlace(std::span<char> line, const Filter& keep) {
  clear();
  std::string_view text = recordText({line.data(), line.size()});
  if (text.empty()) return nullptr;
  inPlace = true;
  decoded.clear();
  raws.clear();
  if (index->indexInPlace({const_cast<char*>(text.data()), text.size()})) {
    if (const Value* kept = walk(keep)) return kept;
  }
  // The walk gives up on a few valid lines: the full decode reads them as they were.
  const char* raw = raws.data();
  for (auto [at, size] : decoded) {
    std::memcpy(at, raw, size);
    raw += size;
  }
  return readFully(text, keep);
}

const Value* Reader::walk(const Filter& keep) {
  Scan scan{*this, JsonScan::Cursor(*index)};
  Value root;
  if (scan.object(keep, root) && scan.cursor.atEnd()) return finish(root);
  return nullptr;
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
