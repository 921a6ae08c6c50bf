/*
 * These tests cover the pet catalog client against a local HTTP server: where its base address and
 * cache folder come from, how refresh keeps the document and revalidates it by ETag, when it goes
 * offline, how files are mirrored and packs downloaded, and what decode and safe accept. Each test
 * sets QUILLO_CATALOG and calls TestHooks::resetCatalog, so the catalog's static state starts
 * fresh. The helpers run the main loop until an asynchronous callback answers. Time-outs,
 * redirects and the split between the document and mirrored files are checked at the end.
 */
#include <gtest/gtest.h>

#include "characters/Catalog.h"
#include "characters/LocalServer.h"
#include "characters/PackMaker.h"
#include "characters/Pets.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "support/Patience.h"
#include "support/TempHome.h"
#include "support/TestHooks.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each id gets one entry with version "1.0". The format defaults to 1, the only format decode
// accepts.
std::string catalogText(const std::vector<std::string>& ids, int format = 1) {
  json pets = json::array();
  for (auto& id : ids)
    pets.push_back({{"id", id},
                    {"version", "1.0"},
                    {"name", {{"en", id}}},
                    {"tier", "free"},
                    {"pack", "packs/" + id + ".quillo"},
                    {"preview", "previews/" + id + ".png"}});
  return json{{"format", format}, {"pets", pets}}.dump();
}

// A catalog served by a real HTTP server on 127.0.0.1, with the client's own time-outs unless a test
// shortens them to see them run out.
class CatalogTest : public ::testing::Test {
protected:
  // Every test starts pointed at this fixture's server. The destructor unsets the variable and
  // resets again, so the next test inherits neither.
  CatalogTest() { use(server.base("v1")); }
  ~CatalogTest() override {
    unsetenv("QUILLO_CATALOG");
    TestHooks::resetCatalog();
  }

  static void use(const std::string& base) {
    setenv("QUILLO_CATALOG", base.c_str(), 1);
    // Resetting after setenv makes the catalog read the new base.
    TestHooks::resetCatalog();
  }
  static Catalog::Download download(const Catalog::Pet& entry) {
    std::optional<Catalog::Download> result;
    Catalog::download(entry, [&](Catalog::Download done) { result = done; });
    runMainLoopUntil([&] { return result.has_value(); }, PATIENCE);
    // After a time-out the helper returns an error "never answered" instead of an empty optional,
    // so assertions fail with a message.
    return result.value_or(Catalog::Download{.error = "never answered"});
  }
  // Runs a refresh to its completion.
  static void refresh() {
    bool done = false;
    Catalog::refresh([&] { done = true; });
    EXPECT_FALSE(done); // never inside the call
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }, PATIENCE));
  }
  static std::optional<std::string> file(const std::string& path) {
    bool done = false;
    std::optional<std::string> result;
    Catalog::file(path, [&](std::optional<std::string> data) {
      result = std::move(data);
      done = true;
    });
    // The helper waits on `done` rather than on a value, because nullopt is a real answer.
    runMainLoopUntil([&] { return done; }, PATIENCE);
    return result;
  }
  static std::string lastLogLine() {
    std::ifstream in(DATA_DIR / "app.log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    // The first 9 characters are a time of day like "12:34:56 ", so the rest starts at
    // "[catalog]".
    return last.size() > 9 ? last.substr(9) : last; // without the time of day
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> list;
    // contents() is empty until a document is held, giving an empty list.
    if (Catalog::contents())
      for (auto& pet : Catalog::contents()->pets) list.push_back(pet.id);
    return list;
  }

  TempHome home;
  LocalServer server;
};

// The cache folder is named after the base's host. A port is added after a hyphen, and a file:
// base uses "local". With no QUILLO_CATALOG, the built-in .invalid base is used.
TEST_F(CatalogTest, BaseAndCacheFolder) {
  EXPECT_EQ(Catalog::base(), server.base("v1/"));
  EXPECT_EQ(Catalog::cache(),
            Paths::dataHome() / "Quillo/catalog" / ("127.0.0.1-" + std::to_string(server.port)));
  struct Case {
    std::string base, folder;
  };
  const std::vector<Case> cases{{"https://example.com/gallery/", "example.com"},
                                {"https://example.com:8443/gallery", "example.com-8443"},
                                {"file:///srv/gallery/", "local"}};
  for (auto& row : cases) {
    use(row.base);
    EXPECT_EQ(Catalog::cache().filename(), row.folder) << row.base;
  }
  unsetenv("QUILLO_CATALOG");
  TestHooks::resetCatalog();
  EXPECT_EQ(Catalog::base(), "https://catalog.quillo.invalid/v1/");
  EXPECT_EQ(Catalog::cache().filename(), "catalog.quillo.invalid");
}

TEST_F(CatalogTest, RefreshKeepsTheDocumentAndRevalidatesItsETag) {
  server.routes["/v1/catalog.json"] = {200, catalogText({"alpha", "beta"}), "\"v1\""};
  refresh();
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_FALSE(Catalog::offline());
  EXPECT_EQ(readFile(Catalog::cache() / "catalog.json"), catalogText({"alpha", "beta"}));
  EXPECT_EQ(readFile(Catalog::cache() / "catalog.etag"), "\"v1\"");
  EXPECT_EQ(server.requests.back().userAgent, "Quillo/" + Pets::appVersion());
  // The first refresh has no stored tag, so no If-None-Match is sent.
  EXPECT_FALSE(server.requests.back().ifNoneMatch);

  refresh(); // 304: the held document stays
  EXPECT_EQ(server.requests.back().ifNoneMatch, "\"v1\"");
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_FALSE(Catalog::offline());

  // After a restart the cached document is held again and its ETag sent with the first refresh.
  TestHooks::resetCatalog();
  // After the reset, the document is read back from the cache before any request.
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
  refresh();
  EXPECT_EQ(server.requests.back().ifNoneMatch, "\"v1\"");

  // A new document without an ETag replaces it and drops the stored tag.
  server.routes["/v1/catalog.json"] = {200, catalogText({"gamma"})};
  server.requests.clear();
  TestHooks::resetCatalog();
  fs::remove(Catalog::cache() / "catalog.json");
  refresh();
  EXPECT_FALSE(server.requests.back().ifNoneMatch); // no document held, so no tag sent
  EXPECT_EQ(ids(), std::vector<std::string>{"gamma"});
  // A response without an ETag removes the stored tag file.
  EXPECT_FALSE(fs::exists(Catalog::cache() / "catalog.etag"));
}

TEST_F(CatalogTest, FailedRefreshesKeepTheDocumentAndGoOffline) {
  server.routes["/v1/catalog.json"] = {200, catalogText({"alpha"}), "\"v1\""};
  refresh();
  const std::string address = server.base("v1/") + "catalog.json";
  struct Case {
    std::string name;
    LocalServer::Route route;
    std::string line;
  };
  // Each failure keeps the earlier document both in memory and on disk, marks the catalog offline
  // and logs the address with the status. A pet with a numeric id fails decoding like the other
  // bad bodies.
  const std::vector<Case> cases{
      {"format 2", {200, catalogText({"beta"}, 2)}, "[catalog] couldn't read " + address + ": status 200"},
      {"not JSON", {200, "<html>"}, "[catalog] couldn't read " + address + ": status 200"},
      {"unsafe entry types", {200, R"({"format": 1, "pets": [{"id": 1}]})"}, "status 200"},
      {"missing", {404, "gone"}, "[catalog] couldn't read " + address + ": status 404"},
      {"server error", {500, ""}, "status 500"},
  };
  for (auto& row : cases) {
    server.routes["/v1/catalog.json"] = row.route;
    refresh();
    EXPECT_TRUE(Catalog::offline()) << row.name;
    EXPECT_EQ(ids(), std::vector<std::string>{"alpha"}) << row.name;
    EXPECT_EQ(readFile(Catalog::cache() / "catalog.json"), catalogText({"alpha"})) << row.name;
    EXPECT_TRUE(lastLogLine().ends_with(row.line)) << row.name << ": " << lastLogLine();
  }
  server.routes["/v1/catalog.json"] = {200, catalogText({"alpha"}), "\"v1\""};
  // One good refresh clears the offline state again.
  refresh();
  EXPECT_FALSE(Catalog::offline());
}

TEST_F(CatalogTest, UnreachableServerGoesOffline) {
  int port = 0;
  {
    // The server is gone once this block ends, so its port refuses connections.
    LocalServer gone;
    port = gone.port;
  }
  use("http://127.0.0.1:" + std::to_string(port) + "/v1/");
  refresh();
  EXPECT_TRUE(Catalog::offline());
  // Nothing was ever cached, so going offline leaves no contents.
  EXPECT_FALSE(Catalog::contents());
  EXPECT_TRUE(lastLogLine().starts_with("[catalog] couldn't read http://127.0.0.1:" + std::to_string(port) +
                                        "/v1/catalog.json: "));
}

TEST_F(CatalogTest, AnInvalidAddressCountsAsUnreachable) {
  use("not an address");
  // An address that does not parse gives no base and the "local" cache folder. Refresh and file
  // then fail without a request.
  EXPECT_FALSE(Catalog::base());
  EXPECT_EQ(Catalog::cache().filename(), "local");
  refresh();
  EXPECT_TRUE(Catalog::offline());
  EXPECT_EQ(lastLogLine(), "[catalog] couldn't read not an address/catalog.json: not a valid address");
  EXPECT_EQ(file("previews/a.png"), std::nullopt);
}

TEST_F(CatalogTest, FilesAreFetchedOnceAndServedFromTheCache) {
  server.routes["/v1/previews/alpha.png"] = {200, "PNG"};
  EXPECT_EQ(file("previews/alpha.png"), "PNG");
  // A fetched file is kept under mirror() with the same relative path.
  EXPECT_EQ(readFile(Catalog::mirror() / "previews/alpha.png"), "PNG");
  server.routes.erase("/v1/previews/alpha.png");

  bool answered = false;
  // With the route removed, the answer must come from the mirror, and it arrives during the call.
  Catalog::file("previews/alpha.png", [&](std::optional<std::string> data) {
    answered = true;
    EXPECT_EQ(data, "PNG");
  });
  EXPECT_TRUE(answered); // during the call
  EXPECT_EQ(file("previews/missing.png"), std::nullopt);
  // A failed fetch writes nothing into the mirror.
  EXPECT_FALSE(fs::exists(Catalog::mirror() / "previews/missing.png"));

  size_t requests = server.requests.size();
  // Unsafe paths are refused without any request reaching the server.
  for (std::string path : {"../secret", "a/../b", ".hidden", "/etc/passwd", "", "a b", "-x"}) {
    bool refused = false;
    Catalog::file(path, [&](std::optional<std::string> data) { refused = !data; });
    EXPECT_TRUE(refused) << path;
  }
  EXPECT_EQ(server.requests.size(), requests);
}

TEST_F(CatalogTest, DownloadsLandInTheTemporaryFolder) {
  server.routes["/v1/packs/alpha.quillo"] = {200, "ZIPBYTES"};
  Catalog::Pet pet{.id = "alpha", .pack = "packs/alpha.quillo"};
  auto good = download(pet);
  ASSERT_TRUE(good.file) << good.error;
  // Packs land directly in Paths::temporary() under a "quillo-" name that keeps the ".quillo"
  // extension.
  EXPECT_EQ(good.file->parent_path(), Paths::temporary());
  EXPECT_TRUE(good.file->filename().string().starts_with("quillo-"));
  EXPECT_EQ(good.file->extension(), ".quillo");
  EXPECT_EQ(readFile(*good.file), "ZIPBYTES");
  fs::remove(*good.file);

  pet.pack = "packs/missing.quillo";
  auto missing = download(pet);
  EXPECT_FALSE(missing.file);
  EXPECT_EQ(missing.error, "status 404");
  // A failed download leaves no partial file in the temporary folder.
  for (auto& item : fs::directory_iterator(Paths::temporary()))
    ADD_FAILURE() << "left behind: " << item.path();

  pet.pack = "../alpha.quillo";
  bool refused = false;
  Catalog::download(pet,
                    [&](Catalog::Download done) { refused = done.error == "bad pack path ../alpha.quillo"; });
  // A bad pack path is refused within the call, with no request.
  EXPECT_TRUE(refused); // at once
}

TEST_F(CatalogTest, PetGivesTheFirstEntryOfAnId) {
  EXPECT_FALSE(Catalog::pet("alpha"));
  json document = json::parse(catalogText({"alpha", "beta", "alpha"}));
  // The third entry repeats "alpha" with version 2.0, so the expected 1.0 shows that the first
  // entry wins.
  document["pets"][2]["version"] = "2.0";
  server.routes["/v1/catalog.json"] = {200, document.dump()};
  refresh();
  ASSERT_TRUE(Catalog::pet("alpha"));
  EXPECT_EQ(Catalog::pet("alpha")->version, "1.0");
  EXPECT_FALSE(Catalog::pet("gamma"));
}

TEST_F(CatalogTest, DecodeAcceptsOnlyFormatOne) {
  // Only format 1 is accepted, and "pets" must be an array. An entry needs a pack, and its size
  // must be a number. Nesting 600 levels deep is refused. Unknown keys ("later") are accepted but
  // dropped, as the check on json() below shows.
  const std::vector<std::pair<std::string, bool>> cases{
      {catalogText({"alpha"}), true},
      {catalogText({}), true},
      {catalogText({"alpha"}, 2), false},
      {"[]", false},
      {"{", false},
      {R"({"format": 1})", false},
      {R"({"format": 1, "pets": {}})", false},
      {R"({"format": 1, "pets": [{"id": "a", "version": "1", "name": {}, "tier": "free"}]})", false},
      {R"({"format": 1, "pets": [{"id": "a", "version": "1", "name": {}, "tier": "free", "pack": "p",
           "size": "big"}]})",
       false},
      {R"({"format": 1, "pets": [], "later": )" + std::string(600, '[') + std::string(600, ']') + "}", false},
      {R"({"format": 1, "pets": [{"id": "a", "version": "1", "name": {}, "tier": "free", "pack": "p",
           "size": 12, "added": "2025-01-01", "minApp": "2", "later": true}]})",
       true},
  };
  for (auto& [text, accepted] : cases) EXPECT_EQ(Catalog::decode(text).has_value(), accepted) << text;
  auto contents = Catalog::decode(cases.back().first);
  EXPECT_EQ(contents->json()["pets"][0], (json{{"id", "a"},
                                               {"version", "1"},
                                               {"name", json::object()},
                                               {"tier", "free"},
                                               {"pack", "p"},
                                               {"size", 12},
                                               {"added", "2025-01-01"},
                                               {"minApp", "2"}}));
}

TEST_F(CatalogTest, SafePaths) {
  // Letters, digits, "-", "_", "." and "/" pass, and so does "a//b". A leading ".", "/" or "-"
  // fails, as does ".." anywhere (even "a..b"), a space, "%", a backslash or a non-ASCII letter.
  const std::vector<std::pair<std::string, bool>> cases{
      {"catalog.json", true},
      {"previews/a-b_c.png", true},
      {"_x", true},
      {"a//b", true},
      {"", false},
      {".hidden", false},
      {"/abs", false},
      {"a/../b", false},
      {"a..b", false},
      {"a b", false},
      {"a%2e", false},
      {"-x", false},
      {"a\\b", false},
      {"é.png", false},
  };
  for (auto& [path, safe] : cases) EXPECT_EQ(Catalog::safe(path), safe) << path;
}

// A server that answers nothing, or drips its body one byte at a time (which keeps the time-out without
// data from ever running out), is given up at the request's deadline, for every kind of request.
TEST_F(CatalogTest, SlowAndDrippingServersAreGivenUp) {
  server.routes["/v1/catalog.json"] = {200, catalogText({"alpha"}), "\"v1\""};
  refresh();
  const std::string address = server.base("v1/") + "catalog.json";
  for (auto route : {LocalServer::Route{.slow = true}, LocalServer::Route{.drip = true}}) {
    SCOPED_TRACE(route.slow ? "slow" : "dripping");
    // The slow server sends nothing and is given up at 0.3. For the dripping server the first
    // value is raised to 30, so only the 1.0 deadline can end the request.
    TestHooks::resetCatalog(route.slow ? 0.3 : 30, 1.0);
    server.routes["/v1/catalog.json"] = route;
    server.routes["/v1/previews/alpha.png"] = route;
    server.routes["/v1/packs/alpha.quillo"] = route;
    refresh();
    EXPECT_TRUE(Catalog::offline());
    EXPECT_EQ(ids(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(lastLogLine(), "[catalog] couldn't read " + address + ": The request timed out.");
    EXPECT_EQ(file("previews/alpha.png"), std::nullopt);
    // A timed-out file fetch leaves nothing in the mirror.
    EXPECT_FALSE(fs::exists(Catalog::mirror() / "previews/alpha.png"));
    auto pack = download({.id = "alpha", .pack = "packs/alpha.quillo"});
    EXPECT_FALSE(pack.file);
    EXPECT_EQ(pack.error, "The request timed out.");
  }
  // Timed-out pack downloads leave nothing in the temporary folder.
  for (auto& item : fs::directory_iterator(Paths::temporary()))
    ADD_FAILURE() << "left behind: " << item.path();
}

// Redirects are followed on the catalog's own server only: never to another host or scheme.
TEST_F(CatalogTest, RedirectsStayOnTheCatalogsServer) {
  const std::string port = std::to_string(server.port);
  server.routes["/v1/moved/catalog.json"] = {200, catalogText({"moved"})};
  server.routes["/v1/moved/previews/a.png"] = {200, "PNG"};
  server.routes["/v1/moved/a.quillo"] = {200, "ZIP"};
  struct Case {
    std::string location;
    std::string error; // empty: followed
  };
  // A relative location, and an absolute one with the same scheme, host and port, are followed. A
  // different host name (localhost), scheme (https) or port is refused. "/v1/" leads back to the
  // redirecting routes, so the loop ends in "too many redirects".
  const std::vector<Case> cases{
      {"/v1/moved/", ""},
      {"http://127.0.0.1:" + port + "/v1/moved/", ""},
      {"http://localhost:" + port + "/v1/moved/", "refused a redirect to another server"},
      {"https://127.0.0.1:" + port + "/v1/moved/", "refused a redirect to another server"},
      {"http://127.0.0.1:1/v1/moved/", "refused a redirect to another server"},
      {"/v1/", "too many redirects"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.location);
    TestHooks::resetCatalog();
    for (std::string path : {"catalog.json", "previews/a.png", "a.quillo"})
      server.routes["/v1/" + path] = {.status = 302, .location = c.location + path};
    server.requests.clear();
    refresh();
    auto pack = download({.id = "a", .pack = "a.quillo"});
    if (c.error.empty()) {
      EXPECT_EQ(ids(), std::vector<std::string>{"moved"});
      EXPECT_EQ(file("previews/a.png"), "PNG");
      ASSERT_TRUE(pack.file) << pack.error;
      EXPECT_EQ(readFile(*pack.file), "ZIP");
      fs::remove(*pack.file);
    } else {
      EXPECT_TRUE(Catalog::offline());
      EXPECT_TRUE(lastLogLine().ends_with(": " + c.error)) << lastLogLine();
      EXPECT_EQ(file("previews/a.png"), std::nullopt);
      EXPECT_EQ(pack.error, c.error);
      // A refused redirect must never reach the moved files.
      for (auto& seen : server.requests)
        EXPECT_FALSE(seen.path.starts_with("/v1/moved/")) << seen.path;
    }
    std::error_code ignored;
    // The cache is removed so the next case cannot be served a document stored by this one.
    fs::remove_all(Catalog::cache(), ignored);
  }
}

// Catalog files fetched through the scheme are kept apart from the document and its ETag, whatever their
// names; and a stored ETag holding a line break is never sent.
TEST_F(CatalogTest, TheDocumentAndItsETagStayApartFromMirroredFiles) {
  server.routes["/v1/catalog.json"] = {200, catalogText({"alpha"}), "\"v1\""};
  refresh();
  server.routes["/v1/catalog.etag"] = {200, "\"v1\"\r\nX-Injected: yes"};
  server.routes["/v1/catalog.json"] = {200, catalogText({"served"}), "\"v1\""};
  // A mirrored catalog.etag or catalog.json is fetched as an ordinary file and stored under
  // mirror(), while cache() keeps the refreshed document and its tag.
  EXPECT_EQ(file("catalog.etag"), "\"v1\"\r\nX-Injected: yes");
  EXPECT_EQ(file("catalog.json"), catalogText({"served"}));
  EXPECT_EQ(readFile(Catalog::cache() / "catalog.etag"), "\"v1\"");
  EXPECT_EQ(readFile(Catalog::cache() / "catalog.json"), catalogText({"alpha"}));
  EXPECT_EQ(readFile(Catalog::mirror() / "catalog.etag"), "\"v1\"\r\nX-Injected: yes");

  TestHooks::resetCatalog();
  refresh();
  EXPECT_EQ(server.requests.back().ifNoneMatch, "\"v1\"");
  EXPECT_EQ(ids(), std::vector<std::string>{"alpha"}) << "304: the held document";

  // A tag with a line break (as an older Quillo could store it) is not sent; the refresh goes on.
  writeFile(Catalog::cache() / "catalog.etag", "\"v1\"\r\nX-Injected: yes");
  TestHooks::resetCatalog();
  refresh();
  // The stored tag contains a line break, so it is not sent. The server then answers 200 with the
  // new document, and its clean tag replaces the stored one.
  EXPECT_FALSE(server.requests.back().ifNoneMatch);
  EXPECT_FALSE(Catalog::offline());
  EXPECT_EQ(ids(), std::vector<std::string>{"served"});
  EXPECT_EQ(readFile(Catalog::cache() / "catalog.etag"), "\"v1\"");
}

} // namespace
