#pragma once
// File events below one folder: a recursive inotify watch whose events are gathered for a short latency
// and handed to the main loop as one list of changed paths.
//
// Every folder below the root is watched, also folders made later (a new folder is listed right after
// its watch is set, so files made in it before that moment are reported too). Symbolic links below the
// root are never followed. inotify knows nothing of paths, only of watched folders, so a folder moved out
// of the tree stops being watched and one moved in is added and listed like a new one.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileEvents {
public:
  // Called on the main loop with the paths that changed (written, created, moved in or out, deleted),
  // each once per batch, in the order they were first seen.
  using Handler = std::function<void(const std::vector<std::string>& paths)>;
  // Receives a line worth logging; each kind of problem is reported once per process.
  using Report = std::function<void(const std::string& line)>;

  // Watches `root` and everything below it; a root that is a file is watched as that one file. None when
  // the root cannot be watched at all (missing, a symlink loop, no inotify instance left).
  static std::unique_ptr<FileEvents> watch(const std::filesystem::path& root, Handler handler,
                                           Report report = {}, double latency = 0.1);
  ~FileEvents();
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // The number of inotify watches held now (the folders watched).
  size_t watches() const;

  struct Impl;

private:
  explicit FileEvents(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl;
};
