// The application's front end to the updater: what each callback does to `available`, the log and
// UPDATES_CHANGED, and one check against a real feed.
#include <gtest/gtest.h>

#include "BundleMaker.h"
#include "bundle/Updates.h"
#include "characters/LocalServer.h"
#include "platform/NotificationCenter.h"
#include "support/Patience.h"
#include "support/RunQueued.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

// The fixture counts UPDATES_CHANGED posts. QUILLO_OPEN and QUILLO_FEED are cleared before and
// after each test because Updates reads them from the environment.
class UpdatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    token = NotificationCenter::shared().observe(UPDATES_CHANGED, [this] { ++posts; });
    unsetenv("QUILLO_OPEN");
    unsetenv("QUILLO_FEED");
  }
  void TearDown() override {
    NotificationCenter::shared().remove(token);
    Updater::windows = {};
    unsetenv("QUILLO_OPEN");
    unsetenv("QUILLO_FEED");
  }
  std::string logged() { return TempHome::read(home.home() / ".quillo/app.log"); }

  TempHome home;
  fs::path bundle = home.root / "Quillo";
  // The .invalid feed host is never fetched. The one test that checks uses QUILLO_FEED instead.
  Updates updates{
      {bundle, "0.1.0", "https://updates.quillo.invalid/feed.json", home.home() / ".quillo/updates.json"}};
  // `item` is an update whose version reads "2.0"; the tests expect that value in `available` and
  // the log.
  Updater::Item item{"2.0", {}};
  int posts = 0;
  int token = 0;
};

TEST_F(UpdatesTest, AFoundUpdateIsLoggedAndOfferedOnALaterTurn) {
  updates.didFindValidUpdate(item);
  EXPECT_FALSE(updates.available) << "set on a later turn of the main loop";
  EXPECT_EQ(posts, 0);
  // runQueued runs the work queued for the main loop, which is when `available` is set and the
  // post is sent.
  runQueued();
  EXPECT_EQ(updates.available, "2.0");
  EXPECT_EQ(posts, 1);
  EXPECT_NE(logged().find(" [updates] found 2.0\n"), std::string::npos) << logged();
}

TEST_F(UpdatesTest, EachCallbackSetsWhatItShould) {
  struct Case {
    std::string name;
    std::function<void()> call;
    std::optional<std::string> available;
    int posts;
  } cases[] = {
      {"no update", [&] { updates.didNotFindUpdate(); }, std::nullopt, 1},
      {"about to install", [&] { updates.willInstallUpdate(item); }, std::nullopt, 1},
      {"skipped", [&] { updates.userDidMakeChoice(Updater::Choice::Skip, item); }, std::nullopt, 1},
      {"install chosen", [&] { updates.userDidMakeChoice(Updater::Choice::Install, item); }, "1.5", 0},
      {"dismissed", [&] { updates.userDidMakeChoice(Updater::Choice::Dismiss, item); }, "1.5", 0},
      {"shown by the updater", [&] { updates.willHandleShowingUpdate(true, item); }, "1.5", 0},
      {"left to the application", [&] { updates.willHandleShowingUpdate(false, item); }, "2.0", 1},
  };
  for (auto& c : cases) {
    updates.available = "1.5";
    posts = 0;
    c.call();
    runQueued();
    EXPECT_EQ(updates.available, c.available) << c.name;
    EXPECT_EQ(posts, c.posts) << c.name;
  }
  // Scheduled updates are never shown by the updater on the application's behalf, whatever the
  // second argument, while gentle reminders are supported.
  EXPECT_FALSE(updates.shouldHandleShowingScheduledUpdate(item, true));
  EXPECT_FALSE(updates.shouldHandleShowingScheduledUpdate(item, false));
  EXPECT_TRUE(updates.supportsGentleScheduledUpdateReminders());
}

TEST_F(UpdatesTest, ErrorsAreLoggedButNoUpdateIsNot) {
  // Only a NO_UPDATE error in Updater::DOMAIN is left out of the log. The same code from another
  // domain is logged, so both domain and code are compared.
  updates.didAbortWithError({Updater::DOMAIN, Updater::NO_UPDATE, "up to date"});
  updates.didAbortWithError({"elsewhere", Updater::NO_UPDATE, "Could not connect"});
  updates.didAbortWithError({Updater::DOMAIN, 3, "the update's signature does not match"});
  std::string log = logged();
  EXPECT_EQ(log.find("up to date"), std::string::npos) << log;
  EXPECT_NE(log.find(" [updates] Could not connect\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [updates] the update's signature does not match\n"), std::string::npos) << log;
}

TEST_F(UpdatesTest, OnlyUpdateNowInstallsAtOnce) {
  struct Case {
    std::optional<std::string> open;
    bool installs;
  } cases[] = {{std::nullopt, false},
               {"", false},
               {"Update-now", false},
               {"update-now ", false},
               {"update-now", true}};
  for (auto& c : cases) {
    if (c.open) {
      setenv("QUILLO_OPEN", c.open->c_str(), 1);
    } else {
      unsetenv("QUILLO_OPEN");
    }
    // The log is removed each round, so a declining case must leave it empty.
    fs::remove(home.home() / ".quillo/app.log");
    bool installed = false;
    // When it installs, the install callback has already run by the time the call returns.
    EXPECT_EQ(updates.willInstallUpdateOnQuit(item, [&] { installed = true; }), c.installs)
        << c.open.value_or("unset");
    EXPECT_EQ(installed, c.installs);
    if (c.installs) {
      EXPECT_NE(logged().find(" [updates] installing 2.0\n"), std::string::npos);
    } else {
      EXPECT_EQ(logged(), "") << c.open.value_or("unset");
    }
  }
}

TEST_F(UpdatesTest, WritingTheSwitchAlwaysPosts) {
  EXPECT_TRUE(updates.automatic());
  // The setter posts even when the value does not change.
  updates.automatic(true);
  EXPECT_EQ(posts, 1) << "posted although nothing changed";
  updates.automatic(false);
  EXPECT_EQ(posts, 2);
  EXPECT_FALSE(updates.automatic());
  EXPECT_FALSE(updates.lastCheck());
}

TEST_F(UpdatesTest, TheFeedAddressComesFromQuilloFeed) {
  EXPECT_EQ(updates.feedURLString(), std::nullopt);
  LocalServer server;
  server.routes["/v1/feed.json"] = {
      200, R"({"version": "0.2.0", "url": "Quillo.tar.gz", "size": 10, "ed25519": "x"})"};
  setenv("QUILLO_FEED", (server.base() + "feed.json").c_str(), 1);
  EXPECT_EQ(updates.feedURLString(), server.base() + "feed.json");

  // A check the user started and then put off: found, offered, one post.
  std::vector<std::string> offered;
  // Dismissing keeps the download from starting, so the archive's size 10 and signature "x" are
  // never checked.
  Updater::windows.offer = [&](const Updater::Item& found, const std::string&) {
    offered.push_back(found.displayVersion);
    return Updater::Choice::Dismiss;
  };
  updates.check();
  ASSERT_TRUE(runMainLoopUntil([&] { return updates.available.has_value(); }, PATIENCE));
  // `available` becomes set before the queued post runs, so runQueued flushes it before posts is
  // counted.
  runQueued();
  EXPECT_EQ(updates.available, "0.2.0");
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(offered, std::vector<std::string>{"0.2.0"});
  EXPECT_TRUE(updates.lastCheck().has_value());
  EXPECT_NE(logged().find(" [updates] found 0.2.0\n"), std::string::npos) << logged();
}
