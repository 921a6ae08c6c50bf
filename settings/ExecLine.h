#pragma once
// The words of a desktop entry's Exec line, split by GLib's shell rules as a launcher splits them, each
// with the stretch of the line it is written in, so that one word can be replaced and every other one
// kept exactly as the user wrote it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct ExecLine {
  struct Word {
    std::string text; // the word as GLib reads it, its field codes ("%%", "%U") still in it
    size_t from = 0;  // where it is written in the line: [from, to)
    size_t to = 0;
    bool operator==(const Word&) const = default;
  };
  // The words; none when GLib cannot split the line (an open quote, nothing but blanks), or reads it
  // otherwise than the stretches found (a comment inside a word).
  static std::optional<std::vector<Word>> split(const std::string& line);
  // The words alone, exactly as GLib reads them; none when it cannot.
  static std::optional<std::vector<std::string>> words(const std::string& line);
  // A word with each "%%" read as the percent sign it stands for (how an Exec line writes one).
  static std::string expanded(const std::string& word);
};
