#pragma once
// A log file opened for reading byte ranges. Reads use pread from a given offset rather than a memory
// mapping: an agent may truncate or rewrite its log at any time, and touching a mapped page past the
// new end of a file kills the process (SIGBUS).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

// Bytes reused from one read to the next and never cleared: a first read of thousands of logs would
// otherwise spend most of its time zero-filling and faulting in a fresh buffer for every log.
class ReadBuffer {
public:
  // Room for at least `size` bytes, keeping the first `keep` bytes already there; the rest is undefined.
  char* room(std::size_t size, std::size_t keep = 0);
  // Gives back an unusually large buffer (a log that grew by megabytes at once), keeping a usual one.
  void trim();

private:
  static constexpr std::size_t KEPT = 1u << 20; // 1 MiB
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
};

class LogFile {
public:
  explicit LogFile(const std::string& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool open() const { return fd >= 0; }
  // The open file's attributes; false when it is not open or they cannot be read.
  bool status(struct stat& attributes) const;
  // Up to `count` bytes from `offset` into `at`; fewer when the file ends sooner or a read fails.
  std::size_t read(std::uint64_t offset, std::size_t count, char* at) const;
  // The same into `buffer`, whose bytes are valid (and writable) until its next use, with room for
  // `spare` more bytes past them.
  std::span<char> read(std::uint64_t offset, std::size_t count, ReadBuffer& buffer,
                       std::size_t spare = 0) const;

private:
  int fd = -1;
};
