// The gallery window of a real pet controller on a private display: its page lists the characters from
// a catalog served on 127.0.0.1, gets one with its button and the pet switches to it; Ctrl+W closes it.
#include <fstream>

#include <cairo.h>
#include <gtest/gtest.h>

#include "KeyPress.h"
#include "PetFixture.h"
#include "characters/Catalog.h"
#include "characters/LocalServer.h"
#include "characters/PackMaker.h"
#include "support/Patience.h"
#include "support/TestHooks.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The real gallery page and the fixture scripts are both read from the source tree named at build
// time.
const fs::path SOURCE = QUILLO_SOURCE_DIR;

// A square PNG of one colour.
std::string squarePng(int side, double red, double green, double blue) {
  // An ARGB32 surface painted in one opaque colour; cairo's channels run from 0 to 1, so (1, 0, 0)
  // is pure red.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  // The capture-less lambda converts to cairo's write callback, and the closure is `png`, so each
  // chunk cairo writes is appended to the string; the returned status is never checked.
  cairo_surface_write_to_png_stream(
      surface,
      [](void *closure, const unsigned char *data, unsigned int length) {
        static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  // The PNG bytes are already in `png`, so the surface can go before returning.
  cairo_surface_destroy(surface);
  return png;
}

} // namespace

// Each test gets a copy of the real web folder, a catalog of two characters on a local server, a
// pack-signing key of its own and a saved state that has seen only "old".
class GalleryWindow : public PetFixture {
protected:
  GalleryWindow() {
    // The real gallery page and web folder, with the stand-in character page that records its events.
    web = home.root / "web-gallery";
    // The real page comes first; then the fixture's pet.html and bridge.js replace the copied
    // ones, so the character page records the events that `events()` reads back.
    fs::copy(SOURCE / "web", web, fs::copy_options::recursive);
    for (auto name : {"pet.html", "bridge.js"})
      fs::copy_file(FIXTURE_WEB / name, web / name, fs::copy_options::overwrite_existing);
    // Set before `fillGlobals()` runs, so the pet built later reads the copy, not the source tree.
    setenv("QUILLO_WEB", web.c_str(), 1);
    fillGlobals();

    // Packs signed with this fixture's key pass the check; `saved` was initialised before this
    // body ran, so it still holds the previous key and the destructor restores it.
    TestHooks::packKey() = key.publicKey;
    PackRecipe cat{.id = "cat", .version = "1.2", .name = "Cat"};
    // Red inside the pack but blue on the server: the pixel count in the first test finds red only
    // if the card shows the installed pack's picture rather than the catalog's preview.
    cat.files["preview.png"] = squarePng(180, 1, 0, 0);
    cat.extra = {{"preview", "preview.png"}};
    auto zip = home.root / "cat.quillo";
    // The pack is written to a folder, signed with `key`, and zipped; the zip's bytes are served
    // below as packs/cat.quillo.
    Pack::zip(writePack(home.root / "served/cat", cat, &key), zip);
    // "cat" is installable and carries a served preview; "old" asks for app version 99 and has no
    // pack route, so its card can only show the "too new" button.
    json pets = json::array({
        {{"id", "cat"},
         {"version", "1.2"},
         {"name", {{"en", "Cat"}}},
         {"tier", "free"},
         {"pack", "packs/cat.quillo"},
         {"preview", "previews/cat.png"}},
        {{"id", "old"},
         {"version", "1.0"},
         {"name", {{"en", "Old"}}},
         {"tier", "free"},
         {"pack", "packs/old.quillo"},
         {"minApp", "99"}},
    });
    // Every catalog path is relative to the "v1" base, so "packs/cat.quillo" resolves to the route
    // "/v1/packs/cat.quillo".
    server.routes["/v1/catalog.json"] = {200, json{{"format", 1}, {"pets", pets}}.dump()};
    server.routes["/v1/packs/cat.quillo"] = {200, readFile(zip)};
    server.routes["/v1/previews/cat.png"] = {200, squarePng(180, 0, 0, 1)};
    setenv("QUILLO_CATALOG", server.base("v1").c_str(), 1);
    TestHooks::resetCatalog(5);
    // Seen before, so "cat" counts as new.
    saveState({{"catalogSeen", json::array({"old"})}});
  }
  // Clears what the constructor and the test set, so a later test does not reach this server's
  // catalog or accept this key.
  ~GalleryWindow() override {
    unsetenv("QUILLO_GALLERY_EVAL");
    unsetenv("QUILLO_CATALOG");
    TestHooks::resetCatalog();
    TestHooks::packKey() = saved;
  }

  // The last "[gallery] …" line of the log, without its prefix.
  static std::optional<std::string> galleryLine() {
    // The whole log is scanned and the last match wins, so a fresh report replaces an earlier one.
    std::ifstream in(DATA_DIR / "app.log");
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);)
      if (auto at = line.find("[gallery] {"); at != std::string::npos) found = line.substr(at + 10);
    return found;
  }

  fs::path web;
  LocalServer server;
  KeyPair key;
  Pack::Key saved = TestHooks::packKey();
};

TEST_F(GalleryWindow, GetsACharacterWithItsButtonAndThePetSwitches) {
  // The page runs this script and writes its findings to the log as a "[gallery] {…}" line.
  setenv("QUILLO_GALLERY_EVAL", (SOURCE / "tests/desktop/fixtures/gallery/get-and-use.js").c_str(), 1);
  loaded();
  pet->gallery.show();
  ClosableWindow *window = pet->gallery.window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_title(), "Quillo Characters");
  int width = 0, height = 0;
  window->get_size(width, height);
  EXPECT_EQ((std::vector<int>{width, height}), (std::vector<int>{860, 640}));

  // Waits up to 60 seconds for the page's report.
  ASSERT_TRUE(runMainLoopUntil([] { return galleryLine().has_value(); }, 60)) << "the page never reported";
  // With exceptions off, text that is not JSON parses to a discarded value, so the expectations
  // below fail instead of the test throwing.
  json seen = json::parse(*galleryLine(), nullptr, false);
  EXPECT_EQ(seen["error"], nullptr) << seen;
  // The three built-in characters are listed before the get, and "cat" joins them after it, in
  // alphabetical order.
  EXPECT_EQ(seen["before"]["mine"], (json{"bolt", "jelly", "typist"}));
  EXPECT_EQ(seen["before"]["get"], "Get");
  EXPECT_EQ(seen["before"]["isNew"], true);
  EXPECT_EQ(seen["before"]["tooNew"], "Needs a newer Quillo");
  EXPECT_EQ(seen["after"]["mine"], (json{"bolt", "cat", "jelly", "typist"}));
  EXPECT_EQ(seen["after"]["picture"], "pets/cat/preview.png");
  EXPECT_EQ(loadState()["preset"], "cat");
  json pets = json::array();
  // Only "pet" events count; the last one must name "cat".
  for (auto &event : events())
    if (event[0] == "pet") pets.push_back(event[1]["id"]);
  EXPECT_EQ(pets.back(), "cat") << "the pet shows the new character";

  // The window's own pixels show the installed character's red preview (once the page has painted it).
  Glib::RefPtr<Gdk::Pixbuf> picture;
  int red = 0;
  runMainLoopUntil(
      [&] {
        // The grab can give no pixbuf while the window is not yet drawable; the `picture &&` guard
        // then leaves `red` at 0 and the loop tries again.
        picture = Glib::wrap(gdk_pixbuf_get_from_window(window->get_window()->gobj(), 0, 0, width, height));
        red = 0;
        for (int y = 0; picture && y < picture->get_height(); ++y)
          for (int x = 0; x < picture->get_width(); ++x) {
            const guint8* p =
                picture->get_pixels() + y * picture->get_rowstride() + x * picture->get_n_channels();
            // Counts near-pure red pixels; the red preview is 180 × 180 = 32400 pixels, so even a
            // scaled card clears the 10000 mark.
            red += p[0] > 240 && p[1] < 20 && p[2] < 20;
          }
        return red > 100 * 100;
      },
      PATIENCE);
  ASSERT_TRUE(picture);
  picture->save((home.root / "gallery.png").string(), "png");
  EXPECT_GT(red, 100 * 100) << "the cat's preview on its card";
  // QUILLO_KEEP_PICTURES names a folder that keeps the picture for a look after the run.
  if (const char *keep = std::getenv("QUILLO_KEEP_PICTURES"))
    fs::copy_file(home.root / "gallery.png", fs::path(keep) / "gallery.png",
                  fs::copy_options::overwrite_existing);
}

// Ids that are also names on plain JavaScript objects must get cards, buttons and errors like any
// other id.
TEST_F(GalleryWindow, IdsThatPlainObjectsHaveAreIdsLikeAnyOther) {
  json pets = json::array();
  for (auto id : {"constructor", "__proto__", "toString"})
    pets.push_back({{"id", id}, {"version", "1.0"}, {"name", {{"en", id}}}, {"tier", "free"},
                    {"pack", std::string("packs/") + id + ".quillo"}});
  // Replaces the constructor's catalog; none of these ids has a pack route, so a get of one ends
  // in a download error.
  server.routes["/v1/catalog.json"] = {200, json{{"format", 1}, {"pets", pets}}.dump()};
  setenv("QUILLO_GALLERY_EVAL", (SOURCE / "tests/desktop/fixtures/gallery/odd-ids.js").c_str(), 1);
  make();
  pet->gallery.show();
  ASSERT_TRUE(runMainLoopUntil([] { return galleryLine().has_value(); }, 60)) << "the page never reported";
  json seen = json::parse(*galleryLine(), nullptr, false);
  EXPECT_EQ(seen["error"], nullptr) << seen;
  auto card = [](const std::string& id, const std::string& error) {
    return json{{"id", id}, {"button", "Get"}, {"disabled", false}, {"error", error}};
  };
  EXPECT_EQ(seen["before"], json::array({card("constructor", ""), card("__proto__", ""), card("toString", "")}));
  ASSERT_TRUE(seen["after"].is_array()) << seen;
  EXPECT_EQ(seen["after"][0], card("constructor", ""));
  // Only the second card, "__proto__", carries the error, and the other two stay as they were.
  EXPECT_TRUE(seen["after"][1]["error"].get<std::string>().starts_with("Download failed: ")) << seen["after"][1];
  EXPECT_EQ(seen["after"][1]["button"], "Get") << "no longer busy";
  EXPECT_EQ(seen["after"][2], card("toString", ""));
}

TEST_F(GalleryWindow, CtrlWClosesItAndCtrlShiftWDoesNot) {
  make();
  pet->gallery.show();
  ClosableWindow *window = pet->gallery.window();
  ASSERT_TRUE(window);
  // Waits until the window is mapped, so the second `show()` meets an open window.
  runMainLoopUntil([&] { return window->get_mapped(); }, PATIENCE);
  pet->gallery.show(); // open already: only brought forward
  EXPECT_EQ(pet->gallery.window(), window);

  // With Shift held, the window stays open.
  press(*window, GDK_KEY_W, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  settle(0.5);
  EXPECT_EQ(pet->gallery.window(), window);
  // Set just before closing, so the expectation after the close shows that closing clears the new
  // marks.
  pet->gallery.newThisTime.insert("cat");
  press(*window, GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_TRUE(runMainLoopUntil([&] { return pet->gallery.window() == nullptr; }, PATIENCE));
  EXPECT_TRUE(pet->gallery.newThisTime.empty()) << "new marks last as long as the window";
  // Called on a closed gallery, neither call reopens it.
  pet->gallery.refresh(); // closed: nothing to do
  pet->gallery.current("typist");
  settle(0.3);

  pet->gallery.show();
  ASSERT_TRUE(pet->gallery.window()) << "opens again, new";
  // The window's frame is saved under the name "QuilloGallery" when it closes.
  EXPECT_TRUE(ClosableWindow::savedFrame("QuilloGallery")) << "its frame was kept when it closed";
}
