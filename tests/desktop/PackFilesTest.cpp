// Pack files opened with Quillo, end to end: the program (with the test's pack key and its dialogs
// answered, see helper/QuilloUnderTest.cpp) on a private desktop is started with a pack file, or handed
// one by a second start of the real program or by the file manager's way of opening files (the installed
// desktop entry and file type); the user's "yes" installs the pack and the pet switches character.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RealProgram.h"
#include "characters/PackMaker.h"
#include "core/State.h"
#include "support/Patience.h"
#include "support/Run.h"
#include "support/TempHome.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path WEB = fs::path(QUILLO_SOURCE_DIR) / "tests/desktop/fixtures/web";

// Waits in the page until the character "alpha" arrives as an event, and gives that event.
const char *AWAIT_ALPHA = R"(
  await pet('log', 'ready');
  for (let i = 0; i < 300; i++) {
    const event = __events.find(e => e[0] == 'pet' && e[1].id == 'alpha');
    if (event) return event;
    await new Promise(done => setTimeout(done, 100));
  }
  return 'no pet event';
)";

// In the real pet page: waits until it shows the character "alpha", and gives the character it shows.
const char *REAL_PAGE_AWAIT_ALPHA = R"(
  const root = document.documentElement;
  await window.webkit.messageHandlers.pet.postMessage({name: 'log', arg: 'ready'});
  for (let i = 0; i < 300 && root.dataset.character != 'alpha'; i++) await new Promise(done => setTimeout(done, 100));
  return root.dataset.character;
)";

// Waits a moment in the page and gives the character events it received.
const char *PET_EVENTS = R"(
  await pet('log', 'ready');
  await new Promise(done => setTimeout(done, 4000));
  return __events.filter(e => e[0] == 'pet');
)";

// Asks for the current character until it is "alpha".
const char *ASK_ALPHA = R"(
  for (let i = 0; i < 300; i++) {
    const current = await pet('pet');
    if (current && current.id == 'alpha') return current;
    await new Promise(done => setTimeout(done, 100));
  }
  return 'not alpha';
)";

} // namespace

class PackFiles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(managedDesktop().ready());
    managedDesktop().use();
    setenv("QUILLO_TEST_PACK_KEY", key.publicBase64().c_str(), 1);
    setenv("QUILLO_TEST_ANSWER", "first", 1);
    unsetenv("QUILLO_SNAPSHOT");
    saveState({{"welcomed", "0"}}); // a returning user: no welcome window in front
    fs::path dir = writePack(home.root / "alpha", {}, &key);
    Pack::zip(dir, pack);
  }
  void TearDown() override {
    unsetenv("QUILLO_TEST_PACK_KEY");
    unsetenv("QUILLO_TEST_ANSWER");
    unsetenv("QUILLO_EVAL");
  }

  // The program under test, started with `args` and a page script run after the page has loaded.
  std::unique_ptr<Process> start(const char *script, const std::vector<std::string> &args = {}) {
    setenv("QUILLO_EVAL", home.write("eval.js", script).c_str(), 1);
    std::vector<std::string> argv{QUILLO_UNDER_TEST};
    argv.insert(argv.end(), args.begin(), args.end());
    auto quillo = std::make_unique<Process>(argv);
    EXPECT_TRUE(quillo->waitFor("[lang] en")) << quillo->all();
    return quillo;
  }
  // The pack went in and the stand-in page got it as a fresh character.
  void expectSwitched(Process &quillo) {
    Json event = evalResult(quillo, PATIENCE);
    EXPECT_EQ(event, Json::parse(R"(["pet", {"id": "alpha", "renderer": "svg", "entry": "index.html",
                                  "version": "1.0", "states": [], "fresh": true}])"))
        << quillo.all();
    expectInstalled(quillo, "import.title");
  }
  // The user was asked and the pack went in.
  void expectInstalled(Process &quillo, const std::string &question) {
    EXPECT_NE(quillo.all().find("[test] dialog: " + question + "\n"), std::string::npos) << quillo.all();
    EXPECT_NE(quillo.all().find("[pets] installed alpha 1.0\n"), std::string::npos) << quillo.all();
    EXPECT_TRUE(fs::exists(home.home() / ".local/share/Quillo/pets/alpha/manifest.json"));
    EXPECT_EQ(loadState()["preset"], "alpha");
  }

  TempHome home{WEB};
  KeyPair key;
  fs::path pack = home.root / "Alpha.quillo";
};

TEST_F(PackFiles, StartedWithAPackFileItOffersItAndSwitches) {
  // The offer may come before the page has loaded: the page then reads the chosen character itself.
  auto quillo = start(ASK_ALPHA, {pack.string()});
  Json current = evalResult(*quillo, PATIENCE);
  EXPECT_NE(quillo->all().find("[test] dialog: import.title\n"), std::string::npos) << quillo->all();
  EXPECT_EQ(current["id"], "alpha") << quillo->all();
  EXPECT_EQ(loadState()["preset"], "alpha");
}

TEST_F(PackFiles, ASecondStartHandsThePackToTheRunningPet) {
  auto quillo = start(AWAIT_ALPHA);
  ASSERT_TRUE(quillo->waitFor("[page] ready", PATIENCE)) << quillo->all();
  RunResult again = runQuillo({pack.string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("[lang]"), std::string::npos) << "the second start only hands over";
  expectSwitched(*quillo);
}

TEST_F(PackFiles, ClosingTheDialogInstallsNothing) {
  setenv("QUILLO_TEST_ANSWER", "close", 1);
  auto quillo = start(PET_EVENTS);
  ASSERT_TRUE(quillo->waitFor("[page] ready", PATIENCE)) << quillo->all();
  EXPECT_EQ(runQuillo({pack.string()}).status, 0);
  EXPECT_TRUE(quillo->waitFor("[test] dialog: import.title\n")) << quillo->all();
  EXPECT_EQ(evalResult(*quillo, PATIENCE), Json::array());
  EXPECT_FALSE(fs::exists(home.home() / ".local/share/Quillo/pets/alpha"));
}

TEST_F(PackFiles, InstalledTheFileManagerOpensPackFilesWithQuillo) {
  fs::path prefix = home.root / "prefix";
  ASSERT_EQ(runProgram({"cmake", "--install", QUILLO_BUILD_DIR, "--prefix", prefix.string()}, 120).status, 0);
  for (auto file : {"bin/quillo", "share/applications/quillo.desktop", "share/mime/packages/quillo.xml",
                    "share/icons/hicolor/scalable/apps/quillo.svg", "share/quillo/app/locales/en.json"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  EXPECT_EQ(
      runProgram({"desktop-file-validate", (prefix / "share/applications/quillo.desktop").string()}).status,
      0);

  // The file manager's view of the installed prefix alone: what a pack file is and what opens it.
  std::vector<std::string> desktopEnv{"env", "XDG_DATA_DIRS=" + (prefix / "share").string() + ":/usr/share",
                                      "XDG_DATA_HOME=" + (home.root / "empty").string(),
                                      "XDG_CONFIG_HOME=" + (home.root / "empty").string()};
  auto withDesktop = [&](std::vector<std::string> command) {
    command.insert(command.begin(), desktopEnv.begin(), desktopEnv.end());
    return runProgram(command);
  };
  EXPECT_NE(withDesktop({"gio", "info", "-a", "standard::content-type", pack.string()})
                .out.find("application/x-quillo-pack"),
            std::string::npos);
  EXPECT_NE(withDesktop({"gio", "mime", "application/x-quillo-pack"}).out.find("quillo.desktop"),
            std::string::npos);

  // The running pet shows the real pet page of the installed web folder.
  setenv("QUILLO_WEB", (prefix / "share/quillo/app").c_str(), 1);
  auto quillo = start(REAL_PAGE_AWAIT_ALPHA);
  ASSERT_TRUE(quillo->waitFor("[page] ready", PATIENCE)) << quillo->all();
  EXPECT_EQ(withDesktop({"gio", "open", pack.string()}).status, 0);
  EXPECT_EQ(evalResult(*quillo, PATIENCE), "alpha") << quillo->all();
  expectInstalled(*quillo, "Install Alpha 1.0?");
}
