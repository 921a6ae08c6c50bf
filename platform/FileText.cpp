#include "platform/FileText.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool fits(const struct stat &info, std::size_t maxBytes) {
  return S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<std::size_t>(info.st_size) <= maxBytes;
}

// The regular file at `path`, open for reading, with what it says of itself; -1 when it is something else,
// larger than `maxBytes`, or cannot be opened.
Descriptor openRegular(const std::filesystem::path &path, std::size_t maxBytes, struct stat &info) {
  // Looked at before opening, so that no device is ever opened (opening some has effects of its own).
  if (::stat(path.c_str(), &info) != 0 || !fits(info, maxBytes)) return {-1};
  // Non-blocking: should a pipe take the file's place meanwhile, the open returns at once, and the
  // check on the opened descriptor refuses it.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !fits(info, maxBytes)) return {-1};
  return {std::exchange(file.fd, -1)};
}

// No file this process could hold comes near this size, and one more than it still counts.
constexpr auto ANY_SIZE = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

} // namespace

std::optional<std::string> readFileText(const std::filesystem::path &path, std::size_t maxBytes) {
  struct stat info {};
  Descriptor file = openRegular(path, maxBytes, info);
  if (file.fd < 0) return std::nullopt;

  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    // One byte more than the cap fits, so a file that grew past it since the check is noticed.
    if (done == bytes.size())
      bytes.resize(std::min(maxBytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
    ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (done > maxBytes) return std::nullopt;
  }
  bytes.resize(done);
  return bytes;
}

std::optional<std::string> readFileText(const std::filesystem::path &path) {
  return readFileText(path, ANY_SIZE);
}

std::optional<FileTail> readFileTail(const std::filesystem::path &path, std::size_t maxBytes) {
  struct stat info {};
  Descriptor file = openRegular(path, ANY_SIZE, info);
  if (file.fd < 0) return std::nullopt;
  auto size = static_cast<std::size_t>(info.st_size);
  std::size_t start = size > maxBytes ? size - maxBytes : 0;
  FileTail tail{std::string(size - start, '\0'), start == 0};
  std::size_t done = 0;
  while (done < tail.bytes.size()) {
    ssize_t got = ::pread(file.fd, tail.bytes.data() + done, tail.bytes.size() - done,
                          static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break; // cut short meanwhile
    done += static_cast<std::size_t>(got);
  }
  tail.bytes.resize(done);
  return tail;
}
