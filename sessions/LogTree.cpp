#include "sessions/LogTree.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "sessions/agents/AgentTable.h"

namespace {

struct Entry {
  std::string path;
  int level = 0;
  struct stat info {}; // as entering it read it
};

using Listing = LogTree::Folders::Listing;

// A log's attributes, none when they cannot be read.
using Dated = std::optional<struct stat>;

// Which logs of one folder are passed over, asked name by name in ascending order: the paths passed over
// that lie in the folder are found once, then each name is compared with them in step, without its
// folder's part.
class PassedIn {
public:
  PassedIn(const std::vector<std::string_view>* passed, const std::string& folder) {
    if (!passed) return;
    prefix = folder.size() + 1;
    // The paths that begin with folder + "/" lie below folder + "0" ("0" follows "/").
    std::string start = folder + "/", end = folder + "0";
    next = std::lower_bound(passed->begin(), passed->end(), std::string_view(start));
    last = std::lower_bound(next, passed->end(), std::string_view(end));
  }
  bool contains(std::string_view name) {
    while (next != last && next->substr(prefix) < name) ++next;
    return next != last && next->substr(prefix) == name;
  }

private:
  std::size_t prefix = 0;
  std::vector<std::string_view>::const_iterator next{}, last{};
};

// A folder's entries read from it. Entries are looked at relative to the open folder, so no path is
// resolved from the top; an entry that is neither a folder nor a log costs no more than its name's test.
// With `dates`, the logs (in the listing's order) are dated too while the folder is open, each that is
// not passed over.
Listing read(const Agent& agent, const std::string& path, std::vector<Dated>* dates,
             const std::vector<std::string_view>* passed) {
  Listing listing;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return listing;
  int fd = ::dirfd(dir);
  std::string entryPath = path + "/"; // each entry's name is put after it in turn
  const std::size_t folderEnd = entryPath.size();
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (folder) listing.folders.emplace_back(name);
    entryPath.resize(folderEnd);
    entryPath += name;
    if (agent.isLog(entryPath)) listing.logs.emplace_back(name);
  }
  std::sort(listing.folders.begin(), listing.folders.end());
  std::sort(listing.logs.begin(), listing.logs.end());
  if (dates) {
    PassedIn passedHere(passed, path);
    for (const auto& name : listing.logs) {
      struct stat info {};
      bool read = !passedHere.contains(name) && ::fstatat(fd, name.c_str(), &info, 0) == 0;
      dates->push_back(read ? Dated(info) : std::nullopt);
    }
  }
  ::closedir(dir);
  return listing;
}

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The real time now, whatever clock the tracker reads: folder times are compared with it.
double realSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return seconds(t);
}

} // namespace

std::vector<LogTree::Log>
LogTree::recent(const std::string& source, const std::string& root, int depth, Instant now,
                const std::function<void(const Log& log, std::size_t place)>& found,
                const std::vector<std::string_view>* passed, Folders* remembered) {
  std::vector<Log> logs;
  // A folder reached twice (a bind mount looping back) is entered only the first time.
  std::set<std::pair<dev_t, ino_t>> entered;
  auto enter = [&entered](const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           entered.insert({info.st_dev, info.st_ino}).second;
  };
  std::vector<Entry> stack(1, Entry{root, 0});
  if (!enter(root, stack.back().info)) return logs;

  double nowSeconds = Clock::seconds(now);
  const Agent& agent = AgentTable::of(source);
  std::uint64_t walk = remembered ? ++remembered->walks : 0;
  Listing fresh;
  std::vector<Dated> dates;
  while (!stack.empty()) {
    Entry folder = std::move(stack.back());
    stack.pop_back();
    // A folder read now dates its logs on the way; a remembered one dates them by their paths.
    const Listing* listing = &fresh;
    dates.clear();
    if (remembered) {
      Listing& known = remembered->listings[folder.path];
      const timespec& modified = folder.info.st_mtim;
      if (!known.settled || known.modified.tv_sec != modified.tv_sec ||
          known.modified.tv_nsec != modified.tv_nsec) {
        known = read(agent, folder.path, nullptr, nullptr);
        known.modified = modified;
        known.settled = realSeconds() - seconds(modified) > 2;
      }
      known.walk = walk;
      listing = &known;
    } else {
      fresh = read(agent, folder.path, &dates, passed);
    }
    // Pushed in reverse so the walk takes them in name order.
    int level = folder.level + 1;
    for (auto it = listing->folders.rbegin(); it != listing->folders.rend(); ++it) {
      Entry sub{folder.path + "/" + *it, level};
      if ((depth == 0 || level < depth) && enter(sub.path, sub.info)) stack.push_back(std::move(sub));
    }
    PassedIn passedHere(passed, folder.path);
    for (std::size_t i = 0; i < listing->logs.size(); ++i) {
      std::string path = folder.path + "/" + listing->logs[i];
      Dated info = remembered ? Dated() : dates[i];
      if (remembered && !passedHere.contains(listing->logs[i])) {
        if (struct stat attributes {}; ::stat(path.c_str(), &attributes) == 0) info = attributes;
      }
      if (!info || nowSeconds - seconds(info->st_mtim) >= RECENT) continue;
      logs.push_back({std::move(path), static_cast<std::uint64_t>(info->st_size), *info});
      if (found) found(logs.back(), logs.size() - 1);
    }
  }
  // Folders the walk did not reach are gone (or out of reach): forgotten.
  if (remembered)
    std::erase_if(remembered->listings, [walk](const auto& entry) { return entry.second.walk != walk; });
  return logs;
}
