#pragma once
// Writing the benchmarks' log trees: a file with its modification date set back, so the tracker sees
// it as grown lately or long ago.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

inline void writeAged(const std::filesystem::path& path, const std::string& text, double hoursOld) {
  namespace fs = std::filesystem;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  auto when = fs::file_time_type::clock::now() -
              std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(hoursOld * 3600));
  fs::last_write_time(path, when);
}
