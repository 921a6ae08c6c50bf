/*
 * Answers where things live by reading the environment first, falling back to GLib's answers when
 * a variable is unset or unusable.
 */
#include "platform/Paths.h"

#include <cstdlib>

#include <glib.h>

namespace Paths {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home() {
  // g_get_home_dir caches its first answer; tests change HOME during a run, so read it each time.
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  return g_get_home_dir();
}

std::filesystem::path quilloDir() { return home() / ".quillo"; }

std::filesystem::path dataHome() {
  // An empty or relative XDG_DATA_HOME is ignored, giving home/.local/share instead.
  if (auto d = env("XDG_DATA_HOME"); d && !d->empty() && std::filesystem::path(*d).is_absolute()) return *d;
  return home() / ".local" / "share";
}

std::filesystem::path temporary() { return g_get_tmp_dir(); }

std::optional<std::filesystem::path> executable() {
  std::error_code error;
  // A failure to read the link gives no path instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::string uuid() {
  gchar* raw = g_uuid_string_random();
  std::string text(raw);
  g_free(raw);
  // Each ASCII letter is upper-cased; digits and hyphens pass unchanged.
  for (auto& c : text) c = static_cast<char>(g_ascii_toupper(c));
  return text;
}

} // namespace Paths
