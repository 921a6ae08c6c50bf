#pragma once
// The recent session logs below one agent's root folder, as the scans (every depth, on the main loop)
// and the rescan (depth-limited, off the main loop) enumerate them. It reads the file system only.
#include <cstdint>
#include <functional>
#include <string>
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
  static std::vector<Log>
  recent(const std::string& source, const std::string& root, int depth, Instant now,
         const std::function<void(const Log& log, std::size_t place)>& found = nullptr);

  static constexpr double RECENT = 43200; // 12 hours
};
