#pragma once
// A folder nested deeper than a path can name and than a desktop process may hold open, as a hostile
// archive unpacks it. A desktop session lets a program hold 1,024 files open; test machines often allow
// far more, so `OpenFilesLimit` holds the test to the desktop's limit, and a removal that keeps a
// descriptor per level fails in the test as it fails on a desktop.
#include <cstddef>
#include <string>

#include <sys/resource.h>

// The entry name of a folder `levels` deep: "a/a/…/a/" (two bytes a level, far past PATH_MAX).
inline std::string deepFolderName(std::size_t levels = 2500) {
  std::string name;
  for (std::size_t i = 0; i < levels; ++i) name += "a/";
  return name;
}

// Lowers this process's limit of open files to `most` while it lives.
class OpenFilesLimit {
public:
  explicit OpenFilesLimit(rlim_t most = 1024) {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lower = saved;
    if (lower.rlim_cur > most) lower.rlim_cur = most;
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

private:
  rlimit saved{};
};
