/*
 * Exercises the background character-update logic against a served catalog: when a check is due,
 * how ticks and the automatic switch start one, which installed characters count as outdated and
 * how they are updated, and which catalog ids count as fresh. The fixture routes the automatic
 * switch to its own `on` flag and the change callback into `changes`, so a test starts checks
 * directly and waits on `changes` to learn that one finished. The last check time lives in saved
 * state as `catalogChecked`, written relative to the fake clock.
 */
#include "characters/ServedCatalog.h"
#include "core/State.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "support/Patience.h"

namespace fs = std::filesystem;
using nlohmann::json;

class CharacterUpdatesTest : public ServedCatalog {
protected:
  CharacterUpdatesTest() {
    // The switch is read at each call, so flipping `on` mid-test changes what later ticks and
    // notifications do.
    CharacterUpdates::automatic = [this] { return on; };
    // Each finished check appends the ids it updated, even an empty list, and changed() counts
    // these reports.
    CharacterUpdates::onChange = [this](const std::vector<std::string> &ids) { changes.push_back(ids); };
  }
  // Waits for the check under way to tell its result.
  bool changed(size_t count = 1) {
    // count lets a test wait for a second or later report; the result is false if PATIENCE runs
    // out first.
    return runMainLoopUntil([&] { return changes.size() >= count; }, PATIENCE);
  }
  // Saves the fake clock's now minus seconds, so checkedAgo(3600) stores a time one hour back and
  // a negative value stores a future time.
  void checkedAgo(double seconds) { saveState({{"catalogChecked", Clock::seconds(clock.now()) - seconds}}); }

  FakeClock clock;
  bool on = true;
  std::vector<std::vector<std::string>> changes;
};

TEST_F(CharacterUpdatesTest, DueBounds) {
  // A missing timestamp and a non-numeric one both count as due, so broken state never blocks
  // checks.
  saveState({{"catalogChecked", std::nullopt}});
  EXPECT_TRUE(CharacterUpdates::due()) << "never checked";
  saveState({{"catalogChecked", "yesterday"}});
  EXPECT_TRUE(CharacterUpdates::due()) << "not a number";
  // One day is the threshold: 23 h ago isn't due and 24 h is; 120 s in the future counts as due,
  // while 30 s ahead and exactly now don't.
  const std::vector<std::pair<double, bool>> cases = {
      {23 * 3600, false}, {24 * 3600, true}, {-120, true}, {-30, false}, {0, false}};
  for (auto [ago, due] : cases) {
    checkedAgo(ago);
    EXPECT_EQ(CharacterUpdates::due(), due) << "checked " << ago << " s ago";
  }
}

TEST_F(CharacterUpdatesTest, ATickChecksOnlyWhenDueAndOn) {
  serve({});
  // Counts how often the local server was asked for the catalog file, which shows whether a tick
  // fetched.
  auto catalogRequests = [&] {
    return std::count_if(server.requests.begin(), server.requests.end(),
                         [](auto &seen) { return seen.path == "/v1/catalog.json"; });
  };
  // Later counts are compared with this baseline rather than with zero.
  auto before = catalogRequests();
  // One hour ago isn't due, so this tick must not fetch.
  checkedAgo(3600);
  CharacterUpdates::tick();
  on = false;
  // Due now, but the switch is off, so this tick must not fetch either.
  checkedAgo(2 * 86400);
  CharacterUpdates::tick();
  // The empty task and the 0.3 s spin, whose predicate is never true, give anything the ticks
  // queued time to run before counting.
  mainQueue().async([] {});
  runMainLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(catalogRequests(), before) << "not due, then switched off";
  EXPECT_TRUE(changes.empty());

  on = true;
  CharacterUpdates::tick();
  CharacterUpdates::tick(); // a check runs already: nothing more
  ASSERT_TRUE(changed());
  EXPECT_EQ(catalogRequests(), before + 1);
  // One report with no ids, since the served catalog is empty.
  EXPECT_EQ(changes, (std::vector<std::vector<std::string>>{{}}));
  // A successful check stores the fake clock's current time.
  EXPECT_EQ(loadState()["catalogChecked"], Clock::seconds(clock.now()));
  EXPECT_FALSE(CharacterUpdates::due());
}

TEST_F(CharacterUpdatesTest, AnOfflineCheckLeavesTheLastTime) {
  // A 500 reply makes the catalog fetch fail.
  server.routes["/v1/catalog.json"] = {500, ""};
  checkedAgo(2 * 86400);
  CharacterUpdates::check();
  // A failed check still reports through the change callback.
  ASSERT_TRUE(changed());
  // The failure marks the catalog offline and leaves catalogChecked two days back.
  EXPECT_TRUE(Catalog::offline());
  EXPECT_TRUE(CharacterUpdates::due()) << "tried again at the next tick";
}

TEST_F(CharacterUpdatesTest, SwitchingOnChecksAtOnce) {
  serve({});
  on = false;
  checkedAgo(60); // not due
  // start comes first; the posts below only matter once it has run.
  CharacterUpdates::start();
  NotificationCenter::shared().post(CharacterUpdates::SWITCH_CHANGED); // still off
  on = true;
  // Switching on starts a check at once, although the last check was only 60 s ago.
  NotificationCenter::shared().post(CharacterUpdates::SWITCH_CHANGED);
  NotificationCenter::shared().post(CharacterUpdates::SWITCH_CHANGED); // on already: nothing more
  ASSERT_TRUE(changed());
  // Waiting out 0.3 s would let a second check show up as a second report.
  runMainLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(CharacterUpdatesTest, OutdatedCharactersAreUpdatedOneAfterTheOther) {
  builtIn("bolt", "1.2");
  installedPack("alpha", "1.9");
  installedPack("beta", "1.0");
  installedPack("gamma", "1.2");
  serve({
      {.id = "alpha", .version = "1.10"}, // its download fails
      {.id = "beta", .version = "1.1", .pack = PackRecipe{.id = "beta", .version = "1.1"}},
      {.id = "gamma", .version = "1.2.0", .pack = PackRecipe{.id = "gamma", .version = "1.2.0"}}, // same
      {.id = "bolt", .version = "2.0", .extra = {{"minApp", "99"}}},                              // too new
      {.id = "delta", .version = "5.0"},                                                          // not had
  });
  // Versions compare part by part as numbers: 1.10 beats 1.9, 1.1 beats 1.0, 1.2.0 equals 1.2,
  // bolt's newer entry needs a newer app through minApp, and delta isn't installed.
  auto outdated = CharacterUpdates::outdated();
  std::vector<std::string> ids;
  for (auto &entry : outdated)
    ids.push_back(entry.id);
  // alpha counts as outdated even though its download will fail.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));

  // Updates run one after another, and alpha's failure doesn't stop beta's.
  CharacterUpdates::check();
  ASSERT_TRUE(changed());
  // Only ids that were really updated are reported.
  EXPECT_EQ(changes.back(), (std::vector<std::string>{"beta"}));
  EXPECT_EQ(Pets::find("beta")->manifest.version, "1.1");
  EXPECT_EQ(Pets::find("alpha")->manifest.version, "1.9");
  auto lines = logLines();
  // alpha has no served pack, so its download gets a 404.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[characters] couldn't update alpha: status 404"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[characters] updated beta 1.0 \u2192 1.1"), lines.end());
  // Neither the failed nor the successful update leaves temporary files.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CharacterUpdatesTest, InstallFailuresLeaveNothingBehind) {
  PackRecipe tampered{.id = "bad"};
  // The test expects this files entry to make the install fail.
  tampered.extra = {{"files", {{"index.html", std::string(64, '0')}}}};
  // "other" serves a pack whose own id is "someone", which the id check must reject.
  serve({
      {.id = "other", .pack = PackRecipe{.id = "someone"}},
      {.id = "bad", .pack = tampered},
      {.id = "fine", .version = "1.3", .pack = PackRecipe{.id = "fine", .version = "1.3"}},
  });
  // Waits for the install callback and, if it never comes, returns an error result so the
  // expectations fail visibly.
  auto install = [](const std::string &id) {
    std::optional<CharacterUpdates::Installed> result;
    CharacterUpdates::install(*Catalog::pet(id), [&](CharacterUpdates::Installed done) { result = done; });
    runMainLoopUntil([&] { return result.has_value(); }, PATIENCE);
    return result.value_or(CharacterUpdates::Installed{.error = "never finished"});
  };
  auto other = install("other");
  EXPECT_FALSE(other.manifest);
  EXPECT_EQ(other.error, "the pack holds someone, not other");
  auto bad = install("bad");
  EXPECT_FALSE(bad.manifest);
  EXPECT_NE(bad.error, "");
  // Neither the mismatched pack's own id nor the tampered pack may end up installed.
  EXPECT_FALSE(Pets::find("someone"));
  EXPECT_FALSE(Pets::find("bad"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  auto fine = install("fine");
  ASSERT_TRUE(fine.manifest) << fine.error;
  EXPECT_EQ(Pets::find("fine")->manifest.version, "1.3");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CharacterUpdatesTest, FreshSeenAndNoted) {
  installedPack("mine", "1.0");
  serve({{.id = "one"}, {.id = "mine"}});
  // Before any seen list exists, nothing is fresh.
  EXPECT_EQ(CharacterUpdates::fresh(), std::set<std::string>{}) << "nothing seen yet";
  CharacterUpdates::noted();
  // noted stores the whole first catalog as seen, installed ids included, sorted.
  EXPECT_EQ(loadState()["catalogSeen"], (json{"mine", "one"})) << "the first catalog counts as seen";

  serve({{.id = "one"}, {.id = "two"}, {.id = "mine"}, {.id = "also-mine"}});
  installedPack("also-mine", "1.0");
  // "two" is fresh; "also-mine" is new to the catalog but installed.
  EXPECT_EQ(CharacterUpdates::fresh(), std::set<std::string>{"two"}) << "installed ids are never fresh";
  CharacterUpdates::noted(); // only the first time
  // fresh is unchanged because the second noted() left the seen list alone.
  EXPECT_EQ(CharacterUpdates::fresh(), std::set<std::string>{"two"});

  int writes = 0;
  // Counting STATE_CHANGED posts shows whether seen() wrote the state.
  int token = NotificationCenter::shared().observe(STATE_CHANGED, [&] { ++writes; });
  // seen merges every current catalog id into the seen list in one write.
  CharacterUpdates::seen();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(loadState()["catalogSeen"], (json{"also-mine", "mine", "one", "two"}));
  EXPECT_EQ(CharacterUpdates::fresh(), std::set<std::string>{});
  CharacterUpdates::seen();
  EXPECT_EQ(writes, 1) << "nothing new: nothing written";
  NotificationCenter::shared().remove(token);

  // A seen list that isn't an array makes nothing fresh, and the next seen() rebuilds it from the
  // catalog.
  saveState({{"catalogSeen", "broken"}});
  EXPECT_EQ(CharacterUpdates::fresh(), std::set<std::string>{});
  CharacterUpdates::seen();
  EXPECT_EQ(loadState()["catalogSeen"], (json{"also-mine", "mine", "one", "two"}));
}
