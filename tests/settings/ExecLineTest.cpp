// An Exec line split as GLib splits it, each word with the stretch of the line it is written in.
#include <gtest/gtest.h>

#include "settings/ExecLine.h"

TEST(ExecLine, WordsAndWhereTheyAreWritten) {
  struct Case {
    std::string line;
    std::vector<std::pair<std::string, std::string>> words; // each word and how it is written; none: no split
    bool split = true;
  } cases[] = {
      {"/opt/Quillo/bin/quillo", {{"/opt/Quillo/bin/quillo", "/opt/Quillo/bin/quillo"}}},
      {"\"/a b/quillo\" --from-login  %U",
       {{"/a b/quillo", "\"/a b/quillo\""}, {"--from-login", "--from-login"}, {"%U", "%U"}}},
      {"/usr/bin/env QUILLO_FROM_LOGIN=1 \"/p\" --from-login",
       {{"/usr/bin/env", "/usr/bin/env"},
        {"QUILLO_FROM_LOGIN=1", "QUILLO_FROM_LOGIN=1"},
        {"/p", "\"/p\""},
        {"--from-login", "--from-login"}}},
      // Quotes and escapes as the shell reads them; pieces next to each other make one word.
      {"\"/x/\\$HOME/\\`id\\`/\\\"q\\\"/\\\\\" '$a \\b' c\\ d",
       {{"/x/$HOME/`id`/\"q\"/\\", "\"/x/\\$HOME/\\`id\\`/\\\"q\\\"/\\\\\""},
        {"$a \\b", "'$a \\b'"},
        {"c d", "c\\ d"}}},
      {"a\"b c\"'d'e", {{"ab cde", "a\"b c\"'d'e"}}},
      {"sh -c '\"/p\" --from-login'",
       {{"sh", "sh"}, {"-c", "-c"}, {"\"/p\" --from-login", "'\"/p\" --from-login'"}}},
      {"\"/x/100%%/quillo\"", {{"/x/100%%/quillo", "\"/x/100%%/quillo\""}}},
      // Tabs and newlines part words; a backslash-newline is dropped; "#" after a blank starts a comment.
      {"a\tb\nc", {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
      {"\\\nab\\\ncd e", {{"abcd", "ab\\\ncd"}, {"e", "e"}}},
      {"a #b c\nd", {{"a", "a"}, {"d", "d"}}},
      {"a#b", {{"a#b", "a#b"}}},
      {"\"a\nb\"", {{"a\nb", "\"a\nb\""}}},
      // Nothing GLib can split, and a comment inside a word, which no stretch of the line shows.
      {"\"unclosed", {}, false},
      {"'unclosed", {}, false},
      {"ends\\", {}, false},
      {"", {}, false},
      {" \t ", {}, false},
      {"a\\ #b", {}, false},
  };
  for (auto& c : cases) {
    auto split = ExecLine::split(c.line);
    ASSERT_EQ(split.has_value(), c.split) << c.line;
    if (!split) continue;
    std::vector<std::pair<std::string, std::string>> found;
    for (auto& word : *split)
      found.emplace_back(word.text, c.line.substr(word.from, word.to - word.from));
    EXPECT_EQ(found, c.words) << c.line;
    // The words are GLib's own.
    std::vector<std::string> texts;
    for (auto& word : *split)
      texts.push_back(word.text);
    EXPECT_EQ(ExecLine::words(c.line), texts) << c.line;
  }
  // GLib reads a word there, with the comment's blank in it, but its stretch can't be told.
  EXPECT_EQ(ExecLine::words("a\\ #b"), (std::vector<std::string>{"a "}));
  EXPECT_EQ(ExecLine::words("\"unclosed"), std::nullopt);
}

TEST(ExecLine, DoublePercentSignsStandForOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"/x/100%%/quillo", "/x/100%/quillo"}, {"%%%%", "%%"}, {"plain", "plain"}};
  for (auto& [word, expanded] : cases)
    EXPECT_EQ(ExecLine::expanded(word), expanded) << word;
}
