#pragma once
// Looking texts up in a string table and filling in their variables.
#include <string>

#include "core/Locale.h"

// The table's text for `key`, or `fallback` when the table has none.
inline std::string text(const StringTable& t, const std::string& key, const std::string& fallback) {
  auto it = t.find(key);
  return it == t.end() ? fallback : it->second;
}

// `text` with every "{" + name + "}" replaced by `value`.
inline std::string filled(std::string text, const std::string& name, const std::string& value) {
  const std::string mark = "{" + name + "}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}
