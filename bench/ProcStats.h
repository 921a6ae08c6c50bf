#pragma once
// Figures of a running process read from /proc: its CPU time, its memory and its child processes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "platform/FileText.h"
#include "platform/Split.h"

namespace ProcStats {

// The fields of /proc/PID/stat after the command name: field 0 is the state, 1 the parent, 11 utime,
// 12 stime. Empty when the process is gone.
inline std::vector<std::string> statFields(pid_t pid) {
  std::string text = readFileText("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return {};
  std::vector<std::string> fields;
  for (auto field : split(std::string_view(text).substr(close + 2), ' ')) fields.emplace_back(field);
  return fields;
}

// User plus system CPU seconds of a process; -1 when it is gone.
inline double cpuSeconds(pid_t pid) {
  auto fields = statFields(pid);
  if (fields.size() < 13) return -1;
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of a process's threads as the scheduler counts them, to the nanosecond (the first field of
// each /proc/PID/task/TID/schedstat); threads that have ended are not counted. -1 when it is gone.
inline double cpuSecondsFine(pid_t pid) {
  std::error_code error;
  double total = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long nanos = 0;
    if (in >> nanos) total += static_cast<double>(nanos) / 1e9, any = true;
  }
  return any ? total : -1;
}

// A "Key: n kB" line of a /proc file (status, smaps_rollup) in kilobytes; -1 when missing.
inline long kilobytes(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}
inline long statusKb(pid_t pid, const std::string& key) { return kilobytes(pid, "status", key); }
// The proportional set size: resident memory with shared pages divided among their users.
inline long pssKb(pid_t pid) { return kilobytes(pid, "smaps_rollup", "Pss"); }

inline std::string name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string text;
  std::getline(in, text);
  return text;
}

// Every process below `pid` (children, their children, ...), found by their parent ids.
inline std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> table; // pid, parent
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = statFields(std::stoi(id));
    if (fields.size() > 1) table.emplace_back(std::stoi(id), std::stoi(fields[1]));
  }
  std::vector<pid_t> found{pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (auto& [child, parent] : table)
      if (parent == found[i]) found.push_back(child);
  found.erase(found.begin());
  return found;
}

} // namespace ProcStats
