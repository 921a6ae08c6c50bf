#include "sessions/JsonLine.h"

#include <array>
#include <cmath>

#include <glib.h>

namespace {

using Json = nlohmann::json;

// Bytes that may appear in a string as they are, without a closer look.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

class Scanner {
public:
  explicit Scanner(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}

  bool atEnd() {
    blanks();
    return p == end;
  }
  bool at(char c) {
    blanks();
    return p < end && *p == c;
  }

  // An object whose keys are filtered by `keep`; `p` is at its "{".
  bool object(const JsonLine::Filter& keep, Json& out) {
    ++p;
    out = Json::object();
    if (at('}')) return ++p, true;
    for (;;) {
      if (!at('"')) return false;
      const char* start = p;
      bool escaped = false;
      if (!string(escaped)) return false;
      std::string_view raw(start + 1, static_cast<std::size_t>(p - start - 2));
      std::string decoded = escaped ? Json::parse(start, p).get<std::string>() : std::string();
      std::string_view key = escaped ? std::string_view(decoded) : raw;
      if (!at(':')) return false;
      ++p;
      const JsonLine::Field* field = nullptr;
      for (const auto& f : keep) {
        if (f.name == key) field = &f;
      }
      if (field) {
        Json value;
        if (!kept(field->keep, value)) return false;
        out[std::string(key)] = std::move(value);
      } else if (!skip()) {
        return false;
      }
      if (at(',')) {
        ++p;
      } else if (at('}')) {
        return ++p, true;
      } else {
        return false;
      }
    }
  }

private:
  const char* p;
  const char* end;
  std::vector<char> open; // the containers `skip` is inside

  void blanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }

  bool digit() const { return p < end && *p >= '0' && *p <= '9'; }
  bool continuation(const char* at) const { return at < end && (static_cast<unsigned char>(*at) & 0xC0) == 0x80; }
  bool inRange(const char* at, unsigned char low, unsigned char high) const {
    return at < end && static_cast<unsigned char>(*at) >= low && static_cast<unsigned char>(*at) <= high;
  }

  bool hex4(const char* at, unsigned& value) const {
    if (end - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int d = g_ascii_xdigit_value(at[i]);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  // A value kept under a filter: objects filtered, lists of filtered objects, scalars whole.
  bool kept(const JsonLine::Filter& keep, Json& out) {
    blanks();
    if (p < end && *p == '{') return object(keep, out);
    if (p < end && *p == '[') return list(keep, out);
    return scalar(out);
  }

  bool list(const JsonLine::Filter& keep, Json& out) {
    ++p;
    out = Json::array();
    if (at(']')) return ++p, true;
    for (;;) {
      Json element;
      if (at('{')) {
        if (!object(keep, element)) return false;
      } else if (at('[')) {
        if (!skip()) return false;
        element = Json::array();
      } else if (!scalar(element)) {
        return false;
      }
      out.push_back(std::move(element));
      if (at(',')) {
        ++p;
      } else if (at(']')) {
        return ++p, true;
      } else {
        return false;
      }
    }
  }

  bool scalar(Json& out) {
    blanks();
    const char* start = p;
    if (p < end && *p == '"') {
      // A string without escapes is its own bytes; anything else is decoded by nlohmann.
      bool escaped;
      if (!string(escaped)) return false;
      if (!escaped) {
        out = std::string(start + 1, p - 1);
        return true;
      }
    } else if (!skip()) {
      return false;
    }
    out = Json::parse(start, p, nullptr, false);
    return !out.is_discarded();
  }

  // Any value, checked and passed over without keeping it. Nesting is followed with a stack rather
  // than by recursion, so no depth of lists or objects can exhaust the call stack.
  bool skip() {
    open.clear();
    for (;;) {
      blanks();
      if (p >= end) return false;
      bool done = true; // a complete value ended here
      char c = *p;
      if (c == '{' || c == '[') {
        ++p;
        blanks();
        if (p < end && *p == (c == '{' ? '}' : ']')) {
          ++p;
        } else {
          open.push_back(c);
          if (c == '{' && !key()) return false;
          done = false;
        }
      } else if (c == '"') {
        bool escaped;
        if (!string(escaped)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
      } else if (!literal("true") && !literal("false") && !literal("null")) {
        return false;
      }
      if (!done) continue;
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        blanks();
        if (p >= end) return false;
        if (*p == ',') {
          ++p;
          if (open.back() == '{' && !key()) return false;
          break;
        }
        if (*p != (open.back() == '{' ? '}' : ']')) return false;
        ++p;
        open.pop_back();
      }
    }
  }

  // A key and its colon, inside an object being skipped.
  bool key() {
    if (!at('"')) return false;
    bool escaped;
    if (!string(escaped)) return false;
    if (!at(':')) return false;
    ++p;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
    p += word.size();
    return true;
  }

  // A string; `p` is at its opening quote and ends past the closing one.
  bool string(bool& escaped) {
    escaped = false;
    ++p;
    for (;;) {
      while (p < end && PLAIN[static_cast<unsigned char>(*p)]) ++p;
      if (p >= end) return false;
      auto c = static_cast<unsigned char>(*p);
      if (c == '"') return ++p, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (!utf8()) {
        return false;
      }
    }
  }

  bool escape() {
    ++p;
    if (p >= end) return false;
    switch (*p) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      ++p;
      return true;
    case 'u': {
      unsigned unit;
      if (!hex4(p + 1, unit)) return false;
      p += 5;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false; // a low surrogate alone
      if (unit < 0xD800 || unit > 0xDBFF) return true;
      unsigned low;
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      p += 6;
      return true;
    }
    default:
      return false;
    }
  }

  // One multi-byte UTF-8 character, well formed (no overlong forms, surrogates or values past U+10FFFF).
  bool utf8() {
    auto c = static_cast<unsigned char>(*p);
    int more;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (!inRange(p + 1, low, high)) return false;
    for (int i = 2; i <= more; ++i) {
      if (!continuation(p + i)) return false;
    }
    p += more + 1;
    return true;
  }

  bool number() {
    const char* start = p;
    if (*p == '-') ++p;
    if (p < end && *p == '0') {
      ++p;
    } else if (p < end && *p >= '1' && *p <= '9') {
      while (digit()) ++p;
    } else {
      return false;
    }
    bool exponent = false;
    if (p < end && *p == '.') {
      ++p;
      if (!digit()) return false;
      while (digit()) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digit()) return false;
      while (digit()) ++p;
      exponent = true;
    }
    // Numbers that no double holds (such as 1e999) are refused, as a full decode refuses them.
    if (exponent || p - start > 18) {
      std::string text(start, p);
      if (!std::isfinite(g_ascii_strtod(text.c_str(), nullptr))) return false;
    }
    return true;
  }
};

} // namespace

nlohmann::json JsonLine::decode(std::string_view line, const Filter& keep) {
  // A byte-order mark before the value is passed over, as a JSON reader does.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  Scanner scanner(line);
  Json out;
  if (!scanner.at('{') || !scanner.object(keep, out) || !scanner.atEnd()) return Json();
  return out;
}
