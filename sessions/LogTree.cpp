#include "sessions/LogTree.h"

#include <algorithm>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "sessions/Signals.h"

namespace {

struct Entry {
  std::string path;
  int level = 0;
};

struct Child {
  std::string name;
  bool folder = false;
  bool recent = false; // a log modified within the window
  struct stat attributes {};
};

// The entries of one folder in name order: folders (not links to them) marked, and the logs among the
// rest dated. Entries are looked at relative to the open folder, so no path is resolved from the top.
std::vector<Child> children(const std::string& source, const std::string& path, double now) {
  std::vector<Child> found;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return found;
  int fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    Child child{entry->d_name};
    if (child.name == "." || child.name == "..") continue;
    child.folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      child.folder = ::fstatat(fd, child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (Signals::isLog(source, path + "/" + child.name)) {
      struct stat& info = child.attributes;
      if (::fstatat(fd, child.name.c_str(), &info, 0) == 0) {
        double modified = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        child.recent = now - modified < LogTree::RECENT;
      }
    }
    if (child.folder || child.recent) found.push_back(std::move(child));
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return found;
}

} // namespace

std::vector<LogTree::Log>
LogTree::recent(const std::string& source, const std::string& root, int depth, Instant now,
                const std::function<void(const Log& log, std::size_t place)>& found) {
  std::vector<Log> logs;
  // A folder reached twice (a bind mount looping back) is entered only the first time.
  std::set<std::pair<dev_t, ino_t>> entered;
  auto enter = [&entered](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           entered.insert({info.st_dev, info.st_ino}).second;
  };
  if (!enter(root)) return logs;

  double nowSeconds = Clock::seconds(now);
  std::vector<Entry> stack{{root, 0}};
  while (!stack.empty()) {
    Entry folder = std::move(stack.back());
    stack.pop_back();
    auto list = children(source, folder.path, nowSeconds);
    // Pushed in reverse so the walk takes them in name order.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      std::string path = folder.path + "/" + it->name;
      int level = folder.level + 1;
      if (it->folder && (depth == 0 || level < depth) && enter(path)) stack.push_back({path, level});
    }
    for (const auto& child : list) {
      if (!child.recent) continue;
      logs.push_back({folder.path + "/" + child.name, static_cast<std::uint64_t>(child.attributes.st_size),
                      child.attributes});
      if (found) found(logs.back(), logs.size() - 1);
    }
  }
  return logs;
}
