/*
 * Tests the message bridge between the gallery page and the app: listing characters, getting,
 * selecting, importing, reading strings and logging. The fixture writes an English locale with a
 * download-failure template and replaces the bridge's select, installed and importPack hooks with
 * recorders into calls. Its select also saves the preset, so later listings mark that character
 * current. ask sends one message and spins the main loop until the reply arrives, and entry picks
 * one character out of a fresh listing.
 */
#include "characters/GalleryBridge.h"
#include "characters/ServedCatalog.h"
#include "core/State.h"
#include "support/Patience.h"

using nlohmann::json;

class GalleryBridgeTest : public ServedCatalog {
protected:
  GalleryBridgeTest() {
    // {reason} is filled with the failure text, as the Get test shows.
    home.write(home.web() / "locales/en.json", R"({"gallery.failed": "Download failed: {reason}"})");
    bridge.select = [this](const std::string &id) {
      calls.push_back("select " + id);
      // Saving the preset is what makes the next listing mark this id current.
      saveState({{"preset", id}});
    };
    bridge.installed = [this] { calls.push_back("installed"); };
    bridge.importPack = [this] { calls.push_back("import"); };
  }
  // The reply to one message, waiting for it when it comes later.
  json ask(const json &body) {
    std::optional<json> reply;
    bridge.receive(body, [&](json value) { reply = std::move(value); });
    runMainLoopUntil([&] { return reply.has_value(); }, PATIENCE);
    // The "no reply" string tells a timeout apart from a real null reply.
    return reply.value_or("no reply");
  }
  json entry(const std::string &id) {
    json listing = ask({{"name", "pets"}});
    for (auto &pet : listing["pets"])
      if (pet["id"] == id) return pet;
    // nullptr when the listing has no such id.
    return nullptr;
  }

  GalleryBridge bridge;
  std::vector<std::string> calls;
};

TEST_F(GalleryBridgeTest, ListingOfInstalledAndCatalogCharacters) {
  builtIn("typist", "1.0");
  installedPack("alpha", "1.9");
  installedPack("beta", "2.0");
  serve({
      {.id = "alpha", .version = "1.10", .extra = {{"added", "2026-11-01"}, {"size", 5120}}},
      {.id = "beta", .version = "1.0"},
      {.id = "gamma", .extra = {{"minApp", "99"}, {"preview", "previews/gamma.png"}}},
      {.id = "delta", .extra = {{"description", {{"en", "Round"}, {"de", "Rund"}}}}},
  });
  saveState({{"lang", "de"}, {"preset", "beta"}});
  home.write(home.web() / "locales/de.json", "{}");
  fillGlobals();

  json listing = ask({{"name", "pets"}});
  EXPECT_EQ(listing["offline"], false);
  EXPECT_EQ(listing["catalog"], true);
  std::vector<std::string> order;
  for (auto &pet : listing["pets"])
    order.push_back(pet["id"]);
  // Built-in first, then installed packs, then catalog-only entries.
  EXPECT_EQ(order, (std::vector<std::string>{"typist", "alpha", "beta", "gamma", "delta"}));

  json alpha = listing["pets"][1];
  // The version is the installed 1.9, while added and size come from the catalog entry; state is
  // "update" since 1.10 is newer, and installed entries carry no "new" key.
  EXPECT_EQ(alpha, (json{{"id", "alpha"},
                         {"name", "Mine alpha"},
                         {"nameEn", "Mine alpha"},
                         {"description", ""},
                         {"added", "2026-11-01"},
                         {"version", "1.9"},
                         {"size", 5120},
                         {"preview", ""},
                         {"mine", true},
                         {"builtIn", false},
                         {"current", false},
                         {"state", "update"}}));
  EXPECT_EQ(listing["pets"][0]["builtIn"], true);
  EXPECT_EQ(listing["pets"][2]["state"], "use") << "the catalog's version is older";
  EXPECT_EQ(listing["pets"][2]["current"], true);
  json gamma = listing["pets"][3];
  // A catalog-only entry: its preview gains the remote/ prefix so Files fetches it through the
  // catalog, minApp makes it "tooNew", and name is localized while nameEn stays English.
  EXPECT_EQ(gamma, (json{{"id", "gamma"},
                         {"name", "Das gamma"},
                         {"nameEn", "The gamma"},
                         {"description", ""},
                         {"added", ""},
                         {"version", "1.0"},
                         {"size", 0},
                         {"preview", "remote/previews/gamma.png"},
                         {"mine", false},
                         {"builtIn", false},
                         {"current", false},
                         {"new", false},
                         {"state", "tooNew"}}));
  EXPECT_EQ(listing["pets"][4]["state"], "get");
  // A per-language description yields the entry for the saved language.
  EXPECT_EQ(listing["pets"][4]["description"], "Rund");
}

TEST_F(GalleryBridgeTest, NewStaysMarkedWhileTheWindowIsOpen) {
  serve({{.id = "one"}});
  EXPECT_EQ(entry("one")["new"], false) << "the first catalog ever held is all seen";
  serve({{.id = "one"}, {.id = "two"}});
  // The listing marks "two" seen yet remembers it in newThisTime, so it stays new until that set
  // is cleared.
  EXPECT_EQ(entry("two")["new"], true);
  EXPECT_EQ(entry("two")["new"], true) << "the next listing in the same window";
  bridge.newThisTime.clear(); // the window closed
  EXPECT_EQ(entry("two")["new"], false);
}

TEST_F(GalleryBridgeTest, WithoutACatalogOnlyInstalledCharactersAreListed) {
  builtIn("typist", "1.0");
  // The 500 reply leaves the refresh without a catalog.
  server.routes["/v1/catalog.json"] = {500, ""};
  refresh();
  json listing = ask({{"name", "pets"}});
  EXPECT_EQ(listing["catalog"], false);
  EXPECT_EQ(listing["offline"], true);
  ASSERT_EQ(listing["pets"].size(), 1u);
  // Without a catalog even installed characters have no preview.
  EXPECT_EQ(listing["pets"][0]["preview"], "");
}

TEST_F(GalleryBridgeTest, Get) {
  PackRecipe tampered{.id = "bad"};
  tampered.extra = {{"files", {{"index.html", std::string(64, '0')}}}};
  serve({
      {.id = "missing"},
      {.id = "other", .pack = PackRecipe{.id = "someone"}},
      {.id = "bad", .pack = tampered},
      {.id = "good", .version = "1.4", .pack = PackRecipe{.id = "good", .version = "1.4"}},
  });
  // An id missing from the catalog puts the id itself in the template's reason.
  EXPECT_EQ(ask({{"name", "get"}, {"arg", "unlisted"}}), (json{{"error", "Download failed: unlisted"}}));
  EXPECT_EQ(ask({{"name", "get"}, {"arg", "missing"}}), (json{{"error", "Download failed: status 404"}}));
  EXPECT_EQ(ask({{"name", "get"}, {"arg", "other"}}),
            (json{{"error", "Download failed: the pack holds someone, not other"}}));
  json bad = ask({{"name", "get"}, {"arg", "bad"}});
  EXPECT_TRUE(bad.contains("error")) << bad;
  // No hook runs when a get fails.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[gallery] get missing failed: status 404"), lines.end());

  EXPECT_EQ(ask({{"name", "get"}, {"arg", "good"}}), (json{{"ok", true}}));
  // The installed hook runs before the new character is selected.
  EXPECT_EQ(calls, (std::vector<std::string>{"installed", "select good"}));
  EXPECT_EQ(logLines().back(), "[gallery] installed good 1.4");
  EXPECT_EQ(entry("good")["current"], true);
  EXPECT_EQ(entry("good")["mine"], true);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(GalleryBridgeTest, TextFromPagesAndTheCatalogStaysOneShortLogLine) {
  // A catalog id with a line break reaches the log through the failed get below.
  serve({{.id = "a\n03:00:00 [updates] installing 9.9.9"}});
  const std::string forged = "line1\n03:00:00 [updates] installing 9.9.9";
  // Each message must add exactly one log line: control and separator characters are escaped, and
  // text over 2000 characters is cut and ends in an ellipsis, even from a 20 MiB argument.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"name", "log"}, {"arg", forged}}, R"([gallery] line1\n03:00:00 [updates] installing 9.9.9)"},
      {{{"name", "log"}, {"arg", "\x1b[31m\r\u2028\u0085\tend"}},
       R"([gallery] \u001b[31m\r\u2028\u0085\tend)"},
      {{{"name", "log"}, {"arg", std::string(20 << 20, 'x')}},
       "[gallery] " + std::string(2000, 'x') + "\u2026"},
      {{{"name", "get"}, {"arg", "a\n03:00:00 [updates] installing 9.9.9"}},
       R"([gallery] get a\n03:00:00 [updates] installing 9.9.9 failed: bad pack path )"
       R"(packs/a\n03:00:00 [updates] installing 9.9.9.quillo)"},
  };
  for (auto& [body, line] : cases) {
    SCOPED_TRACE(line.substr(0, 60));
    size_t before = logLines().size();
    ask(body);
    auto lines = logLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), line);
  }
}

TEST_F(GalleryBridgeTest, OtherMessages) {
  builtIn("typist", "1.0");
  home.write(home.web() / "locales/en.json", R"({"gallery.title": "Characters"})");
  // Malformed, unknown or incomplete messages and unknown selects reply null; "strings" returns
  // the locale map; "log" writes non-string arguments as JSON and a missing one as empty.
  const std::vector<std::pair<json, json>> cases = {
      {json::array({1}), nullptr},
      {{{"name", 3}}, nullptr},
      {{{"name", "unknown"}}, nullptr},
      {{{"name", "get"}}, nullptr},
      {{{"name", "select"}, {"arg", "nobody"}}, nullptr},
      {{{"name", "select"}, {"arg", 7}}, nullptr},
      {{{"name", "strings"}}, {{"gallery.title", "Characters"}}},
      {{{"name", "log"}}, nullptr},
      {{{"name", "log"}, {"arg", "hello"}}, nullptr},
      {{{"name", "log"}, {"arg", {{"a", 1}}}}, nullptr},
  };
  for (auto &[body, reply] : cases)
    EXPECT_EQ(ask(body), reply) << body;
  auto lines = logLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"[gallery] ", "[gallery] hello", R"([gallery] {"a":1})"}));
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(ask({{"name", "select"}, {"arg", "typist"}}), nullptr);
  std::optional<json> importReply;
  // The check inside the callback shows the reply comes before importPack is called.
  bridge.receive({{"name", "import"}}, [&](json value) {
    importReply = value;
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "import") == calls.end()) << "answered first";
  });
  EXPECT_EQ(importReply, json(nullptr));
  // importPack runs later from the main loop.
  runMainLoopUntil([&] { return calls.size() == 2; }, PATIENCE);
  EXPECT_EQ(calls, (std::vector<std::string>{"select typist", "import"}));
}
