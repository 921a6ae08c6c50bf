/*
 * Connects the application's single front end to its updater. `shared` builds it once, starts the
 * updater's schedule and hands the application's shutdown signal to the updater's quit handling.
 * The delegate callbacks turn the updater's outcomes into `available`, always through `set`, which
 * queues the change on the main loop and posts UPDATES_CHANGED. A weak reference to `alive` drops
 * a queued change once this object is gone.
 */
#include "bundle/Updates.h"

#include <gio/gio.h>

#include "core/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

Updates& Updates::shared() {
  // The static local runs this lambda on the first call only; the object is made with new and kept
  // for the process, so the pointer given to the shutdown handler stays valid.
  static Updates* updates = [] {
    auto* made = new Updates(Updater::Setup::standard());
    made->controller->start();
    // A prepared update goes in when the application quits.
    if (GApplication* application = g_application_get_default())
      g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                         // `data` is the `made` pointer passed when the handler was connected.
                         static_cast<Updates*>(data)->controller->quitting();
                       }),
                       made);
    return made;
  }();
  return *updates;
}

Updates::Updates(Updater::Setup setup) : controller(std::make_unique<Updater>(*this, std::move(setup))) {}

bool Updates::automatic() const { return controller->automatic(); }

void Updates::automatic(bool on) {
  controller->setAutomatic(on);
  NotificationCenter::shared().post(UPDATES_CHANGED);
}

std::optional<Instant> Updates::lastCheck() const { return controller->lastCheck(); }

void Updates::check() { controller->checkForUpdates(); }

void Updates::checkInBackground() { controller->checkInBackground(); }

void Updates::set(std::optional<std::string> version) {
  // The queued lambda runs later; `alive` is destroyed with this object, so a failed lock means
  // the object is gone and `this` must not be touched.
  std::weak_ptr<bool> weak = alive;
  mainQueue().async([this, weak, version = std::move(version)] {
    if (!weak.lock()) return;
    available = version;
    NotificationCenter::shared().post(UPDATES_CHANGED);
  });
}

std::optional<std::string> Updates::feedURLString() { return Paths::env("QUILLO_FEED"); }

void Updates::didFindValidUpdate(const Updater::Item& item) {
  log("[updates] found", outsideText(item.displayVersion));
  set(item.displayVersion);
}

void Updates::didNotFindUpdate() { set(std::nullopt); }

void Updates::willInstallUpdate(const Updater::Item&) { set(std::nullopt); }

// Only Skip clears the offer; Install and Dismiss leave `available` as it was.
void Updates::userDidMakeChoice(Updater::Choice choice, const Updater::Item&) {
  if (choice == Updater::Choice::Skip) set(std::nullopt);
}

void Updates::didAbortWithError(const Updater::Error& error) {
  // "No newer version" arrives as an error, but it is an ordinary outcome and is not logged.
  if (error.domain == Updater::DOMAIN && error.code == Updater::NO_UPDATE) return;
  log("[updates]", outsideText(error.description));
}

bool Updates::willInstallUpdateOnQuit(const Updater::Item& item,
                                      const std::function<void()>& immediateInstall) {
  // Only QUILLO_OPEN set to "update-now" installs at once; any other value returns false and
  // leaves the update to be installed on quit.
  if (Paths::env("QUILLO_OPEN") != "update-now") return false;
  log("[updates] installing", outsideText(item.displayVersion));
  immediateInstall();
  return true;
}

bool Updates::supportsGentleScheduledUpdateReminders() { return true; }

bool Updates::shouldHandleShowingScheduledUpdate(const Updater::Item&, bool) { return false; }

// When the updater does not show the update itself, its version goes into `available`, so the
// application offers it in its own menu and settings.
void Updates::willHandleShowingUpdate(bool handleShowingUpdate, const Updater::Item& item) {
  if (!handleShowingUpdate) set(item.displayVersion);
}
