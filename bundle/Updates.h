#pragma once
// The application's front end to its updater: the one object that owns the updater, answers its
// callbacks, remembers the version of an update that the application offers itself (for the status menu
// and the settings window), and gives the rest of the application the automatic-check switch, the date
// of the last check and the two kinds of check. Every change of what it offers posts UPDATES_CHANGED.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bundle/Updater.h"
#include "platform/Clock.h"

inline const std::string UPDATES_CHANGED = "QuilloUpdatesChanged";

class Updates : public Updater::Delegate {
public:
  // The one instance, made on first use and kept for the life of the process.
  static Updates& shared();
  // A front end over an updater of its own (the application has only `shared`).
  explicit Updates(Updater::Setup setup);

  // The version of a found update the application offers; none when no such update is known.
  std::optional<std::string> available;
  // The updater; always set once constructed.
  std::unique_ptr<Updater> controller;

  bool automatic() const;
  // Sets the switch and posts UPDATES_CHANGED, also when the value stays the same.
  void automatic(bool on);
  std::optional<Instant> lastCheck() const;
  // A check the user started: the updater shows its outcome.
  void check();
  // A silent check: nothing is shown by the application.
  void checkInBackground();

  // Callbacks of the updater.
  std::optional<std::string> feedURLString() override;
  void didFindValidUpdate(const Updater::Item& item) override;
  void didNotFindUpdate() override;
  void willInstallUpdate(const Updater::Item& item) override;
  void userDidMakeChoice(Updater::Choice choice, const Updater::Item& item) override;
  void didAbortWithError(const Updater::Error& error) override;
  bool willInstallUpdateOnQuit(const Updater::Item& item,
                               const std::function<void()>& immediateInstall) override;
  bool supportsGentleScheduledUpdateReminders() override;
  bool shouldHandleShowingScheduledUpdate(const Updater::Item& item, bool immediateFocus) override;
  void willHandleShowingUpdate(bool handleShowingUpdate, const Updater::Item& item) override;

private:
  // Queued on the main loop: `available` = version, then UPDATES_CHANGED, also without a change.
  void set(std::optional<std::string> version);
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
