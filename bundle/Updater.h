#pragma once
// The software updater: reads the update feed, offers a newer bundle, downloads, checks and installs it.
// It runs its own schedule (a background check shortly after start, then once a day while the automatic
// switch is on), keeps its switch, the date of its last check and a skipped version in its own file
// ("updates.json" in the data folder, never in the state file), and reports to one delegate through the
// callbacks below. A found update is downloaded and prepared in the background and installed when the
// application quits, unless the delegate installs it at once. Main loop only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle/UpdateFeed.h"
#include "characters/Http.h"
#include "characters/Pack.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

class Updater {
public:
  struct Item {
    std::string displayVersion;
    UpdateFeed feed;
  };
  struct Error {
    std::string domain;
    int code = 0;
    std::string description;
  };
  inline static const std::string DOMAIN = "QuilloUpdater";
  // The outcome "no newer version", reported like an error in the updater's own domain.
  static constexpr int NO_UPDATE = 1001;
  // The feed's server could not be reached (no network, a name that does not resolve, a refused or broken
  // connection); the description is the transport's.
  static constexpr int UNREACHABLE = 3;
  // The user's answer to an offered update.
  enum class Choice { Skip = 0, Install = 1, Dismiss = 2 };

  class Delegate {
  public:
    virtual ~Delegate() = default;
    // The feed address to use instead of the configured one; none for the configured one.
    virtual std::optional<std::string> feedURLString() = 0;
    virtual void didFindValidUpdate(const Item& item) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void willInstallUpdate(const Item& item) = 0;
    virtual void userDidMakeChoice(Choice choice, const Item& item) = 0;
    virtual void didAbortWithError(const Error& error) = 0;
    // The prepared update will be installed when the application quits; `immediateInstall` installs it now
    // and relaunches. True: the delegate took care of it.
    virtual bool willInstallUpdateOnQuit(const Item& item, const std::function<void()>& immediateInstall) = 0;
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    // Whether the updater should show an update that a scheduled check found itself.
    virtual bool shouldHandleShowingScheduledUpdate(const Item& item, bool immediateFocus) = 0;
    virtual void willHandleShowingUpdate(bool handleShowingUpdate, const Item& item) = 0;
  };

  // What the updater shows for a check the user started. The desktop application installs its dialogs;
  // without them nothing is shown (a found update is then dismissed).
  struct Windows {
    std::function<Choice(const Item& item, const std::string& current)> offer;
    std::function<void(const std::string& current)> upToDate;
    std::function<void(const Error& error)> failed;
  };
  static inline Windows windows;

  struct Setup {
    std::filesystem::path bundle;   // the folder that an update replaces
    std::string version;            // the running version
    std::string feed;               // the configured feed address
    std::filesystem::path settings; // the updater's own file
    // The running program's bundle, version, configured feed and file.
    static Setup standard();
  };

  Updater(Delegate& delegate, Setup setup);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts the schedule.
  void start();
  bool automatic() const;
  void setAutomatic(bool on);
  std::optional<Instant> lastCheck() const;
  std::optional<std::string> skipped() const;
  // A check the user started: its outcome is shown.
  void checkForUpdates();
  // A silent check: a found update is prepared and installed on quit (or at once, as the delegate says).
  void checkInBackground();
  // The scheduled check, when the switch is on and the last check is a day old (`first`: whatever its age).
  void tick(bool first = false);
  // Whether a scheduled check is due at `now` after a check at `last`.
  static bool due(const std::optional<Instant>& last, Instant now);
  // The application quits: a prepared update goes in.
  void quitting();
  // The bundle can be replaced by the updater (a bundle folder that is not a system install).
  bool updatable() const;

  inline static constexpr double FIRST_CHECK = 10; // seconds after start
  inline static constexpr double TICK = 3600;      // seconds between looks at the schedule
  inline static constexpr double DAY = 24 * 3600;
  // A feed fetch and an archive download end at these deadlines, however slowly a server answers.
  inline static constexpr double FEED_DEADLINE = 60;
  inline static constexpr double DOWNLOAD_DEADLINE = 300;
  // The updater's own file holds three values; a file far larger is damaged.
  inline static constexpr std::size_t SETTINGS_MAX = 1u << 20;
  inline static const std::string PACKAGE_MANAGER =
      "This copy of Quillo is updated by the system's package manager, not by Quillo itself.";

private:
  // The update-signing public key (a build setting). Only the test build puts another key here
  // (tests/support/TestHooks.h).
  static Pack::Key KEY;
  friend struct TestHooks;

  void fetch(bool user);
  void found(const Item& item, bool user);
  void fail(const Error& error, bool user);
  void install(const Item& item, bool relaunch, bool user);
  void prepare(const Item& item, std::function<void(std::optional<std::string> problem)> done);
  void installPrepared(bool relaunch, bool user);
  void save(const std::function<void(nlohmann::json&)>& change);
  nlohmann::json load() const;

  Delegate& delegate;
  Setup setup;
  Http http;
  bool checking = false;
  bool userWaits = false; // the check that runs shows its outcome
  bool preparing = false;
  std::vector<std::function<void(std::optional<std::string>)>> waiting; // for the download that runs
  std::optional<Item> ready;                                            // downloaded, checked and unpacked
  std::optional<std::filesystem::path> prepared;                        // where it was unpacked
  Timer schedule;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
