// An Exec line split as GLib splits it, each word with the stretch of the line it is written in.
#include <memory>
#include <random>

#include <glib.h>
#include <gtest/gtest.h>

#include "settings/ExecLine.h"

namespace {

// The words `eachWord` hands out, all of them, with their stretches told (or not); none when it hands out
// none.
std::optional<std::vector<ExecLine::Word>> wordsOf(const std::string& line, bool told = true) {
  std::vector<ExecLine::Word> words;
  bool read = ExecLine::eachWord(
      line,
      [&](const ExecLine::Word& word) {
        words.push_back(word);
        return true;
      },
      told);
  if (!read) return std::nullopt;
  return words;
}

// Their texts alone.
std::optional<std::vector<std::string>> textsOf(const std::string& line) {
  auto all = wordsOf(line, false);
  if (!all) return std::nullopt;
  std::vector<std::string> texts;
  for (auto& word : *all)
    texts.push_back(word.text);
  return texts;
}

// The words as GLib's own parser reads them; none when it refuses the line.
std::optional<std::vector<std::string>> glibWords(const std::string& line) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

} // namespace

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
    auto split = wordsOf(c.line);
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
    EXPECT_EQ(glibWords(c.line), texts) << c.line;
  }
  // GLib reads a word there, with the comment's blank in it, but its stretch can't be told.
  EXPECT_EQ(textsOf("a\\ #b"), (std::vector<std::string>{"a "}));
  EXPECT_EQ(glibWords("a\\ #b"), (std::vector<std::string>{"a "}));
  EXPECT_EQ(textsOf("\"unclosed"), std::nullopt);
}

TEST(ExecLine, DoublePercentSignsStandForOne) {
  const std::pair<std::string, std::string> cases[] = {{"/x/100%%/quillo", "/x/100%/quillo"},
                                                       {"%%%%", "%%"},
                                                       {"%%%", "%%"},
                                                       {"a%%%%%b", "a%%%b"},
                                                       {"%", "%"},
                                                       {"plain", "plain"}};
  for (auto& [word, expanded] : cases)
    EXPECT_EQ(ExecLine::expanded(word), expanded) << word;
}

// Lines of the characters that matter to the rules, every way they come: read word for word as GLib reads
// them, and each word's stretch unquoted by GLib gives the word.
TEST(ExecLine, ReadsEveryLineAsGLibDoes) {
  const std::string alphabet = "ab \t\n\\'\"#$`%";
  std::mt19937 random(35);
  for (int n = 0; n < 200'000; ++n) {
    std::string line(random() % 12, ' ');
    for (auto& c : line)
      c = alphabet[random() % alphabet.size()];
    auto glib = glibWords(line);
    ASSERT_EQ(textsOf(line), glib) << testing::PrintToString(line);
    auto split = wordsOf(line);
    if (!split) {
      ASSERT_TRUE(!glib || line.find('#') != std::string::npos) << testing::PrintToString(line);
      continue;
    }
    for (auto& word : *split) {
      std::unique_ptr<gchar, decltype(&g_free)> unquoted(
          g_shell_unquote(line.substr(word.from, word.to - word.from).c_str(), nullptr), g_free);
      ASSERT_TRUE(unquoted) << testing::PrintToString(line);
      ASSERT_EQ(word.text, unquoted.get()) << testing::PrintToString(line);
    }
  }
}

// A line as long as an entry may be is read whole, whatever it holds, and its words are handed out only
// until the taker has what it wants.
TEST(ExecLine, ALongLineIsReadWholeAndHandedOutAsFarAsWanted) {
  std::string percents;
  for (int i = 0; i < (1 << 19); ++i)
    percents += "%%";
  EXPECT_EQ(ExecLine::expanded(percents), std::string(1 << 19, '%'));
  EXPECT_EQ(textsOf(percents), std::vector<std::string>{percents});
  std::string line;
  for (int i = 0; i < (1 << 17); ++i)
    line += "\"q\" %% ";
  auto split = wordsOf(line);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 2u << 17);
  EXPECT_EQ(split->back(), (ExecLine::Word{"%%", line.size() - 3, line.size() - 1}));
  int handed = 0;
  EXPECT_TRUE(
      ExecLine::eachWord(line, [&](const ExecLine::Word& word) { return ++handed < 3 && word.text == "q"; }));
  EXPECT_EQ(handed, 2);
  // Nothing is handed out of a line that ends inside quotes, however far it goes.
  handed = 0;
  EXPECT_FALSE(ExecLine::eachWord(line + "\"", [&](const ExecLine::Word&) { return ++handed > 0; }));
  EXPECT_EQ(handed, 0);
}
