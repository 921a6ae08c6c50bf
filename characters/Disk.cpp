/*
 * Wraps GLib's whole-file calls: `read` copies a file's bytes into a string, `load` turns a failed
 * read into a ReadError, `standard` normalizes a path without touching the disk, and
 * `writeAtomically` replaces a file in one step.
 */
#include "characters/Disk.h"

#include <glib.h>

namespace Disk {

std::optional<std::string> read(const std::filesystem::path& file, std::string* error) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* failure = nullptr;
  if (!g_file_get_contents(file.c_str(), &contents, &length, &failure)) {
    // The message is copied into the caller's string before the GError is freed.
    if (error) *error = failure->message;
    g_error_free(failure);
    return std::nullopt;
  }
  // Built with the length, so bytes after an embedded NUL are kept.
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

std::string load(const std::filesystem::path& file) {
  std::string error;
  auto bytes = read(file, &error);
  if (!bytes) throw ReadError(error);
  return *bytes;
}

std::string standard(const std::filesystem::path& path) {
  std::string text = std::filesystem::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  return g_file_set_contents(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

} // namespace Disk
