#include "shell/Move.h"

#include <gio/gio.h>
#include <sys/statvfs.h>

#include "bundle/Bundle.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/Paths.h"
#include "platform/RemoveTree.h"
#include "shell/Texts.h"

namespace fs = std::filesystem;

namespace {

// The volume's read-only flag; none when it cannot be read.
std::optional<bool> readOnly(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return (info.f_flag & ST_RDONLY) != 0;
}

bool inside(const std::string& path, const fs::path& folder) {
  std::string prefix = folder.lexically_normal().string();
  if (prefix.empty() || prefix == "/") return false;
  if (!prefix.ends_with("/")) prefix += "/";
  return path.starts_with(prefix);
}

// The user's Downloads and Desktop folders: by name below home, and wherever the XDG user folders put them.
std::vector<fs::path> dropFolders() {
  fs::path home = Paths::home();
  std::vector<fs::path> folders{home / "Downloads", home / "Desktop"};
  for (auto kind : {G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DESKTOP}) {
    const char* dir = g_get_user_special_dir(kind);
    // A user folder that is home itself would put every folder of the home in it.
    if (dir && fs::path(dir).lexically_normal() != home.lexically_normal()) folders.emplace_back(dir);
  }
  return folders;
}

} // namespace

fs::path Move::applications() { return Paths::home() / "Applications"; }

bool Move::needed(const fs::path& url) {
  std::string path = url.lexically_normal().string();
  // System installs belong to the package manager.
  if (path.starts_with("/opt/") || path.starts_with("/usr/")) return false;
  if (inside(path, applications())) return false;
  if (readOnly(url).value_or(false)) return true;
  for (auto& folder : dropFolders())
    if (inside(path, folder)) return true;
  return false;
}

void Move::offerIfNeeded() {
  auto folder = Bundle::folder();
  if (folder && Bundle::isBundle(*folder)) offer(original(*folder));
}

void Move::offer(const fs::path& url) {
  if (!needed(url)) return;
  Json declined = loadState().value("moveDeclined", Json());
  if (declined.is_boolean() && declined.get<bool>()) return;
  auto to = Paths::env("QUILLO_MOVE_TO");
  fs::path destination = to ? fs::path(*to) : applications();
  StringTable t = strings();
  if (!to) {
    Alert::Answer answer = ask({.message = text(t, "move.title", ""),
                                .informative = text(t, "move.body", ""),
                                .buttons = {text(t, "move.move", ""), text(t, "move.notNow", "")},
                                .suppression = text(t, "move.dontAsk", "")});
    if (answer.suppressed) saveState({{"moveDeclined", true}});
    if (answer.button != 0u) return;
  }
  try {
    move(url, destination);
  } catch (const std::exception& error) {
    log("[move] failed:", error.what());
    ask({.message = text(t, "move.failed", ""), .informative = error.what()});
    reveal(url);
  }
}

void Move::trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool done = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (done) return;
  std::string reason = error ? error->message : "couldn't move " + path.string() + " to the Trash";
  g_clear_error(&error);
  throw std::runtime_error(reason);
}

void Move::move(const fs::path& src, const fs::path& folder) {
  fs::path dest = folder / "Quillo";
  std::error_code ignored;
  fs::path from = fs::weakly_canonical(src, ignored), to = fs::weakly_canonical(dest, ignored);
  if (!from.empty() && from == to) return;
  bool sourceReadOnly = readOnly(src).value_or(false);
  fs::create_directories(folder);
  if (fs::symlink_status(dest, ignored).type() != fs::file_type::not_found) trash(dest);
  // Copied under a hidden name first, so a copy that fails half-way never stands in the folder as Quillo.
  fs::path partial = folder / (".Quillo-" + Paths::uuid());
  try {
    fs::copy(src, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::rename(partial, dest);
  } catch (...) {
    removeTree(partial);
    throw;
  }
  if (!sourceReadOnly) {
    try {
      trash(src);
    } catch (const std::exception&) {
    }
  }
  log("[move]", src.string(), "->", dest.string());
  relaunch(dest);
}

void Move::run(const std::string& path, const std::vector<std::string>& arguments, bool wait) {
  Bundle::run(path, arguments, wait);
}

void Move::relaunch(const fs::path& app) { Bundle::relaunch(app); }

void Move::watch() {
  if (watcher) return;
  auto folder = Bundle::folder();
  if (!folder) return;
  watcher = BundleWatch::watch(*folder, [](const std::optional<fs::path>& place) { moved(place); });
}

void Move::moved(const std::optional<fs::path>& place) {
  watcher.reset();
  std::error_code error;
  bool gone = !place || Bundle::inTrash(*place) || !fs::exists(*place / Bundle::PROGRAM, error);
  log("[move] Quillo was moved:", place ? place->string() : std::string("gone"),
      gone ? "(quitting)" : "(reopening there)");
  if (place && !gone) return relaunch(*place);
  if (GApplication* application = g_application_get_default()) g_application_quit(application);
}

void Move::showInFiles(const fs::path& item) {
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  gchar* folderUri = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
  if (!uri || !folderUri) {
    g_free(uri);
    g_free(folderUri);
    return;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = bus ? g_dbus_connection_call_sync(
                              bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                              nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr)
                        : nullptr;
  if (reply) {
    g_variant_unref(reply);
  } else {
    g_app_info_launch_default_for_uri(folderUri, nullptr, nullptr);
  }
  if (bus) g_object_unref(bus);
  g_free(uri);
  g_free(folderUri);
}
