// `quillo --previews`: the real program draws the built-in characters of a web folder through the
// character-player page and writes their pictures.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include "RealProgram.h"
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

// A port on 127.0.0.1 that takes connections and never answers them.
struct SilentPort {
  SilentPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
      port = ntohs(address.sin_port);
  }
  ~SilentPort() { close(fd); }
  SilentPort(const SilentPort &) = delete;
  SilentPort &operator=(const SilentPort &) = delete;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
};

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
  std::string line(const std::string &id) const {
    auto file = pack(id) / "preview.png";
    return id + " -> " + file.string() + " " + std::to_string(fs::file_size(file)) + " bytes";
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
  SilentPort silent;
  ASSERT_GT(silent.port, 0);
  setenv("QUILLO_CATALOG", ("http://127.0.0.1:" + std::to_string(silent.port) + "/").c_str(), 1);
  // bolt's page goes somewhere else once loaded; jelly's waits for a script nobody sends.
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
  setenv("QUILLO_TEST_PATIENCE", "5", 1);
  auto run = runProgram({QUILLO_UNDER_TEST, "--previews"}, 150);
  unsetenv("QUILLO_TEST_PATIENCE");
  unsetenv("QUILLO_CATALOG");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out),
            (std::vector<std::string>{"bolt failed: the page loaded more than once",
                                      "jelly failed: the page didn't load in 5 s", line("typist"), "done"}));
  auto picture = coverage(pack("typist") / "preview.png");
  EXPECT_EQ(picture.opaque, 100 * 100) << "the red square and nothing else";
}

TEST_F(Previews, WithoutADisplayItSaysSo) {
  auto run = runProgram({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QUILLO_BINARY, "--previews"}, 30);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("needs a display"), std::string::npos) << run.err;
}
