#include "sessions/JsonScan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <simdjson.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// An index that grew for an unusually long line gives its memory back at the next usual one: it holds
// about 5 bytes for each byte of room (the copy, and a position for each possible structural byte).
constexpr std::size_t KEPT_ROOM = 1u << 20;   // 1 MiB
constexpr std::size_t FIRST_ROOM = 64u << 10; // 64 KiB

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `p`, or -1.
int hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hexDigit(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The escape at `p` (a backslash, before `end`): its length in the raw text, or 0 when it is invalid;
// `code` gets the code point it stands for. A high surrogate must be followed by an escaped low one, and
// a low one may not stand alone.
std::size_t escape(const char* p, const char* end, std::uint32_t& code) {
  if (end - p < 2) return 0;
  switch (p[1]) {
  case '"':
    code = '"';
    return 2;
  case '\\':
    code = '\\';
    return 2;
  case '/':
    code = '/';
    return 2;
  case 'b':
    code = '\b';
    return 2;
  case 'f':
    code = '\f';
    return 2;
  case 'n':
    code = '\n';
    return 2;
  case 'r':
    code = '\r';
    return 2;
  case 't':
    code = '\t';
    return 2;
  case 'u':
    break;
  default:
    return 0;
  }
  if (end - p < 6) return 0;
  int high = hex4(p + 2);
  if (high < 0) return 0;
  if (high < 0xD800 || high > 0xDFFF) {
    code = static_cast<std::uint32_t>(high);
    return 6;
  }
  if (high >= 0xDC00 || end - p < 12 || p[6] != '\\' || p[7] != 'u') return 0;
  int low = hex4(p + 8);
  if (low < 0xDC00 || low > 0xDFFF) return 0;
  code = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
         (static_cast<std::uint32_t>(low) - 0xDC00);
  return 12;
}

// The backslashes among the 64 bytes at `p`, and the bytes that may follow one without a closer look:
// n, " and backslash. 16 bytes at a time (every x86-64 has SSE2), or one at a time.
struct Bytes16 {
  static void classify(const char* p, std::uint64_t& backslashes, std::uint64_t& common) {
    backslashes = common = 0;
#if defined(__SSE2__)
    for (int i = 0; i < 4; ++i) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
      __m128i plain =
          _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('n')), _mm_cmpeq_epi8(block, _mm_set1_epi8('"')));
      backslashes |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(backslash))) << (16 * i);
      common |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(plain, backslash))))
                << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
      backslashes |= std::uint64_t(p[i] == '\\') << i;
      common |= std::uint64_t(p[i] == '\\' || p[i] == 'n' || p[i] == '"') << i;
    }
#endif
  }
};

#if defined(__x86_64__)
// The same, 32 bytes at a time, for the processors that have AVX2.
struct Bytes32 {
  __attribute__((target("avx2"))) static void classify(const char* p, std::uint64_t& backslashes,
                                                       std::uint64_t& common) {
    backslashes = common = 0;
    // The three bytes differ in their low halves: a byte is one of them when the table at its low half
    // holds the byte itself (bytes from 0x80 look up 0, and the other entries match no ASCII byte).
    const __m256i table =
        _mm256_setr_epi8(-1, -1, '"', -1, -1, -1, -1, -1, -1, -1, -1, -1, '\\', -1, 'n', -1, -1, -1, '"', -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, '\\', -1, 'n', -1);
    for (int i = 0; i < 2; ++i) {
      __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      __m256i backslash = _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\\'));
      __m256i known = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, block), block);
      backslashes |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(backslash))) << (32 * i);
      common |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(known))) << (32 * i);
    }
  }
};
#endif

// The bytes a backslash escapes, among a block's: `backslashes` marks the block's backslashes, `carry`
// whether its first byte is escaped by the block before, and it gets the same for the next block. In a
// run of backslashes each escapes the next, so a run of odd length escapes the byte after it.
std::uint64_t escapedBytes(std::uint64_t backslashes, std::uint64_t& carry) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  backslashes &= ~carry;
  std::uint64_t followsBackslash = backslashes << 1 | carry;
  std::uint64_t oddStarts = backslashes & ~EVEN & ~followsBackslash;
  std::uint64_t evenStartRuns = 0;
  carry = __builtin_add_overflow(oddStarts, backslashes, &evenStartRuns);
  return (EVEN ^ (evenStartRuns << 1)) & followsBackslash;
}

// The length of the two-byte escapes by the byte after the backslash, 0 for the others.
constexpr auto SIMPLE = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (unsigned char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'})
    lengths[c] = 2;
  return lengths;
}();

char* utf8(std::uint32_t code, char* out) {
  auto put = [&](std::uint32_t byte) { *out++ = static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
  return out;
}

// Whether the escapes of a line are valid, all its strings at once (a backslash outside a string leaves
// the line invalid anyway). Text the agents log (code, file contents, tool output) holds an escape every
// few dozen bytes, nearly all of them \n, \" or \\: a block of 64 bytes is checked at once when it
// holds only those, escape by escape when not. The 64 bytes after `end` must be readable.
template <class Bytes> [[gnu::always_inline]] inline bool escapesValidIn(const char* begin, const char* end) {
  const char* free = begin; // the first byte no escape has taken
  std::uint64_t carry = 0;
  // Without a branch for the usual blocks, whether they hold escapes or not.
  for (const char* p = begin; p < end; p += 64) {
    std::uint64_t inside = end - p >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (end - p)) - 1;
    std::uint64_t backslashes = 0, common = 0;
    Bytes::classify(p, backslashes, common);
    backslashes &= inside;
    std::uint64_t escapes = escapedBytes(backslashes, carry);
    if (!(escapes & ~(common & inside))) continue;
    // A backslash at the end would escape the closing quote.
    if (escapes & ~inside) return false;
    for (; escapes; escapes &= escapes - 1) {
      const char* at = p + __builtin_ctzll(escapes) - 1; // the backslash
      if (at < free) continue;                           // the second half of a surrogate pair
      std::size_t length = SIMPLE[static_cast<unsigned char>(at[1])];
      if (!length) {
        std::uint32_t code = 0;
        length = escape(at, end, code);
        if (!length) return false;
      }
      free = at + length;
    }
  }
  return !carry;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool escapesValid32(const char* begin, const char* end) {
  return escapesValidIn<Bytes32>(begin, end);
}

const bool AVX2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

bool escapesValid(const char* begin, const char* end) {
#if defined(__x86_64__)
  if (AVX2) return escapesValid32(begin, end);
#endif
  return escapesValidIn<Bytes16>(begin, end);
}

// Whether the token follows the JSON grammar of numbers: an optional minus, no leading zeros, digits
// after a point and after an exponent's sign. `plainInteger` when it has neither fraction nor exponent.
bool numberSyntax(std::string_view token, bool& plainInteger, bool& exponent) {
  const char* p = token.data();
  const char* end = p + token.size();
  auto digit = [&] { return p < end && *p >= '0' && *p <= '9'; };
  auto digits = [&] {
    if (!digit()) return false;
    while (digit())
      ++p;
    return true;
  };
  if (p < end && *p == '-') ++p;
  if (p < end && *p == '0') {
    ++p;
  } else if (!digits()) {
    return false;
  }
  plainInteger = true;
  exponent = false;
  if (p < end && *p == '.') {
    ++p;
    plainInteger = false;
    if (!digits()) return false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    plainInteger = false;
    exponent = true;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digits()) return false;
  }
  return p == end;
}

} // namespace

namespace JsonScan {

Structurals::Structurals() {
  // The first use of the active implementation settles which one this processor runs.
  std::string_view name = simdjson::get_active_implementation()->name();
  code = simdjson::get_active_implementation();
  portable = name == "fallback";
}

Structurals::~Structurals() = default;

const std::uint32_t* Structurals::positions() const { return stage1->structural_indexes.get(); }
std::uint32_t Structurals::count() const { return stage1->n_structural_indexes; }

bool Structurals::reserve(std::size_t size, bool copied) {
  // simdjson wants room for more than the line.
  std::size_t needed = size + 1;
  bool shrink = room > KEPT_ROOM && needed <= KEPT_ROOM;
  if (needed > room || shrink) {
    std::size_t grown = std::max(needed, shrink ? FIRST_ROOM : std::max(room * 2, FIRST_ROOM));
    if (grown > simdjson::SIMDJSON_MAXSIZE_BYTES) grown = needed;
    room = 0;
    if (grown > simdjson::SIMDJSON_MAXSIZE_BYTES) return false;
    if (!stage1) {
      if (code->create_dom_parser_implementation(grown, 1, stage1) != simdjson::SUCCESS) {
        stage1.reset();
        return false;
      }
    } else if (stage1->set_capacity(grown) != simdjson::SUCCESS) {
      return false;
    }
    room = grown;
  }
  // The copy follows the index's room, and is made only once a line is read from a copy.
  if (copied ? copyRoom != room : copyRoom > room) {
    copy.reset();
    copyRoom = 0;
    if (copied) {
      copy = std::make_unique_for_overwrite<char[]>(room + PADDING);
      copyRoom = room;
    }
  }
  return true;
}

// simdjson's vector loads, and the escape check's whole blocks of 64 bytes, read into the padding.
static_assert(PADDING >= simdjson::SIMDJSON_PADDING && PADDING >= 64);
// The first stage and its structural index are simdjson's internal interface, not its stable one: a
// new major version must be checked against this walk before it is built with.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3,
              "the structural index walk was checked against simdjson 3");

bool Structurals::index(std::string_view line) {
  if (!reserve(line.size(), true)) return false;
  std::memcpy(copy.get(), line.data(), line.size());
  std::memset(copy.get() + line.size(), ' ', PADDING);
  text = copy.get();
  return check(line.size());
}

bool Structurals::indexInPlace(std::span<char> line) {
  if (!reserve(line.size(), false)) return false;
  text = line.data();
  return check(line.size());
}

bool Structurals::check(std::size_t size) {
  auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  if (stage1->stage1(bytes, size, simdjson::stage1_mode::regular) != simdjson::SUCCESS) return false;
  if (portable && !code->validate_utf8(text, size)) return false;
  return escapesValid(text, text + size);
}

bool Cursor::noControls(std::span<const char> raw) {
  return std::none_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string_view Cursor::token() const {
  const char* begin = bytes + positions[next];
  const char* end = bytes + positions[next + 1];
  while (end > begin && space(end[-1]))
    --end;
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool Cursor::skipOther() {
  switch (peek()) {
  case '{':
  case '[':
    return skipContainer();
  case '"': {
    std::span<char> raw;
    if (!string(raw)) return false;
    ++next;
    return true;
  }
  default:
    return scalar();
  }
}

bool Cursor::scalar() {
  if (atEnd()) return false;
  std::string_view word = token();
  bool valid = false;
  switch (word.empty() ? '\0' : word[0]) {
  case 't':
    valid = word == "true";
    break;
  case 'f':
    valid = word == "false";
    break;
  case 'n':
    valid = word == "null";
    break;
  default:
    valid = numberValid(word);
    break;
  }
  next += valid;
  return valid;
}

// Arrays and objects in a loop rather than by recursion, so nesting costs a bit per level; the cursor
// held in locals, since most of a line is passed over here.
bool Cursor::skipContainer() {
  std::array<bool, MAX_DEPTH + 1> isArray; // per level below the walk's depth
  const char* const text = bytes;
  const std::uint32_t* const at = positions;
  const std::uint32_t last = count;
  const std::size_t room = MAX_DEPTH - depth; // the levels the nesting allows
  std::uint32_t i = next;
  std::size_t level = 0;
  auto peekAt = [&] { return i < last ? text[at[i]] : '\0'; };
  // A string or scalar: a string the first stage has checked whole is passed over at once.
  auto other = [&](char c) {
    if (c == '"' && !portable) {
      ++i;
      return true;
    }
    next = i;
    bool valid = skipOther();
    i = next;
    return valid;
  };
  char c = peekAt();
open: // at '{' or '['
  if (++level > room) return false;
  isArray[level] = c == '[';
  ++i;
  c = peekAt();
  if (c == (isArray[level] ? ']' : '}')) goto close;
  if (isArray[level]) goto element;
key:
  if (c != '"' || !other(c)) return false;
  if (peekAt() != ':') return false;
  ++i;
  c = peekAt();
element:
  if (c == '{' || c == '[') goto open;
  if (!other(c)) return false;
afterElement:
  c = peekAt();
  if (c == ',') {
    ++i;
    c = peekAt();
    if (isArray[level]) goto element;
    goto key;
  }
  if (c != (isArray[level] ? ']' : '}')) return false;
close:
  ++i;
  if (--level == 0) {
    next = i;
    return true;
  }
  goto afterElement;
}

std::optional<std::string_view> decode(std::span<char> raw) {
  auto* backslash = static_cast<char*>(std::memchr(raw.data(), '\\', raw.size()));
  if (!backslash) return std::string_view(raw.data(), raw.size());
  return decode(raw, backslash);
}

std::optional<std::string_view> decode(std::span<char> raw, char* backslash) {
  char* begin = raw.data();
  const char* end = begin + raw.size();
  const char* in = backslash;
  char* out = backslash;
  while (in < end) {
    if (*in != '\\') {
      auto* backslash = static_cast<const char*>(std::memchr(in, '\\', static_cast<std::size_t>(end - in)));
      const char* stop = backslash ? backslash : end;
      std::memmove(out, in, static_cast<std::size_t>(stop - in));
      out += stop - in;
      in = stop;
      continue;
    }
    std::uint32_t code = 0;
    std::size_t length = escape(in, end, code);
    if (!length) return std::nullopt;
    in += length;
    out = utf8(code, out);
  }
  return std::string_view(begin, static_cast<std::size_t>(out - begin));
}

std::optional<double> number(std::string_view token) {
  bool plainInteger = false, exponent = false;
  if (!numberSyntax(token, plainInteger, exponent)) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  // A full reader keeps "-0" as the integer 0, which reads as +0.
  if (plainInteger && value == 0) value = 0;
  return value;
}

bool numberValid(std::string_view token) {
  bool plainInteger = false, exponent = false;
  if (!numberSyntax(token, plainInteger, exponent)) return false;
  // Only an exponent or hundreds of digits can reach past a double, which a full reader refuses.
  return (!exponent && token.size() < 300) || number(token).has_value();
}

} // namespace JsonScan
