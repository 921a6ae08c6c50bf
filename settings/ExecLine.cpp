#include "settings/ExecLine.h"

#include <string_view>

namespace {

// Reads the words of a line in one sweep by the rules GLib's shell parser splits and unquotes by: blanks
// and newlines outside quotes end a word; a backslash outside quotes takes the next character along (a
// backslash-newline is dropped); single quotes hold everything; double quotes hold everything but a
// backslash before '"', '\', '`', '$' or a newline, which stands for that character; "#" after a blank, a
// newline or at the start begins a comment to the end of the line, whose newline ends no word. The line
// ends at its first NUL, as a C string does. Each word goes to `take` (one object, reused; without its
// text unless `texts`) until it answers false, and the sweep ends there.
struct Reading {
  bool read = false; // false when the line ends inside quotes, after a backslash or with the "#" of a
                     // comment, or holds no word
  bool cut = false;  // a comment began inside a word, which then has no stretch of its own
};

template <class Take> Reading sweep(std::string_view line, bool texts, Take take) {
  Reading reading;
  ExecLine::Word word;
  if (texts) word.text.reserve(line.size()); // no word is longer than the line
  bool inWord = false, taking = true;
  char within = 0;                   // '\'' or '"' inside quotes, '\\' after a backslash, '#' in a comment
  bool escaping = false;             // the characters so far end in an odd number of backslashes
  size_t backslash = 0, comment = 0; // where the last backslash and comment began
  // Takes `c`, written up to `to`, into the word, which begins at `from` unless it has begun.
  auto add = [&](char c, size_t from, size_t to, bool character = true) {
    if (!inWord) {
      inWord = true;
      word.text.clear();
      word.from = from;
    }
    if (character && texts) word.text += c;
    word.to = to;
  };
  auto end = [&] {
    if (!inWord) return;
    inWord = false;
    reading.read = true;
    if (taking) taking = take(static_cast<const ExecLine::Word&>(word));
  };
  for (size_t at = 0; at < line.size() && taking; ++at) {
    char c = line[at];
    bool wasEscaping = escaping;
    escaping = c == '\\' && !escaping;
    if (within == '\\') {
      if (c != '\n') add(c, backslash, at + 1);
      within = 0;
    } else if (within == '#') {
      if (c == '\n') within = 0;
    } else if (within == '\'') {
      if (c == '\'') within = 0;
      add(c, at, at + 1, within != 0);
    } else if (within == '"') {
      if (c == '"' && !wasEscaping) {
        within = 0;
        add(c, at, at + 1, false);
      } else if (c == '\\' && at + 1 < line.size() &&
                 std::string_view("\"\\`$\n").find(line[at + 1]) != std::string_view::npos) {
        ++at;
        add(line[at], at, at + 1);
        escaping = false;
      } else {
        add(c, at, at + 1);
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      end();
    } else if (c == '\\') {
      within = c;
      backslash = at;
    } else if (c == '#' && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\n')) {
      within = c;
      comment = at;
      reading.cut = reading.cut || inWord;
    } else if (c == '\'' || c == '"') {
      within = c;
      add(c, at, at + 1, false);
    } else {
      add(c, at, at + 1);
    }
  }
  end();
  // GLib refuses a comment that ends the line before it holds a character.
  if (within && (within != '#' || comment + 1 == line.size())) reading.read = false;
  return reading;
}

} // namespace

bool ExecLine::eachWord(const std::string& line, const std::function<bool(const Word&)>& take, bool told) {
  std::string_view text(line.c_str());
  // The whole line is read before any word is handed out: a line GLib refuses has no words.
  Reading reading = sweep(text, false, [](const Word&) { return true; });
  if (!reading.read || (told && reading.cut)) return false;
  sweep(text, true, take);
  return true;
}

std::string ExecLine::expanded(const std::string& word) {
  // One sweep, each "%%" read from the left as one "%": a line of any length costs one copy of it.
  std::string text;
  text.reserve(word.size());
  for (size_t at = 0; at < word.size(); ++at) {
    text += word[at];
    if (word[at] == '%' && at + 1 < word.size() && word[at + 1] == '%') ++at;
  }
  return text;
}
