// The recent logs below a root, walked again and again as the rescan walks them: a walk that remembers
// the folders it read finds what a walk from scratch finds, while a folder whose entries have not changed
// is not read again.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sessions/LogTree.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// Sets a file's or folder's modification time `seconds` back from now.
void age(const fs::path& path, double seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() -
                                std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::duration<double>(seconds)));
}

// The logs a walk lists: the path below the root and the size of each.
std::vector<std::pair<std::string, std::uint64_t>> listed(const std::vector<LogTree::Log>& logs,
                                                          const fs::path& root) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& log : logs)
    out.emplace_back(fs::path(log.path).lexically_relative(root).string(), log.size);
  return out;
}

} // namespace

TEST(LogTree, AWalkThatRemembersFoldersFindsWhatAWalkFromScratchFinds) {
  TempHome home;
  fs::path root = home.root / "projects";
  auto write = [&](const std::string& name, const std::string& text) {
    return home.write(root / name, text);
  };
  write("a/x.jsonl", "{}\n");
  write("a/old.jsonl", "{}\n");
  age(root / "a/old.jsonl", 13 * 3600);
  write("b/notes.txt", "");
  // Settled folders: unchanged for an hour, so their entries are remembered.
  for (const char* folder : {"a", "b", ""})
    age(root / folder, 3600);

  LogTree::Folders remembered;
  auto walk = [&] {
    return listed(LogTree::recent("claude", root.string(), 2, Clock::now(), nullptr, nullptr, &remembered),
                  root);
  };
  auto fromScratch = [&] { return listed(LogTree::recent("claude", root.string(), 2, Clock::now()), root); };
  using Logs = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(walk(), (Logs{{"a/x.jsonl", 3}}));

  struct Step {
    const char* what;
    std::function<void()> change;
    Logs logs;
  };
  const Step steps[] = {
      {"a log grows; its folder keeps its time",
       [&] { std::ofstream(root / "a/x.jsonl", std::ios::app) << "{}\n"; },
       {{"a/x.jsonl", 6}}},
      {"an old log grows again",
       [&] { std::ofstream(root / "a/old.jsonl", std::ios::app) << "{}\n"; },
       {{"a/old.jsonl", 6}, {"a/x.jsonl", 6}}},
      {"a new log in a remembered folder",
       [&] { write("b/y.jsonl", "{}\n"); },
       {{"a/old.jsonl", 6}, {"a/x.jsonl", 6}, {"b/y.jsonl", 3}}},
      {"a new folder",
       [&] { write("c/z.jsonl", "{}\n"); },
       {{"a/old.jsonl", 6}, {"a/x.jsonl", 6}, {"b/y.jsonl", 3}, {"c/z.jsonl", 3}}},
      {"a log removed",
       [&] { fs::remove(root / "a/x.jsonl"); },
       {{"a/old.jsonl", 6}, {"b/y.jsonl", 3}, {"c/z.jsonl", 3}}},
      {"a folder removed", [&] { fs::remove_all(root / "c"); }, {{"a/old.jsonl", 6}, {"b/y.jsonl", 3}}},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(walk(), step.logs) << step.what;
    EXPECT_EQ(fromScratch(), step.logs) << step.what;
  }

  // A log put into a settled folder behind its back (the folder's time set back as it was) is not seen:
  // the folder was not read again. A folder changed within the last two seconds is read again each time,
  // since a second change within the same time stamp would not show.
  age(root / "a", 3600);
  walk();
  struct stat before {};
  ::stat((root / "a").c_str(), &before);
  write("a/hidden.jsonl", "{}\n");
  timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, (root / "a").c_str(), times, 0);
  EXPECT_EQ(walk(), (Logs{{"a/old.jsonl", 6}, {"b/y.jsonl", 3}}));
  ::stat((root / "b").c_str(), &before); // changed just now, by the new log "b/y.jsonl"
  write("b/fresh.jsonl", "{}\n");
  times[0] = before.st_atim;
  times[1] = before.st_mtim;
  ::utimensat(AT_FDCWD, (root / "b").c_str(), times, 0);
  EXPECT_EQ(walk(), (Logs{{"a/old.jsonl", 6}, {"b/fresh.jsonl", 3}, {"b/y.jsonl", 3}}));
}

TEST(LogTree, PassesOverTheLogsItIsGiven) {
  TempHome home;
  fs::path root = home.root / "sessions";
  for (const char* name : {"a/x.jsonl", "a/y.jsonl", "a/sub/z.jsonl", "a-b/w.jsonl", "b/v.jsonl"})
    home.write(root / name, "{}\n");
  std::vector<std::string> paths;
  for (const char* name : {"a-b/w.jsonl", "a/sub/z.jsonl", "a/y.jsonl", "elsewhere/q.jsonl"})
    paths.push_back((root / name).string());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string_view> passed(paths.begin(), paths.end());
  LogTree::Folders remembered;
  for (auto* memory : {static_cast<LogTree::Folders*>(nullptr), &remembered, &remembered}) {
    auto logs =
        listed(LogTree::recent("codex", root.string(), 0, Clock::now(), nullptr, &passed, memory), root);
    EXPECT_EQ(logs, (std::vector<std::pair<std::string, std::uint64_t>>{{"a/x.jsonl", 3}, {"b/v.jsonl", 3}}));
  }
}
