#include "platform/BundleWatch.h"

#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MASK = IN_MOVE_SELF | IN_DELETE_SELF | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// The folders above it: renaming any of them moves the folder too, and inotify tells the folder nothing.
constexpr uint32_t ABOVE_MASK = IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

} // namespace

std::unique_ptr<BundleWatch> BundleWatch::watch(const fs::path& folder, Handler handler) {
  int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (events < 0) return nullptr;
  int descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 || inotify_add_watch(events, folder.c_str(), MASK) < 0) {
    if (descriptor >= 0) ::close(descriptor);
    ::close(events);
    return nullptr;
  }
  // Up to the root, which never moves; a folder above that cannot be watched is only not followed.
  std::error_code ignored;
  fs::path place = fs::absolute(folder, ignored).lexically_normal();
  if (!place.has_filename()) place = place.parent_path(); // a trailing separator
  for (fs::path above = place.parent_path(); above.has_relative_path(); above = above.parent_path())
    inotify_add_watch(events, above.c_str(), ABOVE_MASK);
  return std::unique_ptr<BundleWatch>(new BundleWatch(events, descriptor, std::move(handler)));
}

BundleWatch::BundleWatch(int events, int folder, Handler handler)
    : events(events), folder(folder), source(0), handler(std::move(handler)) {
  source = g_unix_fd_add(events, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&BundleWatch::ready), this);
}

BundleWatch::~BundleWatch() {
  if (source) g_source_remove(source);
  ::close(events);
  ::close(folder);
}

std::optional<fs::path> BundleWatch::place() const {
  struct stat info {};
  if (::fstat(folder, &info) != 0 || info.st_nlink == 0) return std::nullopt;
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(folder);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  std::string path(target, static_cast<size_t>(length));
  if (path.ends_with(" (deleted)") || path.front() != '/') return std::nullopt;
  return fs::path(path);
}

int BundleWatch::ready(int, unsigned, void* data) {
  auto* self = static_cast<BundleWatch*>(data);
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool happened = false;
  for (;;) {
    ssize_t length = ::read(self->events, buffer, sizeof buffer);
    if (length <= 0) break;
    for (char* at = buffer; at < buffer + length;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) happened = true;
      // The program's own folder taken away: the start of a recursive delete of the bundle.
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && event->len && std::strcmp(event->name, "bin") == 0)
        happened = true;
    }
  }
  if (!happened) return G_SOURCE_CONTINUE;
  self->source = 0;
  // The handler may drop this watch: nothing of it is used after the call.
  Handler handler = self->handler;
  handler(self->place());
  return G_SOURCE_REMOVE;
}
