// The installed program end to end: a real bundle folder holding the program (with the test's update key,
// see helper/QuilloUnderTest.cpp) moves itself out of Downloads, follows its folder when it is renamed,
// quits when it is deleted, and replaces itself from a signed feed and starts again.
#include <signal.h>

#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "RealProgram.h"
#include "SessionBus.h"
#include "bundle/Bundle.h"
#include "bundle/BundleMaker.h"
#include "characters/Archive.h"
#include "characters/LocalServer.h"
#include "platform/FileText.h"
#include "settings/Login.h"
#include "support/Patience.h"
#include "support/Run.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

const fs::path WEB = fs::path(QUILLO_SOURCE_DIR) / "tests/desktop/fixtures/web";

// The feed server on a thread of its own: the test waits on the program, not on a main loop.
class ServerThread {
public:
  explicit ServerThread(std::map<std::string, LocalServer::Route> routes) {
    thread = std::thread([this, routes] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      {
        LocalServer server;
        server.routes = routes;
        loop = g_main_loop_new(context, false);
        port = server.port;
        g_main_loop_run(loop);
      }
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    while (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~ServerThread() {
    g_main_loop_quit(loop);
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port.load()) + "/v1/"; }

private:
  std::thread thread;
  GMainLoop* loop = nullptr;
  std::atomic<int> port{0};
};

} // namespace

class BundleEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(managedDesktop().ready());
    managedDesktop().use();
    for (auto name : {"QUILLO_OPEN", "QUILLO_MOVE_TO", "QUILLO_FEED", "QUILLO_SNAPSHOT"}) unsetenv(name);
    setenv("QUILLO_EVAL", home.write("eval.js", "return 'loaded';").c_str(), 1);
    setenv("QUILLO_TEST_UPDATE_KEY", key.publicBase64().c_str(), 1);
  }
  void TearDown() override {
    stopStarted();
    for (auto name :
         {"QUILLO_OPEN", "QUILLO_MOVE_TO", "QUILLO_FEED", "QUILLO_EVAL", "QUILLO_TEST_UPDATE_KEY", "XDG_CONFIG_HOME"})
      unsetenv(name);
  }

  // A bundle folder of `version` whose program is the program under test.
  void makeBundle(const fs::path& folder, const std::string& version = "0.1.0") {
    fs::create_directories(folder / "bin");
    fs::copy_file(QUILLO_UNDER_TEST, folder / "bin/quillo");
    writeFile(folder / "share/quillo/version", version + "\n");
  }
  // Waits until no instance holds the single-instance name, so the next start is the only one: the bus
  // takes the name back from an instance that ended (killed by the test, or quitting) a moment after its
  // connection closed.
  static void awaitNoInstance() {
    EXPECT_TRUE(PrivateDesktop::until([] { return !onBus("app.brovi.quillo"); }, PATIENCE))
        << "an instance still runs";
  }
  std::unique_ptr<Process> start(const fs::path& folder) {
    awaitNoInstance();
    auto quillo = std::make_unique<Process>(std::vector<std::string>{(folder / "bin/quillo").string()});
    EXPECT_TRUE(quillo->waitFor("[lang] en")) << quillo->all();
    return quillo;
  }
  // The process id of a program that started from `program` after the first one, once the log says so.
  std::optional<long> startedAgainFrom(const fs::path& program, long first) {
    std::optional<long> found;
    PrivateDesktop::until(
        [&] {
          std::string log = TempHome::read(home.home() / ".quillo/app.log");
          std::regex line(" \\[test\\] started (\\d+) (.*)\n");
          for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
               ++it) {
            long pid = std::stol((*it)[1]);
            if (pid != first && (*it)[2] == program.string()) found = pid;
          }
          return found.has_value();
        },
        PATIENCE);
    if (found) started.push_back(*found);
    return found;
  }
  // Serves a feed offering `archive` as version 0.2.0, signed by `signer`, and has the program started next
  // install it at once from there.
  std::unique_ptr<ServerThread> serveUpdate(const std::string& archive, const KeyPair& signer) {
    nlohmann::json feed{{"version", "0.2.0"},
                        {"url", "Quillo-0.2.0.tar.gz"},
                        {"size", archive.size()},
                        {"ed25519", signer.sign(archive)},
                        {"notes", "New."}};
    auto server = std::make_unique<ServerThread>(std::map<std::string, LocalServer::Route>{
        {"/v1/feed.json", {200, feed.dump()}}, {"/v1/Quillo-0.2.0.tar.gz", {200, archive}}});
    makeBundle(bundle);
    setenv("QUILLO_OPEN", "update-now", 1);
    setenv("QUILLO_FEED", (server->base() + "feed.json").c_str(), 1);
    return server;
  }
  // Programs started again are not children of the test: gone once their process has ended (a zombie
  // that nobody reaps has ended too).
  void stopStarted() {
    for (long pid : started) {
      kill(static_cast<pid_t>(pid), SIGKILL);
      PrivateDesktop::until(
          [pid] {
            std::string stat = TempHome::read("/proc/" + std::to_string(pid) + "/stat");
            size_t close = stat.rfind(')');
            return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
          },
          20);
    }
    started.clear();
  }
  // Waits until the program's page has loaded: by then the launch step is over.
  void awaitLaunched(Process& quillo) { EXPECT_EQ(evalResult(quillo, PATIENCE), "loaded") << quillo.all(); }

  TempHome home{WEB};
  KeyPair key;
  fs::path bundle = home.root / "Apps/Quillo";
  std::vector<long> started;
};

TEST_F(BundleEndToEnd, TheBundleArchiveUnpacksAnywhereAndRuns) {
  RunResult made = runProgram({"cmake", "--build", QUILLO_BUILD_DIR, "--target", "bundle"}, 600);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::vector<fs::path> archives;
  for (auto& entry : fs::directory_iterator(QUILLO_BUILD_DIR))
    if (entry.path().filename().string().starts_with("Quillo-" QUILLO_VERSION "-linux-") &&
        entry.path().string().ends_with(".tar.gz"))
      archives.push_back(entry.path());
  ASSERT_EQ(archives.size(), 1u);

  // Unpacked the way the updater unpacks it: one folder "Quillo", a bundle of this version.
  fs::path place = home.root / "some/where";
  Archive::unpack(archives[0], place, Archive::Format::TarGz, {1ull << 30, 50000, true});
  std::vector<std::string> top;
  for (auto& entry : fs::directory_iterator(place)) top.push_back(entry.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"Quillo"});
  fs::path unpacked = place / "Quillo";
  EXPECT_TRUE(Bundle::isBundle(unpacked));
  EXPECT_EQ(Bundle::version(unpacked), QUILLO_VERSION);
  EXPECT_TRUE((fs::status(unpacked / "bin/quillo").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(fs::exists(unpacked / "share/quillo/app/pet.html"));

  // It finds its pages beside itself, wherever it is.
  awaitNoInstance();
  Process quillo({"env", "-u", "QUILLO_WEB", (unpacked / "bin/quillo").string()});
  EXPECT_TRUE(quillo.waitFor("[lang] en", PATIENCE)) << quillo.all();
  EXPECT_EQ(evalResult(quillo, PATIENCE), "loaded") << quillo.all();
  EXPECT_EQ(quillo.stop(), 0);
}

TEST_F(BundleEndToEnd, ABundleInDownloadsMovesItselfAndStartsFromTheNewPlace) {
  fs::path downloads = home.home() / "Downloads/Quillo";
  fs::path to = home.root / "Apps";
  makeBundle(downloads);
  setenv("QUILLO_MOVE_TO", to.c_str(), 1);
  auto quillo = start(downloads);
  long first = quillo->id(); // none once it has ended
  EXPECT_EQ(quillo->wait(PATIENCE), 0) << "quits after starting the new copy: " << quillo->all();
  EXPECT_NE(quillo->all().find("[move] " + downloads.string() + " -> " + (to / "Quillo").string() + "\n"),
            std::string::npos)
      << quillo->all();

  EXPECT_TRUE(fs::is_regular_file(to / "Quillo/bin/quillo"));
  EXPECT_TRUE(fs::exists(to / "Quillo/share/quillo/version"));
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_TRUE(fs::is_regular_file(home.home() / ".local/share/Trash/files/Quillo/bin/quillo"))
      << "the old copy is in the Trash";
  EXPECT_TRUE(startedAgainFrom(to / "Quillo/bin/quillo", first).has_value());
}

TEST_F(BundleEndToEnd, ARenamedBundleStartsAgainFromItsNewNameAndAtTheNextLogin) {
  setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
  // The bundle renamed, or the folder that holds it: either way the bundle has a new place.
  struct Case {
    fs::path from, to, place;
  } cases[] = {
      {bundle, home.root / "Apps/Renamed", home.root / "Apps/Renamed"},
      {home.root / "Apps", home.root / "Moved", home.root / "Moved/Quillo"},
  };
  for (auto& c : cases) {
    makeBundle(bundle);
    home.write(Login::entry(), Login::entryText(bundle / "bin/quillo"));
    auto quillo = start(bundle);
    long first = quillo->id();
    awaitLaunched(*quillo);
    fs::rename(c.from, c.to);
    EXPECT_EQ(quillo->wait(PATIENCE), 0) << c.to << ": " << quillo->all();
    EXPECT_NE(quillo->all().find("[move] Quillo was moved: " + c.place.string() + " (reopening there)\n"),
              std::string::npos)
        << quillo->all();
    EXPECT_TRUE(startedAgainFrom(c.place / "bin/quillo", first).has_value()) << c.to;
    // The login item named the old place: the new start points it at itself.
    std::string line = "[settings] login item follows the program: " + (bundle / "bin/quillo").string() + " -> " +
                       (c.place / "bin/quillo").string() + "\n";
    EXPECT_TRUE(PrivateDesktop::until(
        [&] { return TempHome::read(home.home() / ".quillo/app.log").find(line) != std::string::npos; },
        PATIENCE))
        << TempHome::read(home.home() / ".quillo/app.log");
    EXPECT_EQ(TempHome::read(Login::entry()), Login::entryText(c.place / "bin/quillo"));
    stopStarted();
  }
}

TEST_F(BundleEndToEnd, ADeletedOrTrashedBundleQuits) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> remove;
    std::string place;
  } cases[] = {
      {"deleted", [](const fs::path& bundle) { fs::remove_all(bundle); }, "gone"},
      {"trashed",
       [](const fs::path& bundle) {
         GFile* file = g_file_new_for_path(bundle.c_str());
         EXPECT_TRUE(g_file_trash(file, nullptr, nullptr));
         g_object_unref(file);
       },
       (home.home() / ".local/share/Trash/files/Quillo").string()},
  };
  for (auto& c : cases) {
    makeBundle(bundle);
    auto quillo = start(bundle);
    awaitLaunched(*quillo);
    c.remove(bundle);
    EXPECT_EQ(quillo->wait(PATIENCE), 0) << c.name << ": " << quillo->all();
    std::string line = "[move] Quillo was moved: ";
    size_t at = quillo->all().find(line);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << quillo->all();
    std::string said = quillo->all().substr(at, quillo->all().find('\n', at) - at);
    EXPECT_TRUE(said.ends_with(" (quitting)")) << said;
    // A recursive delete may be seen before the folder itself has gone: then the place without its program.
    if (c.place == "gone") {
      EXPECT_TRUE(said == line + "gone (quitting)" || said == line + bundle.string() + " (quitting)") << said;
    } else {
      EXPECT_EQ(said, line + c.place + " (quitting)");
    }
    fs::remove_all(home.home() / ".local/share/Trash");
  }
}

TEST_F(BundleEndToEnd, UpdateNowReplacesTheBundleAndStartsTheNewProgram) {
  std::string bytes = readFileText(QUILLO_UNDER_TEST).value_or("");
  std::string archive = tarGz({{"Quillo/", "", AE_IFDIR, 0755},
                               {"Quillo/bin/quillo", bytes, AE_IFREG, 0755},
                               {"Quillo/share/quillo/version", "0.2.0\n"},
                               {"Quillo/share/quillo/new", "the new bundle"}});
  auto server = serveUpdate(archive, key);
  auto quillo = start(bundle);
  long first = quillo->id(); // none once it has ended
  EXPECT_EQ(quillo->wait(60), 0) << quillo->all();
  EXPECT_NE(quillo->all().find("[updates] found 0.2.0\n"), std::string::npos) << quillo->all();
  EXPECT_NE(quillo->all().find("[updates] installing 0.2.0\n"), std::string::npos) << quillo->all();
  EXPECT_EQ(TempHome::read(bundle / "share/quillo/new"), "the new bundle");
  EXPECT_EQ(TempHome::read(bundle / "share/quillo/version"), "0.2.0\n");
  std::vector<std::string> beside;
  for (auto& entry : fs::directory_iterator(bundle.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Quillo"});
  EXPECT_TRUE(startedAgainFrom(bundle / "bin/quillo", first).has_value());
}

TEST_F(BundleEndToEnd, AnUpdateWithABadSignatureChangesNothing) {
  std::string archive = tarGz(bundleEntries("0.2.0", "#!/bin/sh\n"));
  auto server = serveUpdate(archive, KeyPair());
  auto quillo = start(bundle);
  EXPECT_TRUE(quillo->waitFor("[updates] the update's signature does not match\n", 60)) << quillo->all();
  EXPECT_TRUE(quillo->running());
  EXPECT_EQ(TempHome::read(bundle / "share/quillo/version"), "0.1.0\n");
  EXPECT_EQ(fs::file_size(bundle / "bin/quillo"), fs::file_size(QUILLO_UNDER_TEST));
}
