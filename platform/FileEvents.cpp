#include "platform/FileEvents.h"

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a folder's watch listens for. Symlinks are not followed below the root, and a folder that turns
// out to be something else is refused by IN_ONLYDIR.
constexpr uint32_t FOLDER_EVENTS = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
constexpr uint32_t FILE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// Each kind of problem is worth one log line per process, not one per folder or per root.
bool reportedWatchLimit = false;
bool reportedInstanceLimit = false;

// A folder itself, not a symlink to one.
bool isFolder(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

struct FileEvents::Impl {
  int fd = -1;
  guint reader = 0; // the inotify descriptor's main-loop source
  guint flusher = 0; // the pending delivery of gathered paths, 0 when none is due
  std::string root;
  double latency = 0.1;
  Handler handler;
  Report report;
  std::unordered_map<int, std::string> watched; // watch descriptor → the folder's path below the root
  std::vector<std::string> pending;
  std::unordered_set<std::string> pendingSet;

  ~Impl() {
    if (reader) g_source_remove(reader);
    if (flusher) g_source_remove(flusher);
    if (fd >= 0) ::close(fd);
  }

  void note(const std::string& path) {
    if (pendingSet.insert(path).second) pending.push_back(path);
    if (!flusher) {
      auto ms = static_cast<guint>(latency * 1000.0 + 0.5);
      flusher = g_timeout_add(ms, &Impl::flush, this);
    }
  }

  // Adds a watch to the folder `path`; false when the folder is already watched under another path
  // (a bind mount looping back) or cannot be watched. `fresh` tells whether the watch is new.
  bool add(const std::string& path, uint32_t flags, bool& fresh) {
    int wd = inotify_add_watch(fd, path.c_str(), flags);
    if (wd < 0) {
      if (errno == ENOSPC && !reportedWatchLimit) {
        reportedWatchLimit = true;
        if (report)
          report("[watch] out of inotify watches (fs.inotify.max_user_watches) at " + path +
                 ": folders beyond it are not watched");
      }
      return false;
    }
    auto [entry, inserted] = watched.try_emplace(wd, path);
    fresh = inserted;
    return inserted || entry->second == path;
  }

  // Watches `folder` and every folder below it. With `announce`, every entry of a folder whose watch is
  // new is reported: it may have been made before the watch was set, so no event will tell of it.
  // Folders watched already are entered again only when `revisit` is set (after lost events).
  void addTree(const std::string& folder, bool announce, bool revisit = false) {
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
      std::string path = std::move(stack.back());
      stack.pop_back();
      // The root may be a symlink to its folder; below it links are never followed.
      uint32_t flags = FOLDER_EVENTS | IN_ONLYDIR | (path == root ? 0 : IN_DONT_FOLLOW);
      bool fresh = false;
      if (!add(path, flags, fresh) || (!fresh && !revisit)) continue;
      DIR* dir = ::opendir(path.c_str());
      if (!dir) continue; // gone again, or unreadable: it is watched, its content stays unknown
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = path + "/" + name;
        if (announce && fresh) note(child);
        bool folder = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isFolder(child));
        if (folder) stack.push_back(child);
      }
      ::closedir(dir);
    }
  }

  // Stops watching `folder` and everything below it (it was moved away; its watches would report
  // events under a path that no longer names it).
  void dropTree(const std::string& folder) {
    std::string prefix = folder + "/";
    for (auto it = watched.begin(); it != watched.end();) {
      if (it->second == folder || it->second.starts_with(prefix)) {
        inotify_rm_watch(fd, it->first);
        it = watched.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost: pick up folders made in the meantime, with what they hold.
      addTree(root, true, true);
      return;
    }
    auto it = watched.find(event.wd);
    if (it == watched.end()) return;
    if (event.mask & IN_IGNORED) {
      watched.erase(it);
      return;
    }
    std::string base = it->second;
    if (event.len == 0 || event.name[0] == '\0') {
      note(base); // the watched folder or file itself changed, moved or went away
      return;
    }
    std::string path = base + "/" + event.name;
    note(path);
    if (!(event.mask & IN_ISDIR)) return;
    if (event.mask & IN_MOVED_FROM) dropTree(path);
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) addTree(path, true);
  }

  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t length = ::read(self->fd, buffer, sizeof buffer);
      if (length <= 0) break; // EAGAIN: drained
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        self->handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean flush(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->flusher = 0;
    std::vector<std::string> paths;
    paths.swap(self->pending);
    self->pendingSet.clear();
    // The handler may drop this watch; nothing of `self` is touched after it returns.
    Handler handler = self->handler;
    if (handler && !paths.empty()) handler(paths);
    return G_SOURCE_REMOVE;
  }
};

std::unique_ptr<FileEvents> FileEvents::watch(const std::filesystem::path& root, Handler handler, Report report,
                                              double latency) {
  auto impl = std::make_unique<Impl>();
  impl->root = root.string();
  while (impl->root.size() > 1 && impl->root.back() == '/') impl->root.pop_back();
  impl->handler = std::move(handler);
  impl->report = std::move(report);
  impl->latency = latency;

  impl->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0) {
    if ((errno == EMFILE || errno == ENFILE) && !reportedInstanceLimit) {
      reportedInstanceLimit = true;
      if (impl->report)
        impl->report("[watch] out of inotify instances (fs.inotify.max_user_instances): cannot watch " +
                     impl->root);
    }
    return nullptr;
  }

  // The root itself may be a symlink (followed); a root that is a file is watched as that file.
  struct stat info{};
  if (::stat(impl->root.c_str(), &info) != 0) return nullptr;
  if (S_ISDIR(info.st_mode)) {
    impl->addTree(impl->root, false);
    if (impl->watched.empty()) return nullptr;
  } else {
    int wd = inotify_add_watch(impl->fd, impl->root.c_str(), FILE_EVENTS);
    if (wd < 0) return nullptr;
    impl->watched.emplace(wd, impl->root);
  }
  impl->reader = g_unix_fd_add(impl->fd, G_IO_IN, &Impl::readable, impl.get());
  return std::unique_ptr<FileEvents>(new FileEvents(std::move(impl)));
}

FileEvents::FileEvents(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

FileEvents::~FileEvents() = default;

size_t FileEvents::watches() const { return impl->watched.size(); }
