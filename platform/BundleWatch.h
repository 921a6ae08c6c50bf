#pragma once
// Watches one folder (the running program's bundle) for being renamed, moved or deleted, itself or with a
// folder that holds it, and reports its place afterwards, once, on the main loop.
//
// inotify reports the folder's own rename (IN_MOVE_SELF) at once, but its deletion (IN_DELETE_SELF) only
// when nothing holds the folder any more, and a running program holds its own folder; so taking away the
// program's "bin" folder (the first thing a recursive delete removes from the bundle) counts as deleting
// the bundle too. Renaming a folder above it tells the folder's own watch nothing, so each folder above
// it (up to the root) is watched for its own rename. The new place is read from an O_PATH descriptor of
// the folder, which follows it wherever it is renamed to.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class BundleWatch {
public:
  // The folder's place after the event; none when it no longer has one (deleted).
  using Handler = std::function<void(const std::optional<std::filesystem::path>& place)>;

  // None when the folder cannot be watched (missing, no inotify instance left).
  static std::unique_ptr<BundleWatch> watch(const std::filesystem::path& folder, Handler handler);
  ~BundleWatch();
  BundleWatch(const BundleWatch&) = delete;
  BundleWatch& operator=(const BundleWatch&) = delete;

  // Where the folder is now, as its descriptor sees it; none once it is deleted.
  std::optional<std::filesystem::path> place() const;

private:
  BundleWatch(int events, int folder, Handler handler);
  static int ready(int fd, unsigned condition, void* data);
  int events;      // the inotify instance
  int folder;      // O_PATH descriptor of the folder
  unsigned source; // the main-loop source reading `events`
  Handler handler;
};
