#include "sessions/LogFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

LogFile::LogFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}

LogFile::~LogFile() {
  if (fd >= 0) ::close(fd);
}

std::string LogFile::read(std::uint64_t offset, std::uint64_t count) const {
  std::string bytes;
  if (fd < 0 || count == 0) return bytes;
  bytes.resize(count);
  std::uint64_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  bytes.resize(done);
  return bytes;
}
