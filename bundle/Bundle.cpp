/*
 * Finds the running program's bundle folder from the executable's path, tells whether a folder is
 * a bundle by its program file and one-line version file, and recognises trash locations. run
 * starts a child through GLib spawning with all standard streams on the null device and an
 * environment without the one-time start variables. relaunch builds on run: it starts a shell,
 * without waiting, that polls this process id until the process is gone and then execs the
 * bundle's program, and it asks the default GApplication to quit.
 */
#include "bundle/Bundle.h"

#include <fstream>

#include <gio/gio.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace Bundle {

// The executable sits at <bundle>/bin/quillo, so two parent steps reach the bundle:
// /home/u/Quillo/bin/quillo gives /home/u/Quillo.
std::optional<fs::path> folder() {
  auto exe = Paths::executable();
  if (!exe) return std::nullopt;
  return exe->parent_path().parent_path();
}

bool isBundle(const fs::path& folder) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable folder answer false instead of throwing.
  return fs::is_regular_file(folder / PROGRAM, error) && version(folder).has_value();
}

std::optional<std::string> version(const fs::path& folder) {
  std::ifstream in(folder / VERSION_FILE);
  std::string line;
  // Only the first line counts. Trailing carriage returns and spaces are trimmed next, so
  // "0.2.0\r" reads as "0.2.0", and a line of nothing but spaces is no version.
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

bool inTrash(const fs::path& place) {
  std::string path = place.lexically_normal().string();
  // The trailing slash means only places inside the data home's Trash match, not the Trash folder
  // itself or a sibling such as "TrashOld".
  std::string home = (Paths::dataHome() / "Trash").lexically_normal().string() + "/";
  return path.starts_with(home) || path.find("/.Trash/") != std::string::npos ||
         path.find("/.Trash-") != std::string::npos;
}

void run(const std::string& path, const std::vector<std::string>& arguments, bool wait) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  // The char pointers point into argv's strings, which stay alive through the spawn call. The
  // final nullptr ends the list as spawning requires.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // One-time requests of this start are not handed on to what it starts.
  gchar** env = g_get_environ();
  for (const char* name : {"QUILLO_OPEN", "QUILLO_MOVE_TO"}) env = g_environ_unsetenv(env, name);
  auto flags =
      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (wait) {
    // No GError is passed, so a failure to start is silently ignored, and the exit status is never
    // read.
    g_spawn_sync(nullptr, raw.data(), env, flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else {
    // Without a child watch GLib starts it through an intermediate process, so it outlives this one.
    g_spawn_async(nullptr, raw.data(), env, flags, nullptr, nullptr, nullptr, nullptr);
  }
  g_strfreev(env);
}

std::string relaunchScript(long pid) {
  // For pid 4321 the script polls "kill -0 4321" every 0.2 s until that process is gone, then
  // replaces itself with "$0/bin/quillo".
  return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$0/" +
         PROGRAM.string() + "\"";
}

void relaunch(const fs::path& app) {
  // With "sh -c script arg", sh sets $0 to arg, which is how the script receives the bundle
  // folder.
  run("/bin/sh", {"-c", relaunchScript(static_cast<long>(::getpid())), app.string()}, false);
  // The shell only proceeds once this process has ended, so quitting here is what lets the new
  // program start.
  if (GApplication* application = g_application_get_default()) g_application_quit(application);
}

} // namespace Bundle
