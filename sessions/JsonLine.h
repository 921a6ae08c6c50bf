#pragma once
// Decoding one log line as JSON, keeping only the keys the record mappings read.
//
// Agents' log lines are long (tool outputs, file contents, whole prompts) while a record needs a few
// short values from each. Each line is checked whole, as a JSON reader checks it, by a walk over
// simdjson's structural index (sessions/JsonScan.h): only the kept keys become values, which point into
// the reader's copy of the line (or into the line itself, read in place), and only kept strings are
// decoded; no tree is built. The acceptance is nlohmann's: a line the walk refuses (among them the rare
// valid ones it leaves alone, such as numbers near a double's limits or nesting past 1024 levels) is
// decoded by nlohmann in full, and a line with a NUL byte is no record.
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace JsonScan {
class Structurals;
}

namespace JsonLine {

// The bytes that must be readable past a line read where it stands (`Reader::readInPlace`).
constexpr std::size_t PADDING = 64;
// The most elements the lists of one line keep between them; the elements past it are checked and
// counted only. Far more parts than any message holds, and few enough that a line of millions of small
// objects costs no more to read than its own index.
constexpr std::size_t KEPT_ELEMENTS_MAX = 10000;

// The keys to keep from an object, each with the keys to keep from its own value. Scalars are kept
// whole. A kept list keeps, filtered by the list's own keys, those of its elements that are objects
// holding a kept key, and counts the rest: no record is read from a list's scalars or inner lists, and a
// line may hold millions of them.
struct Field;
class Filter {
public:
  Filter() = default;
  Filter(std::initializer_list<Field> fields);

  const Field* begin() const;
  const Field* end() const;
  bool empty() const { return fields.empty(); }
  // The field named `key`, or null.
  const Field* find(std::string_view key) const;
  // The same for a key without escapes in an indexed line, where the 16 bytes from its start are
  // readable: a short key is told at one look.
  const Field* findInIndex(std::string_view key) const;

private:
  std::vector<Field> fields;
  // A bit for each name at its `slot`: most keys of a line are passed over at one look.
  std::uint64_t slots = 0;
  // The one field at each slot (its index plus one), 0 where none is or `SHARED` where several are.
  static constexpr std::uint8_t SHARED = 255;
  std::array<std::uint8_t, 64> atSlot{};
  // The names of 16 bytes or less, each padded with NULs to 16.
  std::vector<std::array<char, 16>> padded;
  static unsigned slot(std::string_view name) {
    return name.empty() ? 0
                        : (name.size() * 7 + static_cast<unsigned char>(name.front()) * 3 +
                           static_cast<unsigned char>(name.back())) &
                              63;
  }
};
struct Field {
  std::string name;
  Filter keep;
};
inline const Field* Filter::begin() const { return fields.data(); }
inline const Field* Filter::end() const { return fields.data() + fields.size(); }
inline const Field* Filter::find(std::string_view key) const {
  if (!(slots >> slot(key) & 1)) return nullptr;
  // Keys are short: a byte loop tells them apart sooner than a call.
  for (const auto& field : fields) {
    if (field.name.size() != key.size()) continue;
    std::size_t i = 0;
    while (i < key.size() && field.name[i] == key[i])
      ++i;
    if (i == key.size()) return &field;
  }
  return nullptr;
}

inline const Field* Filter::findInIndex(std::string_view key) const {
  unsigned at = slot(key);
  if (!(slots >> at & 1)) return nullptr;
  std::uint8_t only = atSlot[at];
  if (only == SHARED || key.size() > 16) return find(key);
  const Field& field = fields[only - 1u];
  if (field.name.size() != key.size()) return nullptr;
#if defined(__SSE2__)
  __m128i seen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
  __m128i name = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded[only - 1u].data()));
  auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(seen, name)));
  unsigned within = (1u << key.size()) - 1;
  return (equal & within) == within ? &field : nullptr;
#else
  return field.name == key ? &field : nullptr;
#endif
}

// One kept value. It lives in the `Reader` that read it, until that reader reads its next line (a text
// read in place lies in the caller's line, as long as that does).
class Value {
public:
  enum class Type : std::uint8_t { Null, Boolean, Number, String, Object, Array };
  // An object without fields.
  static const Value& emptyObject();

  Type type() const { return kind; }
  bool isObject() const { return kind == Type::Object; }
  bool isArray() const { return kind == Type::Array; }
  bool isString() const { return kind == Type::String; }
  bool isNumber() const { return kind == Type::Number; }

  // An object's kept value at `key` (a key given twice keeps its last value); null when absent or when
  // this is no object.
  const Value* find(std::string_view key) const;
  // The kept fields of an object (each with its `key`) or the kept elements of a list.
  const Value* begin() const { return children; }
  const Value* end() const { return children + count; }
  // The kept fields of an object, or all the elements of a list, kept or not.
  std::size_t size() const { return kind == Type::Array ? elements : count; }
  bool empty() const { return size() == 0; }
  // The field's key, for a field of an object.
  std::string_view key() const { return {name, nameSize}; }

  // A string's text; empty for other types. `view` is valid until the reader's next line.
  std::string text() const { return std::string(view()); }
  std::string_view view() const { return kind == Type::String ? token : std::string_view(); }
  // Whether this is a string whose text is `expected`.
  bool textIs(std::string_view expected) const;
  double number() const { return kind == Type::Number ? numeric : 0; }
  bool boolean() const { return flag; }

private:
  friend class Reader;
  void named(const std::string& key) {
    name = key.data();
    nameSize = static_cast<std::uint32_t>(key.size());
  }
  // Small, since a line keeps up to KEPT_ELEMENTS_MAX of them in its lists.
  Type kind = Type::Null;
  bool flag = false;
  std::uint32_t first = 0, count = 0;
  // The filter's name of a field, held here so that a look-up reads no further.
  std::uint32_t nameSize = 0;
  const char* name = nullptr;
  union {
    std::string_view token{}; // a string's text
    double numeric;
    std::size_t elements; // a list's elements
  };
  const Value* children = nullptr;
};

// Reads lines one after the other, reusing its memory; what a read returns is valid until the next.
class Reader {
public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The line's kept object, or null when the line is not valid JSON or holds no object.
  const Value* read(std::string_view line, const Filter& keep);
  // The same for a line in the caller's writable memory, with `PADDING` readable bytes after it (their
  // values never count), read without a copy: kept strings are decoded where they stand, so the line's
  // own bytes change and the line reads as it did no more. The bytes after it are not written.
  const Value* readInPlace(std::span<char> line, const Filter& keep);
  // The same, decoded by nlohmann alone: what `read` falls back to, and what it is held to.
  const Value* readFully(std::string_view line, const Filter& keep);

private:
  std::unique_ptr<JsonScan::Structurals> index;
  std::vector<Value> nodes, pending; // committed values, and the fields of the objects being read
  std::size_t kept = 0;              // list elements the line keeps, up to KEPT_ELEMENTS_MAX
  std::deque<std::string> texts;     // the fall-back's kept texts, which its values point into
  // A line read in place: the strings the walk has decoded with escapes, each with its raw bytes, so
  // the fall-back reads the line as it was.
  bool inPlace = false;
  std::vector<std::pair<char*, std::size_t>> decoded;
  std::string raws;

  struct Scan;  // the kept values of a line, checked on the way
  struct Adopt; // the fall-back's values, kept from its parser's events
  // Whether a list element that is an object may still be kept.
  bool keepsMore() const { return kept < KEPT_ELEMENTS_MAX; }
  // The fields or elements gathered in `pending` since `mark` become the value's children, side by side.
  void commit(std::size_t mark, Value& out);
  const Value* finish(Value root);
  const Value* walk(const Filter& keep);
  // A kept string or key decoded where it stands, its raw bytes kept first when the line is the caller's.
  std::optional<std::string_view> decode(std::span<char> raw);
  void clear();
};

} // namespace JsonLine
