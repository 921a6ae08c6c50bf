// `quillo --previews`: the real program draws the built-in characters of a web folder through the
// character-player page and writes their pictures.
#include <cairo.h>
#include <gtest/gtest.h>

#include "RealProgram.h"
#include "characters/LocalServer.h"
#include "platform/MainQueue.h"
#include "support/Run.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

const fs::path SOURCE_WEB = fs::path(QUILLO_SOURCE_DIR) / "web";

// Opaque and transparent pixels of a PNG picture; none when it is no PNG.
struct Coverage {
  int width = 0, height = 0, opaque = 0;
  bool clearCorner = false;
};

Coverage coverage(const fs::path &file) {
  Coverage result;
  cairo_surface_t *picture = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
    result.width = cairo_image_surface_get_width(picture);
    result.height = cairo_image_surface_get_height(picture);
    auto *pixels = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(picture));
    int stride = cairo_image_surface_get_stride(picture) / 4;
    for (int y = 0; y < result.height; ++y)
      for (int x = 0; x < result.width; ++x)
        result.opaque += (pixels[y * stride + x] >> 24) == 0xff;
    result.clearCorner = (pixels[0] >> 24) == 0;
  }
  cairo_surface_destroy(picture);
  return result;
}

} // namespace

class Previews : public ::testing::Test {
protected:
  Previews() {
    managedDesktop().use();
    fs::copy(SOURCE_WEB, home.web(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (auto id : {"bolt", "jelly", "typist"})
      fs::remove(pack(id) / "preview.png");
  }
  fs::path pack(const std::string &id) const { return home.web() / "pets" / id; }
  // The line written for a picture (with no size when there is no picture, so the lines compared show it).
  std::string line(const std::string &id) const {
    auto file = pack(id) / "preview.png";
    std::error_code none;
    auto size = fs::file_size(file, none);
    return id + " -> " + file.string() + " " + (none ? "(no file)" : std::to_string(size)) + " bytes";
  }
  // The renderer's own lines; the test program's "[test]" lines are not its output.
  static std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> list;
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);)
      if (!text.starts_with("[test]")) list.push_back(text);
    return list;
  }

  TempHome home;
};

TEST_F(Previews, EveryBuiltInCharacterInTheOrderOfItsName) {
  auto run = runQuillo({"--previews"}, 120);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(pack("typist") / "preview.png"));
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{line("bolt"), line("jelly"), line("typist"), "done"}));
  for (auto id : {"bolt", "jelly", "typist"}) {
    auto picture = coverage(pack(id) / "preview.png");
    EXPECT_EQ(picture.width, 180) << id;
    EXPECT_EQ(picture.height, 180) << id;
    EXPECT_GT(picture.opaque, 180 * 180 / 2) << id << ": the card and the character";
    EXPECT_TRUE(picture.clearCorner) << id << ": the rounded card leaves its corners clear";
  }
}

TEST_F(Previews, OnlyTheBuiltInCharactersAsked) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--previews", "nobody"}, {"done"}},
      {{"--previews", "typist", "nobody", "--previews"}, {"typist"}},
  };
  for (auto &[args, drawn] : cases) {
    auto run = runQuillo(args, 60);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> wanted;
    for (auto &id : drawn)
      if (id != "done") wanted.push_back(line(id));
    wanted.push_back("done");
    EXPECT_EQ(lines(run.out), wanted) << args.back();
  }
  EXPECT_FALSE(fs::exists(pack("bolt") / "preview.png"));
}

TEST_F(Previews, AFolderThatCannotBeWrittenCostsOnlyItsPack) {
  fs::create_directories(pack("jelly") / "preview.png"); // a folder where the picture must go
  auto run = runQuillo({"--previews", "typist", "jelly"}, 60);
  EXPECT_EQ(run.status, 0) << run.err;
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 3u) << run.out;
  EXPECT_TRUE(out[0].starts_with("jelly failed: couldn't write " + (pack("jelly") / "preview.png").string()))
      << out[0];
  EXPECT_EQ(out[1], line("typist"));
  EXPECT_EQ(out[2], "done");
}

TEST_F(Previews, PagesThatNeverLoadOrLoadTwiceAreGivenUp) {
  // A script whose body never ends: the catalog keeps waiting for it as long as bytes come, for a minute.
  LocalServer server;
  server.routes["/v1/never.js"] = {.drip = true};
  setenv("QUILLO_CATALOG", server.base().c_str(), 1);
  // bolt's page goes somewhere else once loaded; jelly's waits for that script.
  home.write(home.web() / "pet-player.html", R"(<!DOCTYPE html>
<html><body style="margin:0;background:transparent">
<div style="position:absolute;inset:40px;background:#c00"></div>
<script>
  var query = new URLSearchParams(location.search);
  if (query.get('pet') === 'bolt' && !query.has('again'))
    addEventListener('load', function () { setTimeout(function () { location.search += '&again=1'; }, 200); });
  if (query.get('pet') === 'jelly') document.write('<script src="remote/never.js"><\/script>');
</script>
</body></html>)");
  // Shorter than the program's minute and the script's, and still more than any page that loads takes on a
  // busy machine (the first page starts the web process; 5 s were too few under a CPU hog).
  setenv("QUILLO_TEST_PATIENCE", "20", 1);
  Process quillo({QUILLO_UNDER_TEST, "--previews"});
  unsetenv("QUILLO_TEST_PATIENCE");
  unsetenv("QUILLO_CATALOG");
  std::optional<int> status;
  // The server answers on this program's main loop, which runs while the renderer does.
  runMainLoopUntil([&] { return (status = quillo.wait(0.05)).has_value(); }, 150);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines(quillo.all()),
            (std::vector<std::string>{"bolt failed: the page loaded more than once",
                                      "jelly failed: the page didn't load in 20 s", line("typist"), "done"}));
  auto picture = coverage(pack("typist") / "preview.png");
  EXPECT_EQ(picture.opaque, 100 * 100) << "the red square and nothing else";
}

TEST_F(Previews, WithoutADisplayItSaysSo) {
  auto run = runProgram({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QUILLO_BINARY, "--previews"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("needs a display"), std::string::npos) << run.err;
}
