#pragma once
// Moving the bundle into the user's Applications folder, and following the bundle afterwards.
//
// At launch `offerIfNeeded` offers to move a bundle that runs from a read-only volume or from the
// Downloads or Desktop folder into ~/Applications/Quillo (QUILLO_MOVE_TO names another folder and moves
// without asking); the old copy goes to the Trash and the program starts again from the new place. For
// the rest of the process `watch` follows the running bundle: renamed or moved, the program starts again
// from there; trashed or deleted, it quits. Main loop only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/Locale.h"
#include "platform/BundleWatch.h"
#include "shell/Alert.h"

class Move {
public:
  // A move that failed at one of its steps, with the system's reason. `what()` says it for the log.
  struct Failure : std::runtime_error {
    enum class Step { Folder, OldCopy, Copy };
    Failure(Step step, const std::filesystem::path& folder, const std::string& reason, bool noSpace);
    Step step;
    std::filesystem::path folder; // where the bundle was to go
    std::string reason;
    bool noSpace; // the disk had no room for the bundle
  };
  // The failure in the user's words and language: what failed, where, and why.
  static std::string describe(const StringTable& t, const Failure& failure);
  // Whether copying `src` into `folder` failed for want of room. A disk that fills half-way through a
  // file is reported by the copy as an input/output error, so the room left is looked at too.
  static bool noRoom(const std::error_code& code, const std::filesystem::path& src,
                     const std::filesystem::path& folder);

  // The watch on the running bundle, once started.
  static inline std::unique_ptr<BundleWatch> watcher;

  // Decide, ask, move; report a failure. Only a bundle made by `make bundle` is ever moved.
  static void offerIfNeeded();
  // The same for the bundle folder `url`.
  static void offer(const std::filesystem::path& url);
  // The bundle's real place; the system never runs a copy of it elsewhere here.
  static std::filesystem::path original(const std::filesystem::path& url) { return url; }
  static bool needed(const std::filesystem::path& url);
  // Copies the bundle into `folder` as "Quillo", trashes the old copy (unless its volume is read-only)
  // and relaunches from the copy. Throws a Failure when making the folder, trashing an older copy or
  // copying fails.
  static void move(const std::filesystem::path& src, const std::filesystem::path& folder);
  static void run(const std::string& path, const std::vector<std::string>& arguments, bool wait);
  // Starts the relaunch shell and quits.
  static void relaunch(const std::filesystem::path& app);
  // Starts the bundle watch once.
  static void watch();
  // The bundle was renamed, moved or deleted: its place now (none: deleted).
  static void moved(const std::optional<std::filesystem::path>& place);

  // The user's Applications folder.
  static std::filesystem::path applications();
  // Moves a file or folder to the Trash; throws with the system's description on failure.
  static void trash(const std::filesystem::path& path);

  // Shows the item selected in the file browser (FileManager1), else opens the folder that holds it.
  static void showInFiles(const std::filesystem::path& item);
  // How an alert is shown and answered, and how a bundle is shown in the file browser; tests answer from
  // a script.
  static inline std::function<Alert::Answer(const Alert&)> ask = Alert::ask;
  static inline std::function<void(const std::filesystem::path&)> reveal = showInFiles;
};
