#pragma once
// The one logging function: each line goes to standard output and, after the UTC time "HH:mm:ss" and
// a blank, is appended to DATA_DIR/app.log. Never fails, and never waits: where app.log is not a regular
// file (a named pipe, a folder, a device), lines go to standard output only, which one line says.
#include <concepts>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

// The line itself; `log` joins its items with single blanks and calls this.
void logLine(const std::string& line);

namespace logText {
inline std::string of(std::string_view text) { return std::string(text); }
inline std::string of(const char* text) { return text ? std::string(text) : std::string(); }
inline std::string of(const std::string& text) { return text; }
inline std::string of(bool value) { return value ? "true" : "false"; }
template <std::integral T> std::string of(T value) { return std::to_string(value); }
std::string of(double value);
inline std::string of(const std::exception& error) { return error.what(); }
inline std::string of(const std::error_code& error) { return error.message(); }
} // namespace logText

template <class... Items> void log(const Items&... items) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " ") + logText::of(items), first = false), ...);
  logLine(line);
}
