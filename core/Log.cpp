#include "core/Log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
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

void logLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);

  std::time_t seconds = std::chrono::system_clock::to_time_t(Clock::now());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &utc);

  std::error_code error;
  std::filesystem::create_directories(DATA_DIR, error);
  // One write at the end of the file, so lines from two threads never overwrite each other.
  int fd = ::open((DATA_DIR / "app.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string record = std::string(time) + " " + line + "\n";
  ssize_t written = ::write(fd, record.data(), record.size());
  (void)written;
  ::close(fd);
}
