/*
 * Checks a recursive watch on a folder tree. FileEvents::watch takes a root, a callback for
 * batches of changed paths and a callback for report lines, and it delivers batches while the main
 * loop runs. Each test writes, creates, moves or deletes files and then turns the loop through
 * Watched::waitFor until the path turns up in some batch. The cases cover bursts of writes, deep
 * folders made after the watch, folders moved in and out, symlinks at and below the root, a root
 * that is a file, and dropping the watch.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/FileEvents.h"
#include "platform/MainQueue.h"
#include "support/Patience.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// Append mode creates a missing file, so one helper both makes and extends a log. The stream is a
// temporary and closes at the end of the statement, so the text is on disk before anyone waits.
void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// A watch on `root` that remembers every batch it was handed.
struct Watched {
  // Both callbacks capture this, so a Watched must stay where it is for as long as events lives.
  explicit Watched(const fs::path& root) {
    events = FileEvents::watch(root, [this](const std::vector<std::string>& paths) { batches.push_back(paths); },
                               [this](const std::string& line) { reports.push_back(line); });
  }
  // The match is on the exact string, so a path counts only when it is named as built from the
  // root that was given, not as a resolved link target.
  bool seen(const fs::path& path) const {
    for (auto& batch : batches)
      if (std::find(batch.begin(), batch.end(), path.string()) != batch.end()) return true;
    return false;
  }
  // Turns the main loop until any kept batch names the path or PATIENCE runs out. Clearing batches
  // first makes it wait for a fresh report.
  bool waitFor(const fs::path& path) {
    return runMainLoopUntil([&] { return seen(path); }, PATIENCE);
  }
  std::unique_ptr<FileEvents> events;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> reports;
};

struct FileEventsTest : ::testing::Test {
  TempHome home;
  fs::path root = home.root / "logs";
  // Each test starts with two folders, the root and "project" inside it.
  void SetUp() override { fs::create_directories(root / "project"); }
};

} // namespace

TEST_F(FileEventsTest, ReportsAppendedCreatedAndDeletedFiles) {
  auto log = root / "project" / "a.jsonl";
  // The file exists before the watch, so the first report must come from the later append.
  append(log, "{}\n");
  Watched watch(root);
  ASSERT_TRUE(watch.events);

  append(log, "{\"more\":1}\n");
  EXPECT_TRUE(watch.waitFor(log));

  auto created = root / "project" / "b.jsonl";
  append(created, "{}\n");
  EXPECT_TRUE(watch.waitFor(created));

  fs::remove(log);
  // Earlier reports of log are dropped, so only a batch naming it after the removal can satisfy
  // the wait.
  watch.batches.clear();
  EXPECT_TRUE(watch.waitFor(log));
  // None of these ordinary changes should produce a report line.
  EXPECT_TRUE(watch.reports.empty());
}

TEST_F(FileEventsTest, CoalescesABurstIntoFewBatchesWithoutRepeats) {
  auto log = root / "project" / "burst.jsonl";
  Watched watch(root);
  for (int i = 0; i < 200; ++i) append(log, "{\"line\":" + std::to_string(i) + "}\n");
  ASSERT_TRUE(watch.waitFor(log));
  // The condition is never true, so this simply runs the loop for 0.3 seconds.
  runMainLoopUntil([] { return false; }, 0.3); // let any trailing batch arrive
  // 200 appends should come out as at most three batches, and each batch names a path only once.
  EXPECT_LE(watch.batches.size(), 3u);
  for (auto& batch : watch.batches) {
    std::set<std::string> unique(batch.begin(), batch.end());
    EXPECT_EQ(unique.size(), batch.size());
  }
}

TEST_F(FileEventsTest, FindsFilesInDeepFoldersMadeAtOnceAfterTheWatch) {
  Watched watch(root);
  // Made in one go: the files exist before the watch on their folder can be set.
  std::vector<fs::path> files;
  for (int i = 0; i < 20; ++i) {
    // Each file is four folders below a new top folder. The watcher has to walk the new folders
    // itself to find files that existed before it could watch them.
    auto folder = root / ("s" + std::to_string(i)) / "2026" / "05" / "14";
    fs::create_directories(folder);
    files.push_back(folder / "rollout.jsonl");
    append(files.back(), "{}\n");
  }
  for (auto& file : files) EXPECT_TRUE(watch.waitFor(file)) << file;

  // The new folders are watched from then on.
  watch.batches.clear();
  // A later write and a new sibling in the deepest folder show those folders were added to the
  // watch and not just scanned once.
  append(files.front(), "{\"later\":1}\n");
  EXPECT_TRUE(watch.waitFor(files.front()));
  auto sibling = files.back().parent_path() / "second.jsonl";
  append(sibling, "{}\n");
  EXPECT_TRUE(watch.waitFor(sibling));
}

TEST_F(FileEventsTest, FollowsFoldersMovedInAndForgetsFoldersMovedOut) {
  auto outside = home.root / "outside";
  fs::create_directories(outside / "inner");
  append(outside / "inner" / "old.jsonl", "{}\n");
  Watched watch(root);

  // The moved-in tree already holds old.jsonl, which must be reported even though nothing writes
  // it after the move.
  fs::rename(outside, root / "moved");
  EXPECT_TRUE(watch.waitFor(root / "moved" / "inner" / "old.jsonl"));
  append(root / "moved" / "inner" / "new.jsonl", "{}\n");
  EXPECT_TRUE(watch.waitFor(root / "moved" / "inner" / "new.jsonl"));

  fs::rename(root / "moved", home.root / "away");
  // Moving the folder out is reported under its old path.
  EXPECT_TRUE(watch.waitFor(root / "moved"));
  watch.batches.clear();
  append(home.root / "away" / "inner" / "gone.jsonl", "{}\n");
  // The marker is written after the file in the moved-out tree. Once the marker is seen, any batch
  // that named the other file would already be here.
  append(root / "project" / "marker.jsonl", "{}\n");
  ASSERT_TRUE(watch.waitFor(root / "project" / "marker.jsonl"));
  for (auto& batch : watch.batches)
    for (auto& path : batch) EXPECT_EQ(path.find("gone"), std::string::npos) << path;
}

TEST_F(FileEventsTest, WatchesARootThatIsAFileAsThatFile) {
  auto file = home.root / "plain.jsonl";
  append(file, "{}\n");
  Watched watch(file);
  ASSERT_TRUE(watch.events);
  append(file, "{}\n");
  EXPECT_TRUE(watch.waitFor(file));
}

TEST_F(FileEventsTest, RefusesMissingRootsAndSymlinkLoops) {
  // Both calls give a null watch: one root is missing, and the other is a loop of two links.
  EXPECT_FALSE(FileEvents::watch(home.root / "missing", [](auto&) {}));
  fs::create_symlink(home.root / "loop-b", home.root / "loop-a");
  fs::create_symlink(home.root / "loop-a", home.root / "loop-b");
  EXPECT_FALSE(FileEvents::watch(home.root / "loop-a", [](auto&) {}));
}

TEST_F(FileEventsTest, NeverFollowsSymlinksBelowTheRoot) {
  fs::create_directories(home.root / "elsewhere");
  Watched watch(root);
  auto folder = root / "new";
  fs::create_directories(folder);
  fs::create_directory_symlink(root, folder / "up");                  // a loop back to the root
  fs::create_directory_symlink(home.root / "elsewhere", folder / "out"); // a folder outside
  append(folder / "after.jsonl", "{}\n");
  ASSERT_TRUE(watch.waitFor(folder / "after.jsonl"));
  // The count is read after after.jsonl is seen, so "new" has been taken in by then. Neither link
  // below it has added a watch.
  size_t watches = watch.events->watches();
  EXPECT_EQ(watches, 3u); // the root, "project" and "new"

  watch.batches.clear();
  append(home.root / "elsewhere" / "outside.jsonl", "{}\n");
  append(root / "project" / "marker.jsonl", "{}\n");
  ASSERT_TRUE(watch.waitFor(root / "project" / "marker.jsonl"));
  // The outside folder was reached only through a link, so the write there must stay unseen.
  EXPECT_FALSE(watch.seen(folder / "out" / "outside.jsonl"));
}

TEST_F(FileEventsTest, FollowsARootThatIsASymlinkToAFolder) {
  auto link = home.root / "linked";
  fs::create_directory_symlink(root, link);
  Watched watch(link);
  ASSERT_TRUE(watch.events);
  append(root / "project" / "c.jsonl", "{}\n");
  // The file is reached through the link, but it is named under the link's path.
  EXPECT_TRUE(watch.waitFor(link / "project" / "c.jsonl")); // named below the root as given
}

TEST_F(FileEventsTest, StopsDeliveringOnceDropped) {
  Watched watch(root);
  append(root / "project" / "d.jsonl", "{}\n");
  watch.events.reset(); // a batch may be pending: it must not arrive
  // Gives a batch that was already pending the chance to arrive, which it must not.
  runMainLoopUntil([] { return false; }, 0.3);
  EXPECT_TRUE(watch.batches.empty());
}
