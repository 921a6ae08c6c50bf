// The agents' side files: the Codex index, Copilot workspace files, Grok working folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "sessions/Signals.h"
#include "support/HostileFiles.h"
#include "support/TempHome.h"

namespace {

// The index path relative to the temporary root; each test below writes it under that root.
const char* INDEX = "home/.codex/session_index.jsonl";

} // namespace

// Lines that are not JSON objects or have no id are skipped, and a later line for the same id
// replaces the earlier one; an empty, blank or missing name drops the id, as it does for c and d;
// "Two\nlines " becomes "Two lines", so the newline turns into a space and the trailing space is
// trimmed.
TEST(SideFiles, CodexIndex) {
  TempHome home;
  EXPECT_TRUE(Signals::codexNames()->empty()); // no index yet

  home.write(INDEX, "{\"id\":\"a\",\"thread_name\":\"First\"}\n"
                    "not json\n\n[1]\n{\"thread_name\":\"no id\"}\n"
                    "{\"id\":\"b\",\"thread_name\":\"Two\\nlines \"}\n"
                    "{\"id\":\"a\",\"thread_name\":\"Renamed\"}\n"
                    "{\"id\":\"c\",\"thread_name\":\"Gone\"}\n"
                    "{\"id\":\"c\",\"thread_name\":\"  \"}\n"
                    "{\"id\":\"d\",\"thread_name\":\"Also gone\"}\n"
                    "{\"id\":\"d\"}");
  EXPECT_EQ(*Signals::codexNames(),
            (std::map<std::string, std::string>{{"a", "Renamed"}, {"b", "Two lines"}}));

  // Appended right away (possibly within the same time stamp of the file system): seen all the same.
  std::ofstream(home.root / INDEX, std::ios::app) << "\n{\"id\":\"e\",\"thread_name\":\"Fresh\"}\n";
  EXPECT_EQ(Signals::codexNames()->at("e"), "Fresh");

  // Once the index is removed, the names become empty again, not the last cached ones.
  std::filesystem::remove(home.root / INDEX);
  EXPECT_TRUE(Signals::codexNames()->empty());
}

// The cache is keyed on the file's size and modification time: if a rewrite keeps both, the old
// names are returned.
TEST(SideFiles, CodexIndexIsReadOnlyWhenItChanges) {
  TempHome home;
  auto index = home.write(INDEX, "{\"id\":\"a\",\"thread_name\":\"First\"}\n");
  EXPECT_EQ(Signals::codexNames()->size(), 1u);
  // Rewritten with the same size and modification time: the cached names stay.
  struct stat before {};
  ::stat(index.c_str(), &before);
  // "Secnd" has the same length as "First", so the file's size does not change; utimensat then
  // restores the old times.
  home.write(INDEX, "{\"id\":\"a\",\"thread_name\":\"Secnd\"}\n");
  timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, index.c_str(), times, 0);
  EXPECT_EQ(Signals::codexNames()->at("a"), "First");
}

// A long stem yields its last 36 characters, counted as whole UTF-8 characters: in the third case
// "é" is two bytes but counts as one, so "x-" is dropped; a shorter stem, such as "session-01", is
// returned whole.
TEST(SideFiles, CodexId) {
  EXPECT_EQ(Signals::codexId("/s/2026/04/08/rollout-2026-04-08T08-25-20-019d6d44-d356-7eb3-9448-0cd00f06aadf.jsonl"),
            "019d6d44-d356-7eb3-9448-0cd00f06aadf");
  EXPECT_EQ(Signals::codexId("/s/session-01.jsonl"), "session-01");
  EXPECT_EQ(Signals::codexId("/s/x-\xc3\xa9" "23456789012345678901234567890123456.jsonl"),
            "\xc3\xa9" "23456789012345678901234567890123456");
  // The name without its last extension, as a path's stem reads.
  for (const char* path :
       {"/s/a.b.jsonl", "/s/.hidden", "/s/.a.jsonl", "/s/noext", "rel.jsonl", "/s/..", "/s/"})
    EXPECT_EQ(Signals::codexId(path), std::filesystem::path(path).stem().string()) << path;
}

// The title is the top-level "name:" value of workspace.yaml beside the log: spaces are trimmed
// and a matching pair of quotes is removed, while an unmatched quote is kept; an empty value, an
// indented key, a key other than exactly "name", or invalid UTF-8 gives none; only the first
// "name:" line counts, even when it is empty.
TEST(SideFiles, CopilotTitle) {
  TempHome home;
  const auto log = (home.root / "s/1/events.jsonl").string();
  EXPECT_FALSE(Signals::copilotTitle(log)); // no workspace file
  struct Case {
    const char* yaml;
    std::optional<std::string> title;
  };
  std::vector<Case> cases{
      {"id: 1\ncwd: /w\nname: Fix the login\nsummary_count: 0\n", "Fix the login"},
      {"name: \"Quoted name\"\n", "Quoted name"},
      {"name:   'single'  \n", "single"},
      {"name: \"mixed'\n", "\"mixed'"},
      {"name: \"\n", "\""},
      {"name: ''\n", std::nullopt},
      {"workspace:\n  name: indented\n", std::nullopt},
      {"name:\nname: second\n", std::nullopt},
      {"\n\nname: after blank lines\n", "after blank lines"},
      {"naming: x\n", std::nullopt},
      {"name: bad \xff utf8\n", std::nullopt},
  };
  for (const auto& c : cases) {
    home.write("s/1/workspace.yaml", c.yaml);
    EXPECT_EQ(Signals::copilotTitle(log), c.title) << c.yaml;
  }
}

// The working folder is the percent-decoded name of the folder two levels above the log, when that
// decodes to an absolute path; otherwise it comes from a ".cwd" file there with spaces trimmed,
// where a lone newline gives "" and a missing file gives none; the session is the folder that
// holds the log.
TEST(SideFiles, GrokWorkingFolderAndSession) {
  TempHome home;
  auto encoded = (home.root / "g/%2Fw%2Fmy%20app/sess-1/updates.jsonl").string();
  EXPECT_EQ(Signals::grokCwd(encoded), "/w/my app");
  EXPECT_EQ(Signals::grokSession(encoded), "sess-1");

  auto named = (home.root / "g/my-app/sess-2/updates.jsonl").string();
  EXPECT_FALSE(Signals::grokCwd(named)); // no .cwd file
  home.write("g/my-app/.cwd", "  /w/my-app\n");
  EXPECT_EQ(Signals::grokCwd(named), "/w/my-app");
  home.write("g/my-app/.cwd", "\n");
  EXPECT_EQ(Signals::grokCwd(named), "");
  // A name that decodes to no absolute path, or does not decode, falls back to the file.
  home.write("g/%zz/.cwd", "/w/from-file");
  EXPECT_EQ(Signals::grokCwd((home.root / "g/%zz/s/updates.jsonl").string()), "/w/from-file");
}

// The QUILLO_HOME variable overrides the home folder; without it, home() falls back to HOME.
TEST(SideFiles, HomeAndLogRules) {
  TempHome home;
  EXPECT_EQ(Signals::home(), home.home());
  unsetenv("QUILLO_HOME");
  EXPECT_EQ(Signals::home(), home.home()); // the real home folder (HOME)
  setenv("QUILLO_HOME", (home.root / "other").c_str(), 1);
  EXPECT_EQ(Signals::home(), home.root / "other");

  // Claude accepts any ".jsonl" log, Copilot only a file named "events.jsonl", Grok only
  // "updates.jsonl", and Codex does not accept ".json".
  EXPECT_TRUE(Signals::isLog("claude", "/p/x.jsonl"));
  EXPECT_TRUE(Signals::isLog("copilot", "/s/1/events.jsonl"));
  EXPECT_FALSE(Signals::isLog("copilot", "/s/1/events.jsonl.bak"));
  EXPECT_FALSE(Signals::isLog("copilot", "/s/1/other.jsonl"));
  EXPECT_TRUE(Signals::isLog("grok", "/g/w/s/updates.jsonl"));
  EXPECT_FALSE(Signals::isLog("grok", "/g/w/s/events.jsonl"));
  EXPECT_FALSE(Signals::isLog("codex", "/c/x.json"));
}

// Each hostile kind is placed, in a fresh home, where the index, the workspace file and the ".cwd"
// file belong; all three readers must then give nothing.
TEST(SideFiles, OnlySmallRegularFilesAreRead) {
  for (auto& kind : hostileFiles()) {
    SCOPED_TRACE(kind.what);
    TempHome home;
    std::filesystem::create_directories(home.root / "home/.codex");
    kind.make(home.root / INDEX);
    EXPECT_TRUE(Signals::codexNames()->empty());

    std::filesystem::create_directories(home.root / "s/1");
    kind.make(home.root / "s/1/workspace.yaml");
    EXPECT_FALSE(Signals::copilotTitle((home.root / "s/1/events.jsonl").string()));

    std::filesystem::create_directories(home.root / "g/my-app");
    kind.make(home.root / "g/my-app/.cwd");
    EXPECT_FALSE(Signals::grokCwd((home.root / "g/my-app/s/updates.jsonl").string()));
  }
}
