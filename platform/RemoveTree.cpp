#include "platform/RemoveTree.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The deepest levels whose folders stay open; a level above them is opened again through ".." when the
// walk comes back up to it, and read again from its start (what was removed is gone by then).
constexpr std::size_t OPEN_LEVELS = 32;

using Identity = std::pair<dev_t, ino_t>;

// One folder on the way down.
struct Level {
  DIR* dir = nullptr; // null while closed
  std::string name;   // its name in the level above
  Identity identity;
};

class Walk {
public:
  Walk(int parent, dev_t device) : parent(parent), device(device) {}
  ~Walk() {
    for (auto& level : levels)
      if (level.dir) ::closedir(level.dir);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Empties the folder `name` of the parent and removes it; true when it is gone.
  bool remove(const std::string& name) {
    if (!enter(parent, name)) return false;
    while (!levels.empty()) {
      std::size_t at = levels.size() - 1;
      errno = 0;
      dirent* entry = ::readdir(levels[at].dir);
      if (entry) {
        removeEntry(at, entry);
        continue;
      }
      if (errno != 0) return false;
      if (!leave()) return false;
    }
    return gone;
  }

private:
  // A file or link goes at once; a folder is entered, unless it could not be removed before.
  void removeEntry(std::size_t at, const dirent* entry) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    int folder = ::dirfd(levels[at].dir);
    if (entry->d_type != DT_DIR) {
      if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return;
      if (errno != EISDIR) return;
    }
    enter(folder, name);
  }

  bool enter(int folder, const std::string& name) {
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    Identity identity{};
    if (::fstat(fd, &info) == 0) identity = {info.st_dev, info.st_ino};
    // Another file system mounted inside, or a folder that resisted once already: left where it is.
    if (identity.first != device || kept.contains(identity)) {
      ::close(fd);
      return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    levels.push_back({dir, name, identity});
    if (levels.size() > OPEN_LEVELS) {
      Level& above = levels[levels.size() - 1 - OPEN_LEVELS];
      ::closedir(above.dir);
      above.dir = nullptr;
    }
    return true;
  }

  // The deepest folder has been read through: it is removed from the level above, which is opened again
  // when it was closed. False when the walk cannot go on.
  bool leave() {
    Level done = std::move(levels.back());
    levels.pop_back();
    int up = parent;
    if (!levels.empty()) {
      Level& above = levels.back();
      if (!above.dir && !reopen(done, above)) {
        ::closedir(done.dir);
        return false;
      }
      up = ::dirfd(above.dir);
    }
    ::closedir(done.dir);
    bool removed = ::unlinkat(up, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    if (!removed) kept.insert(done.identity);
    if (levels.empty()) gone = removed;
    return true;
  }

  // Opens `above` again through the ".." of the folder below it, when that is still the same folder.
  static bool reopen(const Level& below, Level& above) {
    int fd = ::openat(::dirfd(below.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || Identity{info.st_dev, info.st_ino} != above.identity) {
      ::close(fd);
      return false; // moved away meanwhile: nothing more is removed
    }
    above.dir = ::fdopendir(fd);
    if (!above.dir) ::close(fd);
    return above.dir != nullptr;
  }

  int parent;
  dev_t device;
  std::vector<Level> levels;
  std::set<Identity> kept; // folders that could not be removed, never entered again
  bool gone = false;
};

} // namespace

bool removeTree(const std::filesystem::path& path) {
  std::filesystem::path full = path;
  if (!full.has_filename()) full = full.parent_path(); // a trailing separator
  std::string name = full.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::filesystem::path above = full.parent_path();
  int parent = ::open(above.empty() ? "." : above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return errno == ENOENT;
  struct stat info {};
  bool removed = false;
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    removed = errno == ENOENT;
  } else if (!S_ISDIR(info.st_mode)) {
    removed = ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
  } else {
    removed = Walk(parent, info.st_dev).remove(name);
  }
  ::close(parent);
  return removed;
}
