// The updater against a real feed served on 127.0.0.1, with bundle archives signed by a key made here:
// what it reports to its delegate, what it shows for a check the user started, and that whatever goes
// wrong leaves the old bundle whole.
#include <cstdio>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "BundleMaker.h"
#include "bundle/Updater.h"
#include "characters/LocalServer.h"
#include "support/DeepFolder.h"
#include "support/Patience.h"
#include "support/PrivateTemp.h"
#include "support/TempHome.h"
#include "support/TestHooks.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Every callback, as a line.
struct Recorder : Updater::Delegate {
  // Each callback appends one line, and tests compare the whole sequence, so both order and count
  // matter.
  std::vector<std::string> calls;
  bool takeOver = false; // installs at once when the update is ready for quitting
  // Returns no address, so the check fetches the feed address given in Setup.
  std::optional<std::string> feedURLString() override { return std::nullopt; }
  void didFindValidUpdate(const Updater::Item& item) override {
    calls.push_back("found " + item.displayVersion);
  }
  void didNotFindUpdate() override { calls.push_back("none"); }
  void willInstallUpdate(const Updater::Item& item) override {
    calls.push_back("installing " + item.displayVersion);
  }
  void userDidMakeChoice(Updater::Choice choice, const Updater::Item&) override {
    calls.push_back("choice " + std::to_string(static_cast<int>(choice)));
  }
  // The no-update code is recorded without its text, so expectations read just "error 1001". Other
  // errors keep their description so tests can search it for a reason.
  void didAbortWithError(const Updater::Error& error) override {
    calls.push_back("error " + std::to_string(error.code) +
                    (error.code == Updater::NO_UPDATE ? "" : " " + error.description));
  }
  // Returning false declines installing at once. The prepared update then waits for quitting(),
  // which is why the old program is still in place after "ready".
  bool willInstallUpdateOnQuit(const Updater::Item& item, const std::function<void()>&) override {
    calls.push_back("ready " + item.displayVersion);
    return false;
  }
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  // The updater is never asked to show a scheduled update itself. A silent check therefore reports
  // "leaves <version>" through willHandleShowingUpdate(false, ...).
  bool shouldHandleShowingScheduledUpdate(const Updater::Item&, bool) override { return false; }
  void willHandleShowingUpdate(bool handle, const Updater::Item& item) override {
    calls.push_back(std::string(handle ? "shows " : "leaves ") + item.displayVersion);
  }
};

// No umask while it lives, so a file's mode is the one the program gave it, whatever the contributor's
// umask.
struct NoUmask {
  // umask(0) returns the previous mask. Calling it in the member initializer sets the mask at
  // construction, and the destructor restores the old value.
  mode_t saved = ::umask(0);
  ~NoUmask() { ::umask(saved); }
};

// A file's permission bits in octal, as chmod writes them.
std::string mode(const fs::path& file) {
  // Eight characters hold the octal of perms::all, which is at most four digits, plus the
  // terminator.
  char text[8];
  // Masking with perms::all drops the file-type bits, so 0755 prints as "755".
  std::snprintf(text, sizeof text, "%o",
                static_cast<unsigned>(fs::status(file).permissions() & fs::perms::all));
  return text;
}

} // namespace

// Members are built in declaration order, so `bundle` can use home.root. Every test starts with a
// fresh home, server and key pair.
class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The bundle starts at 0.1.0 with the program text "old program", which expectUntouched checks
    // afterwards.
    writeBundle(bundle, "0.1.0", "old program");
    // With the test key's public key installed, signatures from key.sign verify and any other
    // bytes fail.
    TestHooks::updateKey() = key.publicKey;
    // The window callbacks record what would be shown. The offer returns the fixture's `choice`,
    // so a test must set `choice` before it starts a check.
    Updater::windows = {
        [this](const Updater::Item& item, const std::string& current) {
          shown.push_back("offer " + item.displayVersion + " over " + current + ": " + item.feed.notes);
          return choice;
        },
        [this](const std::string& current) { shown.push_back("up to date " + current); },
        [this](const Updater::Error& error) { shown.push_back("failed: " + error.description); }};
  }
  // The windows are static and their lambdas capture this, so they are cleared before the fixture
  // is destroyed.
  void TearDown() override { Updater::windows = {}; }

  // The feed offers `archive` as `version`, signed by the test's key unless told otherwise.
  void offer(const std::string& version, const std::string& archive, Json changes = Json::object()) {
    // The size and signature come from the archive bytes, so the feed matches the archive unless
    // `changes` overrides a key. The relative url resolves against the feed address to the /v1/
    // route served below.
    Json feed{{"version", version},
              {"url", "Quillo-" + version + ".tar.gz"},
              {"size", archive.size()},
              {"ed25519", key.sign(archive)},
              {"notes", "Faster."}};
    // merge_patch replaces only the keys given in `changes`, so a case can corrupt just the size
    // or just the signature.
    feed.merge_patch(changes);
    // setup() passes server.base() + "feed.json" as the feed address and the route is
    // /v1/feed.json, so base() ends in /v1/.
    server.routes["/v1/feed.json"] = {200, feed.dump()};
    server.routes["/v1/Quillo-" + version + ".tar.gz"] = {200, archive};
  }
  Updater::Setup setup() {
    // The settings file (~/.quillo/updates.json) is where the skipped version, the switch and the
    // last check are stored. Tests delete and rewrite it directly.
    return {bundle, "0.1.0", server.base() + "feed.json", home.home() / ".quillo/updates.json"};
  }
  // The predicate matches the line anywhere in calls. The function returns false once PATIENCE
  // runs out, so callers can ASSERT on it.
  bool waitFor(const std::string& call) {
    return runMainLoopUntil(
        [&] { return std::find(recorder.calls.begin(), recorder.calls.end(), call) != recorder.calls.end(); },
        PATIENCE);
  }
  // The old bundle is as it was and nothing was left beside it or in the temporary folder.
  void expectUntouched() {
    EXPECT_EQ(readFile(bundle / "bin/quillo"), "old program");
    EXPECT_EQ(readFile(bundle / "share/quillo/version"), "0.1.0\n");
    std::vector<std::string> beside;
    // Only "Quillo" may remain beside the bundle: no staging folder and no set-aside old copy.
    for (auto& entry : fs::directory_iterator(bundle.parent_path()))
      beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Quillo"});
    // The private temporary folder must be empty or absent, so downloads and unpacked files have
    // been removed.
    EXPECT_TRUE(fs::is_empty(privateTemp.folder) || !fs::exists(privateTemp.folder));
  }

  TempHome home;
  LocalServer server;
  KeyPair key;
  fs::path bundle = home.root / "Applications/Quillo";
  Recorder recorder;
  // Dismiss is the default, so nothing installs unless a test chooses Install.
  Updater::Choice choice = Updater::Choice::Dismiss;
  std::vector<std::string> shown;
};

TEST_F(UpdaterTest, ASilentCheckPreparesTheUpdateAndQuittingInstallsIt) {
  // With no umask, the modes checked below are exactly the ones the installer set.
  NoUmask modesAsGiven;
  offer("0.2.0", tarGz(bundleEntries("0.2.0", "new program")));
  Updater updater(recorder, setup());
  updater.checkInBackground();
  ASSERT_TRUE(waitFor("ready 0.2.0")) << testing::PrintToString(recorder.calls);
  // First the update is found, then the recorder leaves showing it, then it declines installing at
  // once.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"found 0.2.0", "leaves 0.2.0", "ready 0.2.0"}));
  EXPECT_EQ(readFile(bundle / "bin/quillo"), "old program") << "nothing changes before the application quits";
  EXPECT_TRUE(shown.empty());

  // No main-loop run follows, so the install must finish within quitting() itself.
  updater.quitting();
  EXPECT_EQ(readFile(bundle / "bin/quillo"), "new program");
  EXPECT_EQ(readFile(bundle / "share/quillo/version"), "0.2.0\n");
  // Installed files keep their archive modes: 755 for the program and 644 for data.
  EXPECT_EQ(mode(bundle / "bin/quillo"), "755") << "the program stays a program";
  EXPECT_EQ(mode(bundle / "share/quillo/version"), "644");
  std::vector<std::string> beside;
  for (auto& entry : fs::directory_iterator(bundle.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Quillo"}) << "the old bundle and the staging folder are gone";
  ASSERT_TRUE(updater.lastCheck().has_value());
}

TEST_F(UpdaterTest, TheUserSeesTheOfferAndTheirChoiceCounts) {
  offer("0.2.0", tarGz(bundleEntries("0.2.0", "new program")));
  struct Case {
    Updater::Choice choice;
    std::optional<std::string> skipped;
  } cases[] = {{Updater::Choice::Dismiss, std::nullopt}, {Updater::Choice::Skip, "0.2.0"}};
  for (auto& c : cases) {
    // The settings file is removed so that the Skip case starts with nothing skipped.
    fs::remove(setup().settings);
    recorder.calls.clear();
    shown.clear();
    choice = c.choice;
    Updater updater(recorder, setup());
    updater.checkForUpdates();
    // The choice is recorded as the enum's integer value.
    ASSERT_TRUE(waitFor("choice " + std::to_string(static_cast<int>(c.choice))));
    EXPECT_EQ(recorder.calls.front(), "found 0.2.0");
    EXPECT_EQ(shown, std::vector<std::string>{"offer 0.2.0 over 0.1.0: Faster."});
    EXPECT_EQ(updater.skipped(), c.skipped);
    // Neither Dismiss nor Skip installs anything.
    expectUntouched();
  }
  // A skipped version is no news to a silent check, while the user still sees it when they ask.
  recorder.calls.clear();
  // The Skip case ran last, so the settings still name 0.2.0 as skipped, and this silent check
  // reports "none".
  Updater updater(recorder, setup());
  updater.checkInBackground();
  ASSERT_TRUE(waitFor("error 1001"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"none", "error 1001"}));
}

TEST_F(UpdaterTest, NoNewerVersionIsNoUpdate) {
  // An equal version and an older version both count as no update. Because the user asked, "up to
  // date" is shown.
  for (std::string version : {"0.1.0", "0.0.9"}) {
    offer(version, tarGz(bundleEntries(version, "other program")));
    recorder.calls.clear();
    shown.clear();
    Updater updater(recorder, setup());
    updater.checkForUpdates();
    ASSERT_TRUE(waitFor("error 1001"));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"none", "error 1001"}));
    EXPECT_EQ(shown, std::vector<std::string>{"up to date 0.1.0"});
    expectUntouched();
  }
}

// The feed offers the current version, so the archive "x" is never fetched.
TEST_F(UpdaterTest, AskingDuringASilentCheckShowsItsOutcome) {
  offer("0.1.0", "x");
  Updater updater(recorder, setup());
  updater.checkInBackground();
  // Asking while the background check runs joins it instead of starting another. One feed request
  // is made, and its no-update outcome is shown because the user asked.
  updater.checkForUpdates();
  ASSERT_TRUE(waitFor("error 1001"));
  EXPECT_EQ(shown, std::vector<std::string>{"up to date 0.1.0"});
  EXPECT_EQ(server.requests.size(), 1u) << "one check";
}

TEST_F(UpdaterTest, AnUpdateThatFailsItsChecksLeavesTheOldBundleWhole) {
  std::string good = tarGz(bundleEntries("0.2.0", "new program"));
  // Both helpers take the entries by value and return an altered copy, so bundleEntries stays
  // reusable.
  auto with = [](std::vector<TarEntry> entries, TarEntry extra) {
    entries.push_back(extra);
    return entries;
  };
  auto without = [](std::vector<TarEntry> entries, const std::string& name) {
    std::erase_if(entries, [&](const TarEntry& entry) { return entry.name == name; });
    return entries;
  };
  // A program entry with mode 0644, an archive whose top folder is "Other" and a deep folder entry
  // in place of the program are all reported as lacking Quillo/bin/quillo. The program must
  // therefore be an executable regular file under Quillo/. Links are refused, symbolic or hard.
  // Bytes that are not an archive fail unpacking.
  struct Case {
    std::string name;
    std::string archive;
    Json feed;
    std::string reason;
  } cases[] = {
      {"bad signature", good, {{"ed25519", key.sign("other bytes")}}, "signature does not match"},
      {"no signature", good, {{"ed25519", "bm90IGEgc2lnbmF0dXJl"}}, "signature is not a signature"},
      {"wrong size", good, {{"size", good.size() + 1}}, "not " + std::to_string(good.size() + 1)},
      {"older inside", tarGz(bundleEntries("0.0.9", "old")), Json::object(),
       "holds version 0.0.9, not 0.2.0"},
      {"no version", tarGz(without(bundleEntries("0.2.0", "new"), "Quillo/share/quillo/version")),
       Json::object(), "holds no version"},
      {"no program", tarGz(without(bundleEntries("0.2.0", "new"), "Quillo/bin/quillo")), Json::object(),
       "holds no Quillo/bin/quillo"},
      {"program not runnable",
       tarGz(with(without(bundleEntries("0.2.0", "new"), "Quillo/bin/quillo"),
                  {"Quillo/bin/quillo", "new", AE_IFREG, 0644})),
       Json::object(), "holds no Quillo/bin/quillo"},
      {"other folder",
       tarGz({{"Other/bin/quillo", "new", AE_IFREG, 0755}, {"Other/share/quillo/version", "0.2.0\n"}}),
       Json::object(), "holds no Quillo/bin/quillo"},
      {"climbing name", tarGz(with(bundleEntries("0.2.0", "new"), {"Quillo/../../escaped", "x"})),
       Json::object(), "unsafe path in the archive: Quillo/../../escaped"},
      {"absolute name", tarGz(with(bundleEntries("0.2.0", "new"), {"/tmp/escaped", "x"})), Json::object(),
       "unsafe path in the archive"},
      {"symbolic link",
       tarGz(with(bundleEntries("0.2.0", "new"), {"Quillo/lib", "", AE_IFLNK, 0777, "/usr/lib"})),
       Json::object(), "link in the archive: Quillo/lib"},
      {"hard link",
       tarGz(with(bundleEntries("0.2.0", "new"), {"Quillo/passwd", "", AE_IFREG, 0644, "/etc/passwd", true})),
       Json::object(), "link in the archive: Quillo/passwd"},
      {"not an archive", "just some bytes", Json::object(), "unpacking failed"},
      {"folder deeper than a path",
       tarGz(with(without(bundleEntries("0.2.0", "new"), "Quillo/bin/quillo"),
                  {"Quillo/" + deepFolderName(), "", AE_IFDIR, 0755})),
       Json::object(), "holds no Quillo/bin/quillo"},
  };
  OpenFilesLimit desktop;
  for (auto& c : cases) {
    offer("0.2.0", c.archive, c.feed);
    recorder.calls.clear();
    Updater updater(recorder, setup());
    updater.checkInBackground();
    // The test waits for at least three calls, then requires exactly three, so nothing follows the
    // error.
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder.calls.size() >= 3; }, PATIENCE)) << c.name;
    ASSERT_EQ(recorder.calls.size(), 3u) << c.name;
    // The trailing space in "error 7 " shows that a description follows the code.
    EXPECT_TRUE(recorder.calls[2].starts_with("error 7 ")) << c.name << ": " << recorder.calls[2];
    EXPECT_NE(recorder.calls[2].find(c.reason), std::string::npos) << c.name << ": " << recorder.calls[2];
    // Quitting after a failed preparation must install nothing.
    updater.quitting();
    expectUntouched();
    // Quillo/../../escaped, taken from the bundle's folder Applications/Quillo, would land at
    // home.root/escaped, so that file must not exist.
    EXPECT_FALSE(fs::exists(home.root / "escaped")) << c.name;
  }
}

// For each failure, a "failed:" window is shown and the delegate's last call carries the same
// reason.
TEST_F(UpdaterTest, AFailedDownloadOrFeedIsReportedAndShown) {
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string reason;
  } cases[] = {
      {"no feed", [] {}, "answered HTTP 404"},
      {"broken feed",
       [this] {
         server.routes["/v1/feed.json"] = {200, "{"};
       },
       "not a JSON object"},
      {"feed too large",
       [this] {
         // The body is twice FEED_MAX, so it is over the limit whatever that limit is.
         server.routes["/v1/feed.json"] = {200, std::string(2 * UpdateFeed::FEED_MAX, '[')};
       },
       "larger than 1 MiB"},
      {"feed nested too deeply",
       [this] {
         offer("0.2.0", "x");
         std::string& feed = server.routes["/v1/feed.json"].body;
         // An "extra" key holding 600 nested arrays is put before the valid feed's keys. substr(1)
         // drops the feed's opening brace so the two join into one object. 600 levels exceed the
         // 512 named in the reason.
         feed = R"({"extra":)" + std::string(600, '[') + std::string(600, ']') + "," + feed.substr(1);
       },
       "nested more than 512 levels"},
      {"plain HTTP archive",
       [this] {
         server.routes["/v1/feed.json"] = {
             200, R"({"version": "0.2.0", "url": "http://example.org/a.tar.gz", "size": 3, "ed25519": "x"})"};
       },
       "not offered over HTTPS"},
      {"missing archive",
       [this] {
         offer("0.2.0", "x");
         // The feed stays valid and only the archive is missing, so the failure comes from the
         // download.
         server.routes.erase("/v1/Quillo-0.2.0.tar.gz");
       },
       "download answered HTTP 404"},
  };
  // Install is chosen so that cases which reach an offer go on to download.
  choice = Updater::Choice::Install;
  for (auto& c : cases) {
    // Clearing the routes makes each case start empty; the "no feed" case then gets a 404.
    server.routes.clear();
    c.serve();
    recorder.calls.clear();
    shown.clear();
    Updater updater(recorder, setup());
    updater.checkForUpdates();
    ASSERT_TRUE(
        runMainLoopUntil([&] { return !shown.empty() && shown.back().starts_with("failed: "); }, PATIENCE))
        << c.name;
    EXPECT_NE(shown.back().find(c.reason), std::string::npos) << c.name << ": " << shown.back();
    EXPECT_NE(recorder.calls.back().find(c.reason), std::string::npos) << c.name;
    expectUntouched();
  }
}

// Without share/quillo/version the bundle is not updatable. The check still finds and offers
// 0.2.0, and choosing Install (choice 1) ends in error 6 with the PACKAGE_MANAGER text instead of
// a download.
TEST_F(UpdaterTest, ACopyThatIsNoBundleOfItsOwnIsLeftToThePackageManager) {
  offer("0.2.0", tarGz(bundleEntries("0.2.0", "new program")));
  fs::remove(bundle / "share/quillo/version"); // an installed prefix or a build tree
  choice = Updater::Choice::Install;
  Updater updater(recorder, setup());
  EXPECT_FALSE(updater.updatable());
  updater.checkForUpdates();
  // shown[0] is the offer and shown[1] is the failure.
  ASSERT_TRUE(runMainLoopUntil([&] { return shown.size() == 2; }, PATIENCE));
  EXPECT_EQ(shown[1], "failed: " + Updater::PACKAGE_MANAGER);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"found 0.2.0", "shows 0.2.0", "choice 1",
                                                      "error 6 " + Updater::PACKAGE_MANAGER}));
  EXPECT_EQ(readFile(bundle / "bin/quillo"), "old program");
  EXPECT_EQ(server.requests.size(), 1u) << "nothing downloaded";

  // Bundles at these paths count as not updatable.
  for (auto system : {"/usr/lib/quillo", "/opt/Quillo"}) {
    auto place = setup();
    place.bundle = system;
    EXPECT_FALSE(Updater(recorder, place).updatable()) << system;
  }
}

TEST_F(UpdaterTest, TheSwitchTheLastCheckAndTheSkippedVersionLiveInTheUpdatersOwnFile) {
  Updater updater(recorder, setup());
  EXPECT_TRUE(updater.automatic()) << "on until the user turns it off";
  EXPECT_FALSE(updater.lastCheck());
  updater.setAutomatic(false);
  EXPECT_FALSE(updater.automatic());
  // The switch is written as false into updates.json, and no state.json is created.
  EXPECT_EQ(Json::parse(readFile(setup().settings))["automatic"], false);
  EXPECT_FALSE(fs::exists(home.home() / ".quillo/state.json"));

  // A last check beyond the clock's span reads as none (it would overflow the clock).
  for (auto value : {"1e300", "-1e300", "4.7e9"}) {
    writeFile(setup().settings, std::string("{\"lastCheck\":") + value + "}");
    EXPECT_FALSE(updater.lastCheck()) << value;
  }
  writeFile(setup().settings, "{\"lastCheck\":1780000000.5}");
  // The half second is kept, so the last check is read with fractional seconds.
  EXPECT_EQ(updater.lastCheck(), Clock::fromSeconds(1'780'000'000.5));

  // Damaged files read as the defaults, and the next save writes only what it saves, compactly, with no
  // temporary file left beside it.
  std::string deep = std::string(2000, '[') + std::string(2000, ']');
  // Each damaged file reads as the defaults: switch on and nothing skipped. After the next save
  // the file holds only {"automatic":false}, so a "skipped" value in the damaged text is dropped.
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"broken", "[broken"},
      {"nested deep", R"({"automatic":false,"skipped":"0.2.0","x":)" + deep + "}"},
      {"too large", R"({"automatic":false,"skipped":"0.2.0"})" + std::string(Updater::SETTINGS_MAX, ' ')},
  };
  for (auto& c : cases) {
    writeFile(setup().settings, c.text);
    EXPECT_TRUE(updater.automatic()) << c.name;
    EXPECT_FALSE(updater.skipped()) << c.name;
    updater.setAutomatic(false);
    EXPECT_EQ(readFile(setup().settings), "{\"automatic\":false}\n") << c.name;
    std::vector<std::string> files;
    for (auto& entry : fs::directory_iterator(setup().settings.parent_path()))
      files.push_back(entry.path().filename());
    // After the save, updates.json is the only file in the folder.
    EXPECT_EQ(files, std::vector<std::string>{"updates.json"}) << c.name;
  }
}

// FakeClock replaces the updater's clock, so advance() moves time without waiting.
TEST_F(UpdaterTest, TheScheduleChecksWhileTheSwitchIsOnAndADayHasPassed) {
  FakeClock clock;
  offer("0.1.0", "x");
  Updater updater(recorder, setup());
  auto feedRequests = [&] {
    return std::count_if(server.requests.begin(), server.requests.end(),
                         [](auto& seen) { return seen.path == "/v1/feed.json"; });
  };
  updater.tick(true); // the first look after start checks whatever the last check's age
  ASSERT_TRUE(waitFor("error 1001"));
  EXPECT_EQ(feedRequests(), 1);
  // 23 hours after the check, the check is not yet due. The 0.2 s loop run gives any wrongly
  // started check time to reach the server.
  clock.advance(23 * 3600);
  updater.tick();
  runMainLoopUntil([] { return false; }, 0.2);
  EXPECT_EQ(feedRequests(), 1);
  // One more hour makes 24 since the check, which the schedule treats as due.
  clock.advance(3600);
  recorder.calls.clear();
  updater.tick();
  ASSERT_TRUE(waitFor("error 1001"));
  EXPECT_EQ(feedRequests(), 2);
  clock.advance(2 * Updater::DAY);
  // Even after two days, and even with tick(true), nothing is checked once the switch is off.
  updater.setAutomatic(false);
  updater.tick(true);
  runMainLoopUntil([] { return false; }, 0.2);
  EXPECT_EQ(feedRequests(), 2) << "switched off: no check";
}
