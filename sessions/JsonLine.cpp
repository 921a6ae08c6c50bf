#include "sessions/JsonLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What an escape's second byte may be, among 64 bytes, one bit each (lowest bit first): any byte of
// \" \\ \/ \b \f \n \r \t, and a "u"; and where the backslashes are. The bytes must be readable; the
// line's padding makes them so.
struct Bytes {
  std::uint64_t backslash = 0, oneLetter = 0, u = 0;
};
Bytes classify(const char* at) {
  Bytes bytes;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    __m128i slash = is('\\');
    __m128i letter =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(slash, is('"')), _mm_or_si128(is('/'), is('b'))),
                     _mm_or_si128(_mm_or_si128(is('f'), is('n')), _mm_or_si128(is('r'), is('t'))));
    auto bits = [&](__m128i found) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found))) << (16 * part);
    };
    bytes.backslash |= bits(slash);
    bytes.oneLetter |= bits(letter);
    bytes.u |= bits(is('u'));
  }
#else
  for (int i = 0; i < 64; ++i) {
    char c = at[i];
    bytes.backslash |= static_cast<std::uint64_t>(c == '\\') << i;
    bytes.oneLetter |=
        static_cast<std::uint64_t>(std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) << i;
    bytes.u |= static_cast<std::uint64_t>(c == 'u') << i;
  }
#endif
  return bytes;
}

// The bytes that an escape's backslash precedes, among 64 with `backslash` marking backslashes: in a
// run of backslashes every other one escapes the byte after it. `carried` says whether the first byte
// is escaped by the block before, and is set for the block after.
std::uint64_t escapedBytes(std::uint64_t backslash, std::uint64_t& carried) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  backslash &= ~carried;
  std::uint64_t followsBackslash = backslash << 1 | carried;
  std::uint64_t oddStarts = backslash & ~EVEN & ~followsBackslash;
  unsigned long long evenStarts;
  carried = __builtin_uaddll_overflow(oddStarts, backslash, &evenStarts);
  return (EVEN ^ (evenStarts << 1)) & followsBackslash;
}

// The length of the \u escape at `at` (its backslash) as nlohmann accepts it: four hex digits, where a
// high surrogate is followed by a low one and a low one never stands alone; 0 when it is no such escape.
std::size_t unicodeEscapeLength(std::string_view text, std::size_t at) {
  long high = unit(text, at);
  if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return 0;
  if (high < 0xD800 || high > 0xDBFF) return 6;
  long low = unit(text, at + 6);
  return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
}

// Whether every escape in `text` is one nlohmann accepts; `text` must be followed by 64 readable
// bytes. The other bytes of strings are checked by simdjson (UTF-8, no control bytes). Checked over a
// whole line at once, 64 bytes at a time, as simdjson finds escapes (tool outputs hold one every few
// dozen bytes): a backslash outside a string makes the line no JSON anyway, and inside strings the
// escapes never reach past their string's closing quote.
bool escapesValid(std::string_view text) {
  static_assert(simdjson::SIMDJSON_PADDING >= 64);
  std::uint64_t carried = 0;
  std::size_t next = 0; // the first byte after the last \u escape checked
  for (std::size_t block = 0; block < text.size(); block += 64) {
    Bytes bytes = classify(text.data() + block);
    if (block + 64 > text.size()) {
      // What follows the line is none of it: a backslash that ends the line escapes nothing.
      std::uint64_t inside = (std::uint64_t{1} << (text.size() - block)) - 1;
      bytes.backslash &= inside;
      bytes.oneLetter &= inside;
      bytes.u &= inside;
    }
    if (!bytes.backslash && !carried) continue;
    std::uint64_t escaped = escapedBytes(bytes.backslash, carried);
    if (escaped & ~(bytes.oneLetter | bytes.u)) return false;
    for (std::uint64_t u = escaped & bytes.u; u; u &= u - 1) {
      std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(u)) - 1; // its backslash
      if (at < next) continue; // the low half of a pair, checked with its high half
      std::size_t length = unicodeEscapeLength(text, at);
      if (length == 0) return false;
      next = at + length;
    }
  }
  return carried == 0;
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
  // An escape stands for one to three bytes in at most six, or for four in twelve: a text of another
  // length is told apart without unescaping it (long texts are compared with short words).
  if (token.size() < expected.size() || token.size() > 6 * expected.size()) return false;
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
  // checked as UTF-8 without control characters), the others are unescaped (their escapes are checked
  // with the line).
  static bool keyOf(od::field& field, std::string_view& key) {
    const char* start = field.key().raw();
    const char* at = start;
    while (*at != '"' && *at != '\\')
      ++at;
    if (*at == '"') {
      key = std::string_view(start, static_cast<std::size_t>(at - start));
      return true;
    }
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
      // Its bytes and escapes are checked already, with the whole line.
      std::string_view text;
      return passString(value, text);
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
  if (!escapesValid(std::string_view(bytes, line.size()))) return readFully(line, keep);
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
