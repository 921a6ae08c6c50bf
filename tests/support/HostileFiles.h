#pragma once
// Ways a file that others write can be something other than a small regular file: each must read as
// missing, at once, without filling the memory.
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/stat.h>

struct HostileFile {
  const char *what;
  std::function<void(const std::filesystem::path &)> make; // puts one at the path (its folder exists)
};

inline const std::vector<HostileFile> &hostileFiles() {
  static const std::vector<HostileFile> kinds{
      {"a named pipe", [](auto &file) { ::mkfifo(file.c_str(), 0600); }},
      {"a link to a device", [](auto &file) { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a huge sparse file",
       [](auto &file) {
         std::ofstream{file}.close();
         std::filesystem::resize_file(file, 3ull << 30);
       }},
      {"a folder", [](auto &file) { std::filesystem::create_directories(file / "inside"); }},
  };
  return kinds;
}
