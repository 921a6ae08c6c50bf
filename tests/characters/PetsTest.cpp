/*
 * Tests the Pets library against real pack folders: built-in packs are written unsigned under
 * Pets::builtInDir(), installed ones are signed with the fixture's key under Pets::installedDir(),
 * and TestHooks::packKey() points at that key while the fixture lives. Downloaded archives go
 * through Pets::inspect, which unpacks and verifies into a temporary folder, then Pets::install,
 * which moves the result into the installed folder; Pets::prune drops installed copies that the
 * built-in ones have caught up with.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "characters/PackMaker.h"
#include "characters/Pets.h"
#include "core/State.h"
#include "platform/Paths.h"
#include "support/DeepFolder.h"
#include "support/TempHome.h"
#include "support/TestHooks.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A library with a test key: built-in packs go to WEB_DIR/pets, installed ones (signed) to the data folder.
class PetsTest : public ::testing::Test {
protected:
  // saved is initialised before this body runs, so it holds the hook's previous value before it is
  // replaced, and the destructor puts that value back.
  PetsTest() { TestHooks::packKey() = key.publicKey; }
  ~PetsTest() override { TestHooks::packKey() = saved; }

  fs::path builtIn(const PackRecipe& recipe) { return writePack(Pets::builtInDir() / recipe.id, recipe); }
  fs::path installed(const PackRecipe& recipe, const std::string& folder = "") {
    // An explicit folder lets a test put a pack under another id's folder name.
    return writePack(Pets::installedDir() / (folder.empty() ? recipe.id : folder), recipe, &key);
  }
  static PackRecipe pack(const std::string& id, const std::string& version, const std::string& name = "") {
    PackRecipe recipe;
    recipe.id = id;
    recipe.version = version;
    recipe.name = name.empty() ? id : name;
    return recipe;
  }
  // Lines of the log file that contain `text`.
  static int logged(const std::string& text) {
    // Counts cover the whole log, so a later expectation includes lines written earlier in the
    // same test.
    std::ifstream in(DATA_DIR / "app.log");
    int count = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  static std::vector<std::string> temporaryItems() {
    std::vector<std::string> names;
    // Only the top level is listed; a single leftover item there is enough to fail.
    for (auto& item : fs::directory_iterator(Paths::temporary())) names.push_back(item.path().filename());
    return names;
  }
  fs::path archive(const PackRecipe& recipe) {
    fs::path zip = home.root / (recipe.id + ".quillo");
    writePack(home.root / "source" / recipe.id, recipe, &key);
    Pack::zip(home.root / "source" / recipe.id, zip);
    return zip;
  }

  TempHome home;
  KeyPair key;
  Pack::Key saved = TestHooks::packKey();
};

TEST_F(PetsTest, NewerVersionWinsAndTiesKeepTheBuiltInPack) {
  struct Case {
    std::string builtInVersion, installedVersion;
    bool builtInWins;
  };
  // A tie keeps the built-in copy, a newer installed version wins, and an older one loses; all()
  // must list only the winner, in the same folder that find returns.
  for (auto& row : std::vector<Case>{{"1.0", "1.0", true}, {"1.0", "1.0.1", false}, {"2.0", "1.9", true}}) {
    fs::remove_all(home.web() / "pets");
    fs::remove_all(Pets::installedDir());
    builtIn(pack("alpha", row.builtInVersion));
    installed(pack("alpha", row.installedVersion));
    auto found = Pets::find("alpha");
    ASSERT_TRUE(found) << row.installedVersion;
    EXPECT_EQ(found->builtIn, row.builtInWins) << row.installedVersion;
    auto all = Pets::all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].builtIn, row.builtInWins) << row.installedVersion;
    EXPECT_EQ(all[0].dir, found->dir);
  }
}

TEST_F(PetsTest, AllSortsByDisplayNameLikeAFileBrowser) {
  builtIn(pack("zed", "1", "Zed"));
  builtIn(pack("item10", "1", "Item 10"));
  installed(pack("item9", "1", "item 9"));
  builtIn(pack("alpha", "1", "alpha"));
  std::vector<std::string> ids;
  for (auto& found : Pets::all()) ids.push_back(found.id());
  // Display names are compared without regard to case and with numbers by value, so "item 9" comes
  // before "Item 10", whether the pack is built in or installed.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "item9", "item10", "zed"}));
}

TEST_F(PetsTest, FindOnlyTakesTheFolderOfItsId) {
  installed(pack("beta", "1"), "alpha"); // folder "alpha" holds the pack "beta"
  // find looks only in the folder named by the id and needs the manifest id to match, so neither
  // id is found, while all() still lists the pack by its manifest id.
  EXPECT_FALSE(Pets::find("alpha"));
  EXPECT_FALSE(Pets::find("beta"));
  ASSERT_EQ(Pets::all().size(), 1u);
  EXPECT_EQ(Pets::all()[0].id(), "beta");
  builtIn(pack("gamma", "1"));
  // Empty, climbing, slash-ended, upper-case and ".." ids are all refused even though gamma
  // exists.
  for (std::string id : {"", "../pets/gamma", "gamma/", "GAMMA", ".."}) EXPECT_FALSE(Pets::find(id)) << id;
}

TEST_F(PetsTest, InstalledPacksAreVerifiedOncePerStamp) {
  installed(pack("alpha", "1"));
  fs::path bad = installed(pack("broken", "1"));
  writeFile(bad / "index.html", "<html>tampered</html>");
  fs::create_directories(Pets::installedDir() / "empty");

  // all() and find both look at broken, yet the log holds one line, because the second look reuses
  // the cached failure; the empty folder is skipped without a line.
  EXPECT_EQ(Pets::all().size(), 1u);
  EXPECT_FALSE(Pets::find("broken"));
  EXPECT_EQ(logged("[characters] broken isn't as it was signed (index.html was changed); not used"), 1);
  EXPECT_EQ(logged("empty"), 0);

  // Touching a file changes the stamp, so the folder is checked (and logged) again.
  fs::last_write_time(bad / "index.html", fs::last_write_time(bad / "index.html") + std::chrono::seconds(5));
  EXPECT_FALSE(Pets::find("broken"));
  EXPECT_EQ(logged("broken isn't as it was signed"), 2);

  // A changed byte with the same size and time keeps the cached result.
  fs::path good = Pets::installedDir() / "alpha" / "index.html";
  auto time = fs::last_write_time(good);
  std::string bytes = readFile(good);
  // Replaces the 'h' of "<html>", so the size stays the same, and the old time is restored
  // afterwards.
  bytes[1] = 'X';
  writeFile(good, bytes);
  fs::last_write_time(good, time);
  EXPECT_TRUE(Pets::find("alpha"));
}

TEST_F(PetsTest, CurrentFallsBackToTheDefault) {
  builtIn(pack("alpha", "1"));
  struct Case {
    std::optional<json> preset;
    std::string id;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (auto& row : cases) {
      saveState({{"preset", row.preset}});
      // A preset naming an existing pack is kept and anything else falls back to typist, which
      // currentId returns even before such a pack exists, while current() then finds nothing.
      EXPECT_EQ(Pets::currentId(), row.id) << (row.preset ? row.preset->dump() : "none");
    }
  };
  check({{json("alpha"), "alpha"}, {std::nullopt, "typist"}});
  EXPECT_FALSE(Pets::current());
  builtIn(pack("typist", "1"));
  check({{json("alpha"), "alpha"}, {std::nullopt, "typist"}, {json(5), "typist"}, {json("ghost"), "typist"}});
  EXPECT_EQ(Pets::current()->id(), "typist");
}

TEST_F(PetsTest, PageHoldsFiveKeys) {
  PackRecipe recipe = pack("alpha", "1.2");
  builtIn(recipe);
  EXPECT_EQ(Pets::find("alpha")->page(), (json{{"id", "alpha"},
                                               {"renderer", "svg"},
                                               {"entry", "index.html"},
                                               {"version", "1.2"},
                                               {"states", json::array()}}));
  recipe.extra = {{"states", {"idle", "work"}}};
  // Rewriting the built-in pack with states must show in the next find, so the earlier page is not
  // served again.
  builtIn(recipe);
  EXPECT_EQ(Pets::find("alpha")->page()["states"], json({"idle", "work"}));
  EXPECT_EQ(Pets::appVersion(), QUILLO_VERSION);
}

TEST_F(PetsTest, InspectUnpacksAndVerifiesIntoAPrivateFolder) {
  auto result = Pets::inspect(archive(pack("alpha", "1.0")));
  EXPECT_EQ(result.manifest.id, "alpha");
  EXPECT_EQ(result.dir, result.temp / "pack");
  EXPECT_EQ(result.temp.parent_path(), Paths::temporary());
  EXPECT_TRUE(result.temp.filename().string().starts_with("quillo-"));
  // The folder name is "quillo-" (7 characters) followed by 36 more.
  EXPECT_EQ(result.temp.filename().string().size(), 7u + 36u);
  EXPECT_TRUE(fs::exists(result.dir / "index.html"));
  EXPECT_EQ(fs::status(result.temp).permissions() & fs::perms::all, fs::perms::owner_all);
  // inspect leaves the temporary folder for the caller to remove.
  fs::remove_all(result.temp);
}

TEST_F(PetsTest, InspectFailuresLeaveNoTemporaryFolder) {
  builtIn(pack("typist", "2.0"));
  fs::path bad = home.root / "bad.quillo";
  KeyPair stranger;
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string message;
  };
  // A pack that is built in at the same or a newer version is refused, with the built-in version
  // in the message; the last call shows that 2.1 over a built-in 2.0 is accepted.
  const std::vector<Case> cases{
      {"built in at the same version", [&] { return archive(pack("typist", "2.0")); },
       "typist is built in, at version 2.0"},
      {"built in at a newer version", [&] { return archive(pack("typist", "1.9")); },
       "typist is built in, at version 2.0"},
      {"unreadable archive",
       [&] {
         writeFile(bad, "garbage");
         return bad;
       },
       "unpacking failed"},
      {"climbing entry",
       [&] {
         writeZip(bad, {{"../x", "x"}});
         return bad;
       },
       "unsafe path in the archive: ../x"},
      {"a folder deeper than a path",
       [&] {
         writeZip(bad, {{deepFolderName(), "", AE_IFDIR}, {"../x", "x"}});
         return bad;
       },
       "unsafe path in the archive: ../x"},
      {"signed by someone else",
       [&] {
         writePack(home.root / "other", pack("other", "1"), &stranger);
         Pack::zip(home.root / "other", bad);
         return bad;
       },
       "signature doesn't match"},
  };
  OpenFilesLimit desktop;
  for (auto& row : cases) {
    std::string message;
    try {
      Pets::inspect(row.make());
    } catch (const Pack::Problem& error) {
      message = error.what();
    }
    EXPECT_EQ(message, row.message) << row.name;
    // Whichever step fails, Paths::temporary() must be empty afterwards.
    EXPECT_EQ(temporaryItems(), std::vector<std::string>{}) << row.name;
  }
  EXPECT_EQ(Pets::inspect(archive(pack("typist", "2.1"))).manifest.version, "2.1");
}

TEST_F(PetsTest, InstallMovesInAndReplaces) {
  auto first = Pets::inspect(archive(pack("alpha", "1.0")));
  Pets::install(first.dir, first.manifest);
  EXPECT_EQ(Pets::find("alpha")->manifest.version, "1.0");
  // install moves the unpacked folder, so first.dir no longer exists.
  EXPECT_FALSE(fs::exists(first.dir));

  PackRecipe newer = pack("alpha", "1.1");
  newer.files = {{"index.html", "<html>new</html>"}};
  auto second = Pets::inspect(archive(newer));
  Pets::install(second.dir, second.manifest);
  auto found = Pets::find("alpha");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->manifest.version, "1.1");
  EXPECT_EQ(found->dir, Pets::installedDir() / "alpha");
  EXPECT_EQ(readFile(found->dir / "index.html"), "<html>new</html>");
  fs::remove_all(first.temp);
  fs::remove_all(second.temp);
  std::vector<std::string> left;
  for (auto& item : fs::directory_iterator(Pets::installedDir())) left.push_back(item.path().filename());
  // After a replacement only alpha remains: no staging folder or old copy is left beside it.
  EXPECT_EQ(left, std::vector<std::string>{"alpha"});
}

TEST_F(PetsTest, InstallCrossesFileSystems) {
  char pattern[] = "/dev/shm/quillo-test-XXXXXX";
  struct stat shm {
  }, temp{};
  // Skipped unless a folder can be made on /dev/shm and it sits on a different device from
  // Paths::temporary().
  if (!g_mkdtemp(pattern) || ::stat(pattern, &shm) != 0 || ::stat(Paths::temporary().c_str(), &temp) != 0 ||
      shm.st_dev == temp.st_dev)
    GTEST_SKIP() << "no second file system to install onto";
  // Puts the data folder on that device, so install has to carry the pack across file systems,
  // once fresh and once replacing an existing copy.
  setenv("XDG_DATA_HOME", pattern, 1);
  for (std::string version : {"1.0", "1.1"}) {
    auto result = Pets::inspect(archive(pack("alpha", version)));
    Pets::install(result.dir, result.manifest);
    fs::remove_all(result.temp);
    fs::remove_all(home.root / "source");
    EXPECT_EQ(Pets::find("alpha")->manifest.version, version);
  }
  std::vector<std::string> left;
  for (auto& item : fs::directory_iterator(Pets::installedDir())) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"alpha"});
  fs::remove_all(pattern);
}

TEST_F(PetsTest, InstallFailsWhenTheFolderCannotBeMade) {
  // A plain file stands where the test expects the data folder, so making the installed folder
  // throws filesystem_error.
  writeFile(Paths::dataHome() / "Quillo", "a file where the folder must go");
  auto result = Pets::inspect(archive(pack("alpha", "1.0")));
  EXPECT_THROW(Pets::install(result.dir, result.manifest), fs::filesystem_error);
  fs::remove_all(result.temp);
}

TEST_F(PetsTest, PruneRemovesCopiesTheAppHasCaughtUpWith) {
  builtIn(pack("alpha", "1.0"));
  builtIn(pack("beta", "1.0"));
  installed(pack("alpha", "1.0"));
  installed(pack("beta", "1.1"));
  installed(pack("gamma", "1.0"));
  // alpha 1.0 equals its built-in 1.0 and is removed; beta 1.1 is newer than its built-in and
  // gamma has none, so both stay, and the log names the one removal.
  Pets::prune();
  EXPECT_FALSE(fs::exists(Pets::installedDir() / "alpha"));
  EXPECT_TRUE(fs::exists(Pets::installedDir() / "beta"));
  EXPECT_TRUE(fs::exists(Pets::installedDir() / "gamma"));
  EXPECT_EQ(logged("[characters] removed the downloaded alpha 1.0: the app has 1.0"), 1);
}

} // namespace
