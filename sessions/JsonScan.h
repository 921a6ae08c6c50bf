#pragma once
// JSON syntax checked over simdjson's structural index, without building anything.
//
// simdjson's first stage finds, at several bytes per cycle, where every bracket, colon, comma, string
// and other value begins, and checks on the way what needs every byte: the UTF-8, that strings are
// closed and hold no raw control characters. What it leaves is checked here: the escapes of the whole
// line in one pass over its bytes when it is indexed, then the grammar, numbers and the three words by
// walking the index, so a string is looked at again only when it is kept. A value the walk cannot be
// sure of (a number near a double's limits, nesting past `MAX_DEPTH`) counts as refused: the caller then
// asks a full JSON reader.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace simdjson {
class implementation;
namespace internal {
class dom_parser_implementation;
}
} // namespace simdjson

namespace JsonScan {

// How deep arrays and objects may nest before the walk gives up.
constexpr std::size_t MAX_DEPTH = 1024;
// The bytes past a line that vector loads may read (their values never count): simdjson's padding.
constexpr std::size_t PADDING = 64;

// The structural index of one line, over the index's own copy of the line or over the line where it
// stands.
class Structurals {
public:
  Structurals();
  ~Structurals();
  Structurals(const Structurals&) = delete;
  Structurals& operator=(const Structurals&) = delete;

  // Indexes `line` and checks its escapes; false when simdjson refuses it (broken UTF-8, an unclosed
  // string, a raw control character in a string), when an escape is invalid, or when it is too long
  // to hold.
  bool index(std::string_view line);
  // The same without a copy, for a line in the caller's writable memory with `PADDING` readable bytes
  // after it: the walk's decoding then writes into the line itself.
  bool indexInPlace(std::span<char> line);

  // The indexed line, writable: kept strings are decoded where they stand.
  char* bytes() const { return text; }
  // Where each structural character or value begins, then the line's length.
  const std::uint32_t* positions() const;
  std::uint32_t count() const;
  // Whether the implementation's first stage leaves raw control characters in strings to the walk.
  bool isPortable() const { return portable; }

private:
  const simdjson::implementation* code;
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage1;
  // The portable implementation (for a processor without the vector units the others need) checks
  // neither the UTF-8 nor raw control characters in its first stage.
  bool portable = false;
  std::unique_ptr<char[]> copy;
  std::size_t room = 0, copyRoom = 0;
  char* text = nullptr;
  // Room in the index for a line of `size` bytes, and in the copy too when `copied`.
  bool reserve(std::size_t size, bool copied);
  bool check(std::size_t size);
};

// A walk over the structural index of one line, one value after the other.
class Cursor {
public:
  explicit Cursor(const Structurals& index)
      : bytes(index.bytes()), positions(index.positions()), count(index.count()),
        portable(index.isPortable()) {}

  // The character where the cursor stands, or NUL past the last.
  char peek() const { return next < count ? bytes[positions[next]] : '\0'; }
  void advance() { ++next; }
  bool atEnd() const { return next == count; }

  // The raw text between the quotes of the string at the cursor, writable (see `decode`); false when
  // the index shows no whole string there. Escapes are checked with the line's index.
  bool string(std::span<char>& raw) const {
    char* open = bytes + positions[next];
    char* end = bytes + positions[next + 1];
    while (end > open + 1 && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
      --end;
    // A string runs to its closing quote: only blanks may come between it and what follows.
    if (end <= open + 1 || end[-1] != '"') return false;
    raw = {open + 1, end - 1};
    return !portable || noControls(raw);
  }
  // The same for an object's key, which the colon must follow: the cursor then moves past both.
  bool key(std::span<char>& raw) {
    if (!string(raw) || next + 1 >= count || bytes[positions[next + 1]] != ':') return false;
    next += 2;
    return true;
  }
  // The bytes of the number or word at the cursor, up to what follows it.
  std::string_view token() const;

  // Checks the value at the cursor whole and moves past it.
  bool skip() {
    // The first stage has checked a string whole (its escapes with the line), but for the portable
    // one's raw control characters.
    if (peek() == '"' && !portable) {
      ++next;
      return true;
    }
    return skipOther();
  }
  // One level deeper, when the nesting allows it; `leave` undoes it.
  bool enter() { return ++depth <= MAX_DEPTH; }
  void leave() { --depth; }

private:
  char* bytes;
  const std::uint32_t* positions;
  std::uint32_t count;
  bool portable;
  std::uint32_t next = 0;
  std::size_t depth = 0;

  bool skipOther();
  bool skipContainer();
  bool scalar();
  static bool noControls(std::span<const char> raw);
};

// The raw text of a string decoded where it stands (a decoded string is never longer); nothing when an
// escape is invalid: a backslash must be followed by one of "\/bfnrt or by u and four hexadecimal
// digits, and a high surrogate by an escaped low one.
std::optional<std::string_view> decode(std::span<char> raw);
// The same when the string's first backslash is known to be at `backslash`.
std::optional<std::string_view> decode(std::span<char> raw, char* backslash);
// Whether a string of an indexed line, where the 16 bytes from its start are readable, has no escape,
// seen at one look (false when it is long).
inline bool plainInIndex(std::span<const char> raw) {
#if defined(__SSE2__)
  if (raw.size() <= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data()));
    auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
    return !(backslashes & ((1u << raw.size()) - 1));
  }
#endif
  return false;
}
// The value of a number by the JSON grammar, converted as a full reader does; nothing when the text is
// no number or its value lies beyond a double.
std::optional<double> number(std::string_view token);
// Whether the text is a number by the JSON grammar whose value a double holds.
bool numberValid(std::string_view token);

} // namespace JsonScan
