#include "settings/ExecLine.h"

#include <glib.h>

#include <memory>

namespace {

struct StringFree {
  void operator()(gchar* text) const { g_free(text); }
};

// Where each word is written, found by the rules GLib's shell parser splits by: blanks and newlines
// outside quotes end a word; single quotes hold everything, double quotes everything but an escaped
// double quote; a backslash outside quotes takes the next character along (a backslash-newline is
// dropped); "#" after a blank, a newline or at the start begins a comment to the end of the line.
std::vector<std::pair<size_t, size_t>> stretches(const std::string& line) {
  std::vector<std::pair<size_t, size_t>> found;
  std::optional<size_t> start;
  size_t backslash = 0;
  char within = 0;       // '\'' or '"' inside quotes, '\\' after a backslash, '#' in a comment
  bool escaping = false; // the characters so far end in an odd number of backslashes
  auto end = [&](size_t at) {
    if (start) found.emplace_back(*start, at);
    start.reset();
  };
  for (size_t at = 0; at < line.size(); ++at) {
    char c = line[at];
    if (within == '\\') {
      if (c != '\n' && !start) start = backslash;
      within = 0;
    } else if (within == '#') {
      if (c == '\n') within = 0;
    } else if (within) {
      if (c == within && !(within == '"' && escaping)) within = 0;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      end(at);
    } else if (c == '\\') {
      within = c;
      backslash = at;
    } else if (c == '#' && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\n')) {
      within = c;
    } else {
      if (!start) start = at;
      if (c == '\'' || c == '"') within = c;
    }
    escaping = c == '\\' && !escaping;
  }
  end(line.size());
  return found;
}

} // namespace

std::optional<std::vector<std::string>> ExecLine::words(const std::string& line) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

std::optional<std::vector<ExecLine::Word>> ExecLine::split(const std::string& line) {
  auto read = words(line);
  if (!read) return std::nullopt;
  auto found = stretches(line);
  if (found.size() != read->size()) return std::nullopt;
  // Each stretch must read as GLib's word: a line read any other way is not taken apart.
  std::vector<Word> split;
  for (size_t k = 0; k < found.size(); ++k) {
    auto [from, to] = found[k];
    std::unique_ptr<gchar, StringFree> unquoted(
        g_shell_unquote(line.substr(from, to - from).c_str(), nullptr));
    if (!unquoted || (*read)[k] != unquoted.get()) return std::nullopt;
    split.push_back({(*read)[k], from, to});
  }
  return split;
}

std::string ExecLine::expanded(const std::string& word) {
  std::string text = word;
  for (size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
    text.erase(at, 1);
  return text;
}
