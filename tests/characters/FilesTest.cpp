/*
 * Tests the scheme handler that answers web-view requests from the app's web folder, from
 * character packs and, under remote/, from the catalog server. The fixture builds a temporary home
 * with web files and a secret file outside the web folder, plus a built-in pack and a signed
 * installed pack. It points the catalog at a local server and installs a test signing key,
 * restoring both on teardown. Each request is a RecordedTask handed to Files::start, and tests
 * read how and how often it was answered.
 */
#include <gtest/gtest.h>

#include "characters/Catalog.h"
#include "characters/Files.h"
#include "characters/LocalServer.h"
#include "characters/PackMaker.h"
#include "characters/Pets.h"
#include "platform/MainQueue.h"
#include "support/Patience.h"
#include "support/TempHome.h"
#include "support/TestHooks.h"

namespace fs = std::filesystem;

namespace {

// A scheme request that records how it was answered.
struct RecordedTask : SchemeTask {
  explicit RecordedTask(std::string address) : address(std::move(address)) {}
  std::string uri() const override { return address; }
  void respond(const std::string& data, const std::string& type,
               const std::optional<std::string>& text) override {
    // respond and fail both count, so a test can demand exactly one answer of either kind.
    ++answers;
    bytes = data;
    mime = type;
    // Only the text encoding varies here: the table below expects "utf-8" for HTML alone.
    encoding = text;
  }
  void fail() override {
    ++answers;
    failed = true;
  }
  std::string address;
  int answers = 0;
  bool failed = false;
  std::string bytes, mime;
  std::optional<std::string> encoding;
};

// A web folder with a secret beside it, a built-in pack "alpha" and an installed (signed) pack "beta".
class FilesTest : public ::testing::Test {
protected:
  FilesTest() {
    // Packs are checked against this key, so beta, signed with key, loads; saved holds the
    // previous key for the destructor.
    TestHooks::packKey() = key.publicKey;
    home.write("web/index.html", "<html>home</html>");
    home.write("web/img/UP.PNG", "png");
    home.write("web/notes.txt", "notes");
    home.write("web/data.json", "{}");
    home.write("web/pic.svg", "<svg/>");
    home.write("web/pets/ghost/x.svg", "<svg>ghost</svg>");
    home.write("secret.txt", "secret");
    PackRecipe alpha;
    alpha.files["pet.svg"] = "<svg>alpha</svg>";
    // alpha is written unsigned into the built-in folder, beta signed into the installed one.
    writePack(Pets::builtInDir() / "alpha", alpha);
    PackRecipe beta;
    beta.id = "beta";
    beta.files["sprites/run.png"] = "run";
    writePack(Pets::installedDir() / "beta", beta, &key);
    // Points the catalog at the local server, then resets the catalog so it picks this up.
    setenv("QUILLO_CATALOG", server.base().c_str(), 1);
    TestHooks::resetCatalog();
  }
  // Restores the key and catalog setup so later tests see neither.
  ~FilesTest() override {
    TestHooks::packKey() = saved;
    unsetenv("QUILLO_CATALOG");
    TestHooks::resetCatalog();
  }

  // Local answers arrive during files->start, so the task is already answered when it returns.
  std::shared_ptr<RecordedTask> start(const std::string& uri) {
    auto task = std::make_shared<RecordedTask>(uri);
    files->start(task);
    return task;
  }

  TempHome home;
  KeyPair key;
  // Member initialisers run before the constructor body, so this captures the key before it is
  // replaced.
  Pack::Key saved = TestHooks::packKey();
  LocalServer server;
  std::shared_ptr<Files> files = std::make_shared<Files>();
};

TEST_F(FilesTest, LocalRequests) {
  struct Case {
    std::string uri;
    std::string bytes; // "" = the request fails
    std::string mime;
    std::optional<std::string> encoding;
  };
  // MIME types come from the extension regardless of case, and unknown ones fall back to
  // octet-stream; query and fragment are ignored and doubled slashes inside a pack path are
  // tolerated. Paths that leave a pack or the web folder, folders, encoded dots or slashes, NUL,
  // bad escapes, other or upper-case hosts and malformed URIs all fail.
  const std::vector<Case> cases{
      {"quillo://app/index.html", "<html>home</html>", "text/html", "utf-8"},
      {"quillo://app/index.html?x=1#top", "<html>home</html>", "text/html", "utf-8"},
      {"quillo://app/img/UP.PNG", "png", "image/png", std::nullopt},
      {"quillo://app/notes.txt", "notes", "application/octet-stream", std::nullopt},
      {"quillo://app/data.json", "{}", "application/json", std::nullopt},
      {"quillo://app/pic.svg", "<svg/>", "image/svg+xml", std::nullopt},
      {"quillo://app/pets/alpha/pet.svg", "<svg>alpha</svg>", "image/svg+xml", std::nullopt},
      {"quillo://app/pets/beta/sprites/run.png", "run", "image/png", std::nullopt},
      {"quillo://app/pets//beta//sprites/run.png", "run", "image/png", std::nullopt},
      {"quillo://app/pets/ghost/x.svg", "<svg>ghost</svg>", "image/svg+xml", std::nullopt},
      {"quillo://app/pets/beta/../alpha/pet.svg", "", "", std::nullopt},  // leaves the pack
      {"quillo://app/pets/alpha/../../index.html", "", "", std::nullopt}, // even to an existing web file
      {"quillo://app/pets/alpha", "", "", std::nullopt},                  // a folder
      {"quillo://app/pets/alpha/", "", "", std::nullopt},
      {"quillo://app/pets/alpha//etc/hostname", "", "", std::nullopt},
      {"quillo://app/../secret.txt", "", "", std::nullopt},
      {"quillo://app/%2e%2e/secret.txt", "", "", std::nullopt},
      {"quillo://app/%2E%2E%2Fsecret.txt", "", "", std::nullopt},
      {"quillo://app/img/%2e%2e/%2e%2e/secret.txt", "", "", std::nullopt},
      {"quillo://app//etc/hostname", "", "", std::nullopt},
      {"quillo://app/a%00b", "", "", std::nullopt},
      {"quillo://app/%zz", "", "", std::nullopt},
      {"quillo://other/index.html", "", "", std::nullopt},
      {"quillo://APP/index.html", "", "", std::nullopt},
      {"quillo:///index.html", "", "", std::nullopt},
      {"quillo:index.html", "", "", std::nullopt},
      {"not a url", "", "", std::nullopt},
      {"quillo://app/missing.html", "", "", std::nullopt},
  };
  for (auto& row : cases) {
    auto task = start(row.uri);
    // Every local request is answered exactly once before start returns.
    EXPECT_EQ(task->answers, 1) << row.uri;
    EXPECT_EQ(task->failed, row.bytes.empty()) << row.uri;
    EXPECT_EQ(task->bytes, row.bytes) << row.uri;
    EXPECT_EQ(task->mime, row.mime) << row.uri;
    EXPECT_EQ(task->encoding, row.encoding) << row.uri;
  }
}

TEST_F(FilesTest, RemoteRequestsGoThroughTheCatalog) {
  // A remote/ path maps to the same path under /v1/ on the catalog server.
  server.routes["/v1/previews/alpha.png"] = {200, "PNG"};
  auto first = start("quillo://app/remote/previews/alpha.png");
  EXPECT_EQ(first->answers, 0); // waits for the network
  ASSERT_TRUE(runMainLoopUntil([&] { return first->answers > 0; }, PATIENCE));
  EXPECT_EQ(first->bytes, "PNG");
  EXPECT_EQ(first->mime, "image/png");

  // With no routes left, the answer can only come from the cache filled by the first fetch.
  server.routes.clear();
  auto cached = start("quillo://app/remote/previews/alpha.png");
  EXPECT_EQ(cached->bytes, "PNG"); // answered during the start call

  // Missing files, escapes and hidden names each fail exactly once, whether at once or after the
  // network.
  for (std::string uri : {"quillo://app/remote/previews/missing.png", "quillo://app/remote/../secret.txt",
                          "quillo://app/remote/.hidden", "quillo://app/remote/%2e%2e/x"}) {
    auto task = start(uri);
    ASSERT_TRUE(runMainLoopUntil([&] { return task->answers > 0; }, PATIENCE)) << uri;
    EXPECT_TRUE(task->failed) << uri;
    EXPECT_EQ(task->answers, 1) << uri;
  }
}

TEST_F(FilesTest, StoppedRequestsAreNeverAnswered) {
  server.routes["/v1/previews/late.png"] = {200, "LATE"};
  auto stopped = start("quillo://app/remote/previews/late.png");
  // Stopped before any answer could arrive.
  files->stop(stopped.get());
  ASSERT_TRUE(
      runMainLoopUntil([&] { return fs::exists(Catalog::mirror() / "previews/late.png"); }, PATIENCE));
  runMainLoopUntil([] { return false; }, 0.05);
  EXPECT_EQ(stopped->answers, 0);
  // The fetch still filled the cache, so the next request is served from there.
  server.routes.clear();
  EXPECT_EQ(start("quillo://app/remote/previews/late.png")->bytes, "LATE");
}

TEST_F(FilesTest, MimeTable) {
  // Ten extensions in all; these entries check types the request table above doesn't cover.
  EXPECT_EQ(Files::types().size(), 10u);
  EXPECT_EQ(Files::types().at("js"), "text/javascript");
  EXPECT_EQ(Files::types().at("jpeg"), "image/jpeg");
  EXPECT_EQ(Files::types().at("webp"), "image/webp");
}

} // namespace
