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

// Text that comes from outside the program (a page, a catalog, a feed, an agent's log), made fit to be
// part of one log line: line breaks and other control characters escaped ("\n", "\r", "\t", "\u001b"),
// bytes that are not UTF-8 replaced, and anything past `OUTSIDE_TEXT_MOST` characters cut off, with "…".
constexpr std::size_t OUTSIDE_TEXT_MOST = 2000;
std::string outsideText(std::string_view text);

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
