/*
 * Reads byte ranges of a log through one read-only, non-blocking descriptor held for the object's
 * lifetime. Each read issues pread from the given offset, retrying after interruptions, until the
 * range is filled or the file ends. The buffered read asks ReadBuffer for room and returns a span
 * over only the bytes actually read. ReadBuffer only grows, copying the kept prefix across, until
 * `trim` drops a buffer above 1 MiB so the next `room` call allocates afresh.
 */
#include "sessions/LogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

char* ReadBuffer::room(std::size_t size, std::size_t keep) {
  if (size > capacity) {
    // make_unique_for_overwrite: new bytes are not cleared.
    auto larger = std::make_unique_for_overwrite<char[]>(size);
    // When `keep` exceeds the old capacity, only the bytes that existed are copied.
    if (keep > 0) std::memcpy(larger.get(), bytes.get(), std::min(keep, capacity));
    bytes = std::move(larger);
    capacity = size;
  }
  return bytes.get();
}

void ReadBuffer::trim() {
  if (capacity <= KEPT) return;
  bytes.reset();
  capacity = 0;
}

LogFile::LogFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}

LogFile::~LogFile() {
  if (fd >= 0) ::close(fd);
}

bool LogFile::status(struct stat& attributes) const { return fd >= 0 && ::fstat(fd, &attributes) == 0; }

std::size_t LogFile::read(std::uint64_t offset, std::size_t count, char* at) const {
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, at + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended; any other error stops the loop and returns the bytes read so far.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::span<char> LogFile::read(std::uint64_t offset, std::size_t count, ReadBuffer& buffer,
                              std::size_t spare) const {
  if (fd < 0 || count == 0) return {};
  // No bytes are kept here, so the previous read's contents may be lost.
  char* at = buffer.room(count + spare);
  return {at, read(offset, count, at)};
}
