#pragma once
// A catalog served on 127.0.0.1 with real packs signed by a key made for the test, which the library
// trusts while the fixture lives; the web folder holds built-in packs as the test writes them.
#include <fstream>

#include <gtest/gtest.h>

#include "characters/Catalog.h"
#include "characters/CharacterUpdates.h"
#include "characters/LocalServer.h"
#include "characters/PackMaker.h"
#include "characters/Pets.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "support/Patience.h"
#include "support/TempHome.h"
#include "support/TestHooks.h"

class ServedCatalog : public ::testing::Test {
protected:
  // One catalog entry and what its pack file holds.
  struct Offer {
    std::string id;
    std::string version = "1.0";
    nlohmann::json extra = nlohmann::json::object(); // merged into the entry
    std::optional<PackRecipe> pack;                  // the served pack; none: the download fails
  };

  ServedCatalog() {
    TestHooks::packKey() = key.publicKey;
    setenv("QUILLO_CATALOG", server.base("v1").c_str(), 1);
    TestHooks::resetCatalog(2);
    CharacterUpdates::reset();
  }
  ~ServedCatalog() override {
    CharacterUpdates::reset();
    CharacterUpdates::onChange = [](const std::vector<std::string> &) {};
    CharacterUpdates::automatic = [] { return false; };
    unsetenv("QUILLO_CATALOG");
    TestHooks::resetCatalog();
    TestHooks::packKey() = saved;
  }

  // Serves a catalog of these offers (and their packs) and refreshes it.
  void serve(const std::vector<Offer> &offers) {
    nlohmann::json pets = nlohmann::json::array();
    for (auto &offer : offers) {
      nlohmann::json entry{{"id", offer.id},
                           {"version", offer.version},
                           {"name", {{"en", "The " + offer.id}, {"de", "Das " + offer.id}}},
                           {"tier", "free"},
                           {"pack", "packs/" + offer.id + ".quillo"}};
      entry.merge_patch(offer.extra);
      pets.push_back(entry);
      if (offer.pack) {
        auto dir = writePack(home.root / "served" / offer.id, *offer.pack, &key);
        auto zip = home.root / "served" / (offer.id + ".quillo");
        Pack::zip(dir, zip);
        server.routes["/v1/packs/" + offer.id + ".quillo"] = {200, readFile(zip)};
      } else {
        server.routes.erase("/v1/packs/" + offer.id + ".quillo");
      }
    }
    server.routes["/v1/catalog.json"] = {200, nlohmann::json{{"format", 1}, {"pets", pets}}.dump()};
    refresh();
  }
  static void refresh() {
    bool done = false;
    Catalog::refresh([&] { done = true; });
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }, PATIENCE));
  }

  // A built-in pack in the web folder.
  void builtIn(const std::string &id, const std::string &version) {
    writePack(home.web() / "pets" / id, {.id = id, .version = version, .name = "Built " + id});
  }
  // An installed, signed pack.
  void installedPack(const std::string &id, const std::string &version) {
    writePack(Pets::installedDir() / id, {.id = id, .version = version, .name = "Mine " + id}, &key);
  }

  static std::vector<std::string> logLines() {
    std::ifstream in(DATA_DIR / "app.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.size() > 9 ? line.substr(9) : line);
    return lines;
  }
  // Whatever an install left in the temporary folder.
  static std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (auto &item : std::filesystem::directory_iterator(Paths::temporary()))
      names.push_back(item.path().filename());
    return names;
  }

  TempHome home;
  LocalServer server;
  KeyPair key;
  Pack::Key saved = TestHooks::packKey();
};
