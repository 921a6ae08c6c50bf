#pragma once
// The words of a desktop entry's Exec line, read by GLib's shell rules as a launcher splits them, each
// with the stretch of the line it is written in, so that one word can be replaced and every other one
// kept exactly as the user wrote it. A line is read in a sweep or two whatever it holds, and its words
// are handed out one at a time, so an entry as long as it may be costs a few copies of itself.
#include <cstddef>
#include <functional>
#include <string>

struct ExecLine {
  struct Word {
    std::string text; // the word as GLib reads it, its field codes ("%%", "%U") still in it
    size_t from = 0;  // where it is written in the line: [from, to)
    size_t to = 0;
    bool operator==(const Word&) const = default;
  };
  // Hands the words to `take` in order until it answers false. False, handing none, when GLib cannot
  // split the line (an open quote, nothing but blanks), or when `told` is asked for and the line reads
  // otherwise than the stretches of its words (a comment inside a word).
  static bool eachWord(const std::string& line, const std::function<bool(const Word&)>& take,
                       bool told = false);
  // A word with each "%%" read as the percent sign it stands for (how an Exec line writes one).
  static std::string expanded(const std::string& word);
};
