#include "sessions/JsonLine.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sessions/JsonScan.h"

namespace {

using Json = nlohmann::json;

// What a reader keeps of the memory that a line's values and decoded texts took: an unusually long line
// gives the rest back at the next one.
constexpr std::size_t VALUES_KEPT = 1u << 16;
constexpr std::size_t RAWS_KEPT = 1u << 20;

// Whether two keys are the same. Keys are short, and most keys a line holds are not kept: a byte loop
// tells them apart sooner than a call.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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

  // A value kept under a filter: objects filtered, lists of filtered objects, scalars whole.
  bool value(const Filter& keep, Value& out) {
    switch (cursor.peek()) {
    case '{':
      return object(keep, out);
    case '[':
      return list(keep, out);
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

  // Every element is checked and counted; the objects holding a kept key are kept, as many as the line
  // may keep.
  bool list(const Filter& keep, Value& out) {
    if (!cursor.enter()) return false;
    std::size_t mark = reader.pending.size(), elements = 0;
    cursor.advance();
    if (cursor.peek() == ']') {
      cursor.advance();
    } else {
      for (;;) {
        ++elements;
        if (cursor.peek() == '{' && !keep.empty() && reader.keepsMore()) {
          Value element;
          if (!object(keep, element)) return false;
          if (!element.empty()) {
            reader.pending.push_back(element);
            ++reader.kept;
          }
        } else if (!cursor.skip()) {
          return false;
        }
        char after = cursor.peek();
        cursor.advance();
        if (after == ']') break;
        if (after != ',') return false;
      }
    }
    cursor.leave();
    reader.commit(mark, out);
    out.kind = Value::Type::Array;
    out.elements = elements;
    return true;
  }
};

// The fall-back: nlohmann's parser, its events kept to the filter as they come, so that only the kept
// values take memory (a whole decoded line takes dozens of times its size when it holds many small
// values), and a value passed over costs a count of its levels, however deep it nests. Kept the way the
// walk keeps them: the same values, the same elements of a list.
struct Reader::Adopt final : nlohmann::json_sax<Json> {
  // What a value that begins now is to the values being read.
  enum class Role { Root, Field, Element, None };
  // An object or list being kept.
  struct Open {
    Role role;
    const Filter* keep; // an object's fields, or the fields of a list's elements
    bool list;
    std::size_t mark;             // where its fields or elements begin in `pending`
    std::size_t elements = 0;     // a list's elements so far
    const Field* field = nullptr; // an object's field whose value comes next, when it is kept
  };

  Adopt(Reader& reader, const Filter& keep) : reader(reader), keep(keep) {}

  Reader& reader;
  const Filter& keep;
  std::vector<Open> open;
  std::size_t passing = 0; // levels of a value being passed over
  std::optional<Value> root;

  Role role() {
    if (passing) return Role::None;
    if (open.empty()) return Role::Root;
    Open& parent = open.back();
    if (parent.list) {
      ++parent.elements;
      return Role::Element;
    }
    return parent.field ? Role::Field : Role::None;
  }

  // A finished value, where its role puts it. A key given twice keeps its last value.
  bool place(Role role, Value value) {
    if (role == Role::Root) {
      root = value;
    } else if (role == Role::Field) {
      Open& parent = open.back();
      value.named(parent.field->name);
      parent.field = nullptr;
      auto& pending = reader.pending;
      auto same = std::find_if(pending.begin() + static_cast<std::ptrdiff_t>(parent.mark), pending.end(),
                               [&](const Value& v) { return v.name == value.name; });
      if (same != pending.end()) {
        *same = value;
      } else {
        pending.push_back(value);
      }
    } else if (role == Role::Element && !value.empty()) {
      reader.pending.push_back(value);
      ++reader.kept;
    }
    return true;
  }

  // A scalar: kept as a field's value; a list's elements are only counted; no record without an object.
  bool scalar(const Value& value) {
    Role now = role();
    if (now == Role::Root) return false;
    return now != Role::Field || place(now, value);
  }
  bool number(double value) {
    Value kept;
    kept.kind = Value::Type::Number;
    kept.numeric = value;
    return scalar(kept);
  }

  bool null() override { return scalar(Value()); }
  bool boolean(bool flag) override {
    Value kept;
    kept.kind = Value::Type::Boolean;
    kept.flag = flag;
    return scalar(kept);
  }
  bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t&) override { return number(value); }
  bool string(string_t& text) override {
    if (passing || open.empty() || open.back().list || !open.back().field) return scalar(Value());
    Value kept;
    kept.kind = Value::Type::String;
    kept.token = reader.texts.emplace_back(text);
    return place(role(), kept);
  }
  bool binary(binary_t&) override { return true; } // never in a JSON text

  bool start_object(std::size_t) override {
    Role now = role();
    const Filter* fields = now == Role::Root      ? &keep
                           : now == Role::Field   ? &open.back().field->keep
                           : now == Role::Element ? open.back().keep
                                                  : nullptr;
    if (!fields || (now == Role::Element && (fields->empty() || !reader.keepsMore()))) {
      ++passing;
      return true;
    }
    open.push_back({now, fields, false, reader.pending.size()});
    return true;
  }
  bool key(string_t& name) override {
    if (!passing) open.back().field = open.back().keep->find(name);
    return true;
  }
  bool end_object() override { return close(Value::Type::Object); }

  bool start_array(std::size_t) override {
    Role now = role();
    if (now == Role::Root) return false;
    if (now != Role::Field) {
      ++passing;
      return true;
    }
    open.push_back({now, &open.back().field->keep, true, reader.pending.size()});
    return true;
  }
  bool end_array() override { return close(Value::Type::Array); }

  bool close(Value::Type type) {
    if (passing) {
      --passing;
      return true;
    }
    Open done = open.back();
    open.pop_back();
    Value value;
    reader.commit(done.mark, value);
    value.kind = type;
    if (done.list) value.elements = done.elements;
    return place(done.role, value);
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

Reader::Reader() : index(std::make_unique<JsonScan::Structurals>()) {}
Reader::~Reader() = default;

void Reader::clear() {
  // Values an unusually long line kept give their memory back at the next line.
  if (nodes.capacity() > VALUES_KEPT || pending.capacity() > VALUES_KEPT) {
    nodes = {};
    pending = {};
  }
  nodes.clear();
  pending.clear();
  kept = 0;
  // Only the fall-back keeps texts here: most lines have none to free.
  if (!texts.empty()) texts.clear();
}

void Reader::commit(std::size_t mark, Value& out) {
  out.first = static_cast<std::uint32_t>(nodes.size());
  out.count = static_cast<std::uint32_t>(pending.size() - mark);
  nodes.insert(nodes.end(), pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  pending.resize(mark);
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
  if (raws.capacity() > RAWS_KEPT) raws.shrink_to_fit();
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
  // The JSON library would take a NUL byte as the end of the line; a line holding one is no record.
  if (line.find('\0') != std::string_view::npos) return nullptr;
  Adopt adopt(*this, keep);
  if (!Json::sax_parse(line.begin(), line.end(), &adopt) || !adopt.root) return nullptr;
  return finish(*adopt.root);
}

} // namespace JsonLine
