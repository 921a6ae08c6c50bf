/*
 * Drives checking, downloading and installing updates on the main queue. Settings live in a JSON
 * file that is read fresh on every query and rewritten whole by save. start schedules regular
 * ticks and an early first check. fetch gets the feed, records lastCheck, and either reports no
 * update or calls found. found offers the update through the windows callbacks or, for a silent
 * check, prepares it for installing at quit. prepare downloads to a temporary folder and runs
 * UpdateInstall::prepare on a background thread, keeping the result in prepared and ready;
 * installPrepared then swaps it in. Asynchronous callbacks hold a weak pointer to alive, which
 * expires when the Updater is destroyed, so late callbacks only clean up.
 */
#include "bundle/Updater.h"

#include <gio/gio.h>
#include <sodium.h>

#include "bundle/Bundle.h"
#include "bundle/UpdateInstall.h"
#include "characters/Pets.h"
#include "core/Globals.h"
#include "platform/FileText.h"
#include "platform/JsonDepth.h"
#include "platform/Paths.h"
#include "platform/RemoveTree.h"

namespace fs = std::filesystem;

namespace {

Pack::Key decodeKey(const std::string& text) {
  Pack::Key key{};
  size_t length = 0;
  // The key must decode to exactly key.size() bytes. Otherwise a value-initialised Key is returned
  // instead of throwing during static initialisation.
  if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != key.size())
    return Pack::Key{};
  return key;
}

// A private folder of its own in the temporary folder for one download.
std::optional<fs::path> downloadFolder() {
  std::string pattern = (Paths::temporary() / "quillo-update-XXXXXX").string();
  // g_mkdtemp_full rewrites the XXXXXX in place with a unique name and creates the folder with
  // mode 0700, so pattern then holds the real path.
  if (!g_mkdtemp_full(pattern.data(), 0700)) return std::nullopt;
  return fs::path(pattern);
}

} // namespace

// Decoded once, at static initialisation, from the build-time QUILLO_UPDATE_KEY.
Pack::Key Updater::KEY = decodeKey(QUILLO_UPDATE_KEY);

Updater::Setup Updater::Setup::standard() {
  // With no bundle folder found, bundle is an empty path.
  return {Bundle::folder().value_or(fs::path()), Pets::appVersion(), QUILLO_FEED_URL,
          DATA_DIR / "updates.json"};
}

Updater::Updater(Delegate& delegate, Setup setup)
    : delegate(delegate), setup(std::move(setup)), http("Quillo/" + Pets::appVersion(), 60) {}

Updater::~Updater() {
  *alive = false;
  // An update that was prepared but never installed is removed together with the updater.
  if (prepared) UpdateInstall::discard(*prepared);
}

// --- Settings ----------------------------------------------------------------------------------------

nlohmann::json Updater::load() const {
  // The file is the updater's own, but a damaged one (huge, no file at all, nested so deeply that copying
  // or writing it would take the memory) reads as the defaults, as the state file does.
  auto text = readFileText(setup.settings, SETTINGS_MAX);
  // An empty object makes every getter fall back to its own default.
  if (!text || !jsonDepthWithin(*text)) return nlohmann::json::object();
  auto json = nlohmann::json::parse(*text, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

void Updater::save(const std::function<void(nlohmann::json&)>& change) {
  // Read, change, write: reloading from disk keeps keys written by other setters.
  nlohmann::json json = load();
  change(json);
  std::string bytes;
  try {
    // dump throws on strings that are not valid UTF-8; such a change is dropped and the file stays
    // as it was.
    bytes = json.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return;
  }
  std::error_code ignored;
  fs::create_directories(setup.settings.parent_path(), ignored);
  // Written beside the file and renamed over it; a write that fails takes its temporary file away.
  g_file_set_contents_full(setup.settings.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0666, nullptr);
}

bool Updater::automatic() const {
  auto json = load();
  auto it = json.find("automatic");
  // A missing or non-boolean value means on, so automatic checks are on by default.
  return it == json.end() || !it->is_boolean() || it->get<bool>();
}

void Updater::setAutomatic(bool on) {
  save([on](nlohmann::json& json) { json["automatic"] = on; });
}

std::optional<Instant> Updater::lastCheck() const {
  auto json = load();
  auto it = json.find("lastCheck");
  if (it == json.end() || !it->is_number()) return std::nullopt;
  // The file is ours, but a hand-edited or damaged value must not overflow the clock.
  return Clock::stamp(it->get<double>());
}

std::optional<std::string> Updater::skipped() const {
  auto json = load();
  auto it = json.find("skipped");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// --- Schedule ----------------------------------------------------------------------------------------

bool Updater::due(const std::optional<Instant>& last, Instant now) {
  // A settings file that was never written makes the first tick check.
  if (!last) return true;
  double age = std::chrono::duration<double>(now - *last).count();
  // If now lies an hour before last, age is negative, and the check runs instead of waiting a day
  // past a time that is still ahead.
  return age >= DAY || age < 0; // a clock set back counts as due
}

void Updater::start() {
  std::weak_ptr<bool> weak = alive;
  schedule = mainQueue().every(TICK, [this, weak] {
    // Ticks come every TICK, but tick only fetches when a day has passed, so frequent ticks do not
    // mean frequent fetches.
    if (weak.lock()) tick();
  });
  mainQueue().after(FIRST_CHECK, [this, weak] {
    // The first tick ignores lastCheck, so every start with automatic checks on fetches once after
    // FIRST_CHECK.
    if (weak.lock()) tick(true);
  });
}

void Updater::tick(bool first) {
  if (automatic() && (first || due(lastCheck(), Clock::now()))) checkInBackground();
}

bool Updater::updatable() const {
  std::string path = setup.bundle.lexically_normal().string();
  // Copies under /usr/ or /opt/ are left to their package manager, even when they look like a
  // bundle.
  if (path.starts_with("/usr/") || path.starts_with("/opt/")) return false;
  return Bundle::isBundle(setup.bundle);
}

// --- Checks ------------------------------------------------------------------------------------------

void Updater::checkForUpdates() { fetch(true); }

void Updater::checkInBackground() { fetch(false); }

void Updater::fetch(bool user) {
  // The user asking while a silent check runs gets that check's outcome shown.
  if (checking) {
    // Only one check runs at a time; a user request made during a silent check makes that check's
    // outcome visible.
    userWaits = userWaits || user;
    return;
  }
  userWaits = user;
  // A feed address from the delegate takes precedence over the configured one.
  std::string url = delegate.feedURLString().value_or(setup.feed);
  if (!UpdateFeed::allowed(url)) {
    fail({DOMAIN, 2, "the update feed is not offered over HTTPS: " + url}, user);
    return;
  }
  checking = true;
  std::weak_ptr<bool> weak = alive;
  // The response body is capped at FEED_MAX, the same bound parse enforces.
  http.get(url, {}, FEED_DEADLINE, UpdateFeed::FEED_MAX, [this, weak, url](Http::Response response) {
    if (!weak.lock()) return;
    checking = false;
    // Read and reset together, so the next check starts silent unless the user asks.
    bool user = std::exchange(userWaits, false);
    // Recorded even when the fetch fails, so a failing feed is retried after a day rather than on
    // every tick.
    save([](nlohmann::json& json) { json["lastCheck"] = Clock::seconds(Clock::now()); });
    if (!response.error.empty()) return fail({DOMAIN, UNREACHABLE, response.error}, user);
    if (response.status != 200)
      return fail({DOMAIN, 4, "the update feed answered HTTP " + std::to_string(response.status)}, user);
    UpdateFeed feed;
    try {
      feed = UpdateFeed::parse(response.body, url);
    } catch (const UpdateFeed::Invalid& invalid) {
      return fail({DOMAIN, 5, invalid.what()}, user);
    }
    bool newer = Pack::older(setup.version, feed.version);
    // A skipped version is hidden only from silent checks; a user's own check offers it again.
    if (!newer || (!user && skipped() == feed.version)) {
      delegate.didNotFindUpdate();
      delegate.didAbortWithError({DOMAIN, NO_UPDATE, "Quillo " + setup.version + " is the newest version."});
      if (user && windows.upToDate) windows.upToDate(setup.version);
      return;
    }
    found({feed.version, feed}, user);
  });
}

void Updater::fail(const Error& error, bool user) {
  delegate.didAbortWithError(error);
  if (user && windows.failed) windows.failed(error);
}

void Updater::found(const Item& item, bool user) {
  delegate.didFindValidUpdate(item);
  // User checks always show the update. Silent ones ask the delegate, telling it whether gentle
  // reminders are unsupported.
  bool show = user || delegate.shouldHandleShowingScheduledUpdate(
                          item, !delegate.supportsGentleScheduledUpdateReminders());
  delegate.willHandleShowingUpdate(show, item);
  if (show) {
    Choice choice = windows.offer ? windows.offer(item, setup.version) : Choice::Dismiss;
    delegate.userDidMakeChoice(choice, item);
    // Recording the version here makes later silent checks report no update for it.
    if (choice == Choice::Skip) save([&](nlohmann::json& json) { json["skipped"] = item.feed.version; });
    if (choice == Choice::Install) install(item, true, user);
    return;
  }
  // Found by a silent check: made ready now, installed when the application quits.
  if (!updatable()) return fail({DOMAIN, 6, PACKAGE_MANAGER}, false);
  // The same version already prepared needs no second download.
  if (ready && ready->feed.version == item.feed.version) return;
  std::weak_ptr<bool> weak = alive;
  prepare(item, [this, weak, item](std::optional<std::string> problem) {
    if (!weak.lock()) return;
    if (problem) return fail({DOMAIN, 7, *problem}, false);
    // The delegate receives the install action; called at quit, it swaps the update in without
    // relaunching.
    delegate.willInstallUpdateOnQuit(item, [this, weak] {
      if (weak.lock()) installPrepared(true, false);
    });
  });
}

// --- Installing --------------------------------------------------------------------------------------

void Updater::install(const Item& item, bool relaunch, bool user) {
  if (!updatable()) return fail({DOMAIN, 6, PACKAGE_MANAGER}, user);
  delegate.willInstallUpdate(item);
  // A download already prepared for this version is installed directly.
  if (ready && ready->feed.version == item.feed.version) return installPrepared(relaunch, user);
  std::weak_ptr<bool> weak = alive;
  prepare(item, [this, weak, relaunch, user](std::optional<std::string> problem) {
    if (!weak.lock()) return;
    if (problem) return fail({DOMAIN, 7, *problem}, user);
    installPrepared(relaunch, user);
  });
}

void Updater::prepare(const Item& item, std::function<void(std::optional<std::string>)> done) {
  // A second caller waits for the download that runs.
  waiting.push_back(std::move(done));
  if (preparing) return;
  auto finish = [this](std::optional<std::string> problem) {
    preparing = false;
    // waiting is emptied before the callbacks run, so a callback that calls prepare again starts a
    // fresh queue.
    for (auto& wait : std::exchange(waiting, {})) wait(problem);
  };
  auto folder = downloadFolder();
  // Set even when the folder can't be made, because finish clears it again.
  preparing = true;
  if (!folder) return finish("couldn't make a folder for the download");
  fs::path archive = *folder / "Quillo.tar.gz";
  std::weak_ptr<bool> weak = alive;
  http.download(
      item.feed.url, archive, DOWNLOAD_DEADLINE, [this, weak, item, folder = *folder, archive, finish](Http::Response response) {
        auto cleanUp = [folder] { removeTree(folder); };
        // With the updater gone, the downloaded folder is still removed.
        if (!weak.lock()) return cleanUp();
        std::string problem = !response.error.empty() ? response.error
                              : response.status != 200
                                  ? "the update's download answered HTTP " + std::to_string(response.status)
                                  : "";
        if (!problem.empty()) {
          cleanUp();
          return finish(problem);
        }
        struct Outcome {
          std::optional<fs::path> folder;
          std::string problem;
        };
        // Checking and unpacking take a moment: off the main loop.
        mainQueue().background(
            [archive, feed = item.feed, key = KEY, bundle = setup.bundle, version = setup.version]() {
              try {
                return Outcome{UpdateInstall::prepare(archive, feed, key, bundle, version), ""};
              } catch (const std::exception& error) {
                return Outcome{std::nullopt, error.what()};
              }
            },
            [this, weak, item, cleanUp, finish](Outcome outcome) {
              // The download folder goes in every case; the prepared bundle lives beside the
              // bundle, not in it.
              cleanUp();
              if (!weak.lock()) {
                // A result arriving after the updater is gone is discarded, so its staging folder
                // does not linger.
                if (outcome.folder) UpdateInstall::discard(*outcome.folder);
                return;
              }
              if (!outcome.folder) return finish(outcome.problem);
              // A newer preparation replaces an older one, whose folder is removed.
              if (prepared) UpdateInstall::discard(*prepared);
              prepared = outcome.folder;
              ready = item;
              finish(std::nullopt);
            });
      });
}

void Updater::installPrepared(bool relaunch, bool user) {
  if (!prepared) return;
  // Cleared before swapping, because swap removes the staging folder both on success and on its
  // failures, leaving nothing to discard.
  fs::path folder = *std::exchange(prepared, std::nullopt);
  ready.reset();
  try {
    UpdateInstall::swap(folder, setup.bundle);
  } catch (const std::exception& error) {
    return fail({DOMAIN, 8, error.what()}, user);
  }
  // Relaunching happens only after a successful swap, and it makes the application quit.
  if (relaunch) Bundle::relaunch(setup.bundle);
}

// At quit, a prepared update is swapped in without relaunching; with none prepared, nothing
// happens.
void Updater::quitting() { installPrepared(false, false); }
