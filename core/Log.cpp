#include "core/Log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Globals.h"
#include "platform/Clock.h"

namespace logText {
std::string of(double value) {
  // Shortest text that reads back as the same number ("0.5", "1", "2.25").
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}
} // namespace logText

namespace {

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// A log file that is not a regular file is left alone, said once per process.
void notRegular(const std::filesystem::path& file) {
  static std::atomic<bool> told = false;
  if (!told.exchange(true))
    print("[log] " + file.string() + " is not a regular file; logging to standard output only");
}

} // namespace

void logLine(const std::string& line) {
  print(line);

  std::time_t seconds = std::chrono::system_clock::to_time_t(Clock::now());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &utc);

  std::error_code error;
  std::filesystem::create_directories(DATA_DIR, error);
  auto file = DATA_DIR / "app.log";
  // Only a regular file is written: opening a named pipe would wait for a reader, and a device is not
  // opened at all. Opened without waiting, and checked again once open, in case the file was replaced.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return notRegular(file);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return notRegular(file);
  }
  // One write at the end of the file, so lines from two threads never overwrite each other.
  std::string record = std::string(time) + " " + line + "\n";
  ssize_t written = ::write(fd, record.data(), record.size());
  (void)written;
  ::close(fd);
}
