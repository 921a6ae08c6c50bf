#include "core/Log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <glib.h>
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

std::string outsideText(std::string_view text) {
  std::string fit;
  const char* at = text.data();
  const char* end = at + text.size();
  for (std::size_t characters = 0; at < end; ++characters) {
    if (characters == OUTSIDE_TEXT_MOST) return fit + "\u2026";
    // GLib takes a nul byte for the end of the text.
    gunichar c = *at == '\0' ? 0 : g_utf8_get_char_validated(at, end - at);
    if (c == gunichar(-1) || c == gunichar(-2)) {
      fit += "\uFFFD"; // the replacement character
      ++at;
      continue;
    }
    const char* next = g_utf8_next_char(at);
    switch (c) {
    case '\n':
      fit += "\\n";
      break;
    case '\r':
      fit += "\\r";
      break;
    case '\t':
      fit += "\\t";
      break;
    default:
      // C0 and C1 controls, delete, and the line and paragraph separators.
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        fit += escaped;
      } else {
        fit.append(at, next);
      }
    }
    at = next;
  }
  return fit;
}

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
