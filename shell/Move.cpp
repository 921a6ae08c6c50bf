/*
 * Decides whether the running bundle should move into ~/Applications, asks, copies it there under
 * a hidden name, renames it into place, trashes the old copy and relaunches. Each failed step
 * becomes a Failure that describe turns into localized text. offer runs needed, then the saved
 * declined flag, the replaceable ask and reveal, then move. watch keeps one BundleWatch in the
 * static watcher, and moved drops it before relaunching or quitting. noRoom checks the error code,
 * then free space against the source's size.
 */
#include "shell/Move.h"

#include <gio/gio.h>
#include <sys/statvfs.h>

#include <cerrno>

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

// The prefix gets a trailing slash, so /home/a/Downloads2/x is not inside /home/a/Downloads, and
// the folder itself is not inside itself. An empty folder or root never counts, since every path
// would match.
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

// A place as the user knows it: below the home folder as "~/…".
std::string shown(const fs::path& place) {
  // With home /home/a, /home/a/Apps/Quillo reads ~/Apps/Quillo. /mnt/x gives ../../mnt/x relative
  // to home, which starts with .., so the full path is kept.
  fs::path home = Paths::home().lexically_normal(), path = place.lexically_normal();
  auto inside = path.lexically_relative(home);
  if (!inside.empty() && *inside.begin() != ".." && !home.empty()) return "~/" + inside.string();
  return path.string();
}

// The bytes a folder's files take; what can be read of them.
std::uintmax_t size(const fs::path& folder) {
  // An error ends the walk, and the bytes counted so far are returned, so the total can fall
  // short.
  std::uintmax_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error)) total += it->file_size(error);
  return total;
}

} // namespace

bool Move::noRoom(const std::error_code& code, const fs::path& src, const fs::path& folder) {
  // EDQUOT is compared through the generic category because std::errc has no quota entry.
  if (code == std::errc::no_space_on_device || code == std::error_condition(EDQUOT, std::generic_category()))
    return true;
  struct statvfs info {};
  // With no source only the code decides. Otherwise, f_bavail blocks of f_frsize bytes are those
  // free to an unprivileged user: 1000 × 4096 = 4096000 bytes is no room for a 5 MB bundle.
  if (src.empty() || ::statvfs(folder.c_str(), &info) != 0) return false;
  return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize < size(src);
}

// what() reads, for example, "copying into /home/a/Applications: Input/output error (no space
// left)".
Move::Failure::Failure(Step step, const fs::path& folder, const std::string& reason, bool noSpace)
    : std::runtime_error(std::string(step == Step::Folder    ? "making the folder "
                                     : step == Step::OldCopy ? "trashing the older copy in "
                                                             : "copying into ") +
                         folder.string() + ": " + reason + (noSpace ? " (no space left)" : "")),
      step(step), folder(folder), reason(reason), noSpace(noSpace) {}

std::string Move::describe(const StringTable& t, const Failure& failure) {
  std::string reason = failure.noSpace ? text(t, "move.noSpace", "there is not enough space left") : failure.reason;
  std::string said = failure.step == Failure::Step::Folder
                         ? text(t, "move.failedFolder", "The folder {folder} couldn't be made: {reason}.")
                     : failure.step == Failure::Step::OldCopy
                         ? text(t, "move.failedOldCopy",
                                "The older copy in {folder} couldn't be moved to the Trash: {reason}.")
                         : text(t, "move.failedCopy", "Quillo couldn't be copied into {folder}: {reason}.");
  // The reason is filled in after the folder, so braces in a system message are never taken for
  // the folder placeholder.
  return filled(filled(said, "folder", shown(failure.folder)), "reason", reason);
}

fs::path Move::applications() { return Paths::home() / "Applications"; }

// Checks run in order: system prefixes and ~/Applications never move, a read-only volume always
// does, then the drop folders. A volume whose flag cannot be read counts as writable.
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
  // Only a boolean true skips the offer; a missing or other-typed value still asks.
  Json declined = loadState().value("moveDeclined", Json());
  if (declined.is_boolean() && declined.get<bool>()) return;
  auto to = Paths::env("QUILLO_MOVE_TO");
  fs::path destination = to ? fs::path(*to) : applications();
  StringTable t = strings();
  // With QUILLO_MOVE_TO set there is no alert, and the move goes ahead.
  if (!to) {
    Alert::Answer answer = ask({.message = text(t, "move.title", ""),
                                .informative = text(t, "move.body", ""),
                                .buttons = {text(t, "move.move", ""), text(t, "move.notNow", "")},
                                .suppression = text(t, "move.dontAsk", "")});
    // The suppression is saved whichever button was pressed; only the first button, Move, goes on.
    if (answer.suppressed) saveState({{"moveDeclined", true}});
    if (answer.button != 0u) return;
  }
  try {
    move(url, destination);
  } catch (const Failure& failure) {
    log("[move] failed:", failure.what());
    ask({.message = text(t, "move.failed", ""), .informative = describe(t, failure)});
    // After a failure the bundle is shown where it still stands.
    reveal(url);
  }
}

void Move::trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool done = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (done) return;
  // GIO may fail without a GError, so a message naming the path stands in.
  std::string reason = error ? error->message : "couldn't move " + path.string() + " to the Trash";
  g_clear_error(&error);
  throw std::runtime_error(reason);
}

void Move::move(const fs::path& src, const fs::path& folder) {
  fs::path dest = folder / "Quillo";
  std::error_code ignored;
  // Canonical forms catch a symlinked or .. path naming the destination itself, which would
  // otherwise be trashed before being copied from. Errors are ignored, and an empty result skips
  // the check.
  fs::path from = fs::weakly_canonical(src, ignored), to = fs::weakly_canonical(dest, ignored);
  if (!from.empty() && from == to) return;
  // Read before anything changes; it decides at the end whether the source may be trashed.
  bool sourceReadOnly = readOnly(src).value_or(false);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Failure(Failure::Step::Folder, folder, error.message(), noRoom(error, {}, folder));
  // symlink_status also catches a dangling link named Quillo, which exists() would miss.
  if (fs::symlink_status(dest, ignored).type() != fs::file_type::not_found) {
    try {
      trash(dest);
    } catch (const std::exception& failure) {
      throw Failure(Failure::Step::OldCopy, folder, failure.what(), false);
    }
  }
  // Copied under a hidden name first, so a copy that fails half-way never stands in the folder as Quillo.
  fs::path partial = folder / (".Quillo-" + Paths::uuid());
  // copy_symlinks keeps links as links. The rename stays within one folder, and on any error the
  // partial copy is removed.
  fs::copy(src, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) fs::rename(partial, dest, error);
  if (error) {
    removeTree(partial);
    throw Failure(Failure::Step::Copy, folder, error.message(), noRoom(error, src, folder));
  }
  // The copy already stands in place, so a source that cannot be trashed is left where it is.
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
  // A second call does nothing while the watch lives; with no bundle folder there is nothing to
  // watch.
  if (watcher) return;
  auto folder = Bundle::folder();
  if (!folder) return;
  watcher = BundleWatch::watch(*folder, [](const std::optional<fs::path>& place) { moved(place); });
}

void Move::moved(const std::optional<fs::path>& place) {
  // The watch is dropped first, so no further notice arrives while relaunching or quitting.
  watcher.reset();
  std::error_code error;
  // A place in the Trash, or one without the program, counts as gone; an unreadable one too, since
  // exists() then returns false.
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
  // FileManager1 gets three seconds to select the item. Without a bus or a reply, the folder
  // holding it is opened instead.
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
