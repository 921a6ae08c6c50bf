#pragma once
// The recent session logs below one agent's root folder, as the scans (every depth, on the main loop)
// and the rescan (depth-limited, off the main loop) enumerate them. It reads the file system only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "platform/Clock.h"

class LogTree {
public:
  struct Log {
    std::string path;
    std::uint64_t size = 0;
    struct stat attributes {}; // as the walk read them (through a symbolic link)
  };

  // Every log of `source` below `root` (by the agent's log file rule) modified less than 12 hours before
  // `now`, folder by folder, depth first, each folder's entries in name order. Folders at level `depth`
  // (1 for the root's direct children) are examined but not entered; `depth` 0 enters every folder.
  // Symbolic links to folders are never entered and a folder is entered once, so no tree is walked for
  // ever; entries that cannot be read are skipped.
  // Each log is also handed to `found`, when given, as soon as the walk has it, with its place in the list.
  // The logs among `passed` (paths in ascending order) are passed over without being dated: a rescan passes
  // over the logs the tick polls anyway.
  // With `remembered`, the folders a walk reads are kept for the next walk of the same root: a folder whose
  // modification time is the one it had when it was read (and had had for two seconds) holds the same
  // entries and is not read again. Its logs are still dated, since writing to a log leaves its folder's
  // time alone.
  class Folders;
  static std::vector<Log>
  recent(const std::string& source, const std::string& root, int depth, Instant now,
         const std::function<void(const Log& log, std::size_t place)>& found = nullptr,
         const std::vector<std::string_view>* passed = nullptr, Folders* remembered = nullptr);

  static constexpr double RECENT = 43200; // 12 hours

  // What walks of one root read of its folders; only used by one walk at a time.
  class Folders {
  public:
    // The entries of one folder: its subfolders (not links to folders) and its logs, by name, in name order.
    struct Listing {
      timespec modified{};
      bool settled = false;   // unchanged for two seconds when read: the same time means the same entries
      std::uint64_t walk = 0; // the last walk that reached the folder
      std::vector<std::string> folders, logs;
    };

  private:
    friend class LogTree;
    std::unordered_map<std::string, Listing> listings;
    std::uint64_t walks = 0;
  };
};
