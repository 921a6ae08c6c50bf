#pragma once
// A log file opened for reading byte ranges. Reads use pread from a given offset rather than a memory
// mapping: an agent may truncate or rewrite its log at any time, and touching a mapped page past the
// new end of a file kills the process (SIGBUS).
#include <cstdint>
#include <optional>
#include <string>

class LogFile {
public:
  explicit LogFile(const std::string& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool open() const { return fd >= 0; }
  // Up to `count` bytes from `offset`; fewer when the file ends sooner or a read fails.
  std::string read(std::uint64_t offset, std::uint64_t count) const;

private:
  int fd = -1;
};
