// The real program opens the settings and welcome windows as QUILLO_OPEN and a first start ask.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "ProgramTest.h"
#include "support/Patience.h"

namespace {

const std::filesystem::path REAL_WEB = std::filesystem::path(QUILLO_SOURCE_DIR) / "web";

class WindowsEndToEnd : public ProgramTest {
protected:
  WindowsEndToEnd() : ProgramTest(REAL_WEB) {}
  void TearDown() override { unsetenv("QUILLO_OPEN"); }
  // The window shows the application's icon (found beside the program, here in the build tree), not a
  // generic one: its picture is the icon file's, drawn at the same size.
  void expectQuilloIcon(Window window, const std::string& what) {
    auto icon = desktop().icon(window);
    ASSERT_TRUE(icon) << what;
    GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(QUILLO_SOURCE_DIR "/data/quillo.svg", icon->width,
                                                        icon->height, nullptr);
    ASSERT_TRUE(drawn && gdk_pixbuf_get_has_alpha(drawn) && gdk_pixbuf_get_width(drawn) == icon->width);
    // Colours weighted by opacity, so the colour of a clear pixel does not count.
    double differences = 0;
    for (int y = 0; y < icon->height; ++y)
      for (int x = 0; x < icon->width; ++x) {
        const guint8* p = gdk_pixbuf_read_pixels(drawn) + y * gdk_pixbuf_get_rowstride(drawn) + x * 4;
        unsigned long argb = icon->argb[y * icon->width + x];
        int alpha = int(argb >> 24);
        for (int c = 0; c < 3; ++c)
          differences += std::abs(int((argb >> (16 - 8 * c)) & 0xFF) * alpha / 255 - p[c] * p[3] / 255);
        differences += std::abs(alpha - p[3]);
      }
    g_object_unref(drawn);
    EXPECT_LT(differences / (4.0 * icon->width * icon->height), 8) << what << ": not Quillo's icon";
  }
  std::optional<Window> window(const std::string& title) {
    std::optional<Window> found;
    PrivateDesktop::until([&] { return (found = desktop().find(title)) && desktop().viewable(*found); },
                          PATIENCE);
    return found;
  }
};

} // namespace

TEST_F(WindowsEndToEnd, QuilloOpenNamesTheWindow) {
  const std::pair<const char*, const char*> cases[] = {
      {"settings/sessions", "Quillo Settings"},
      {"welcome", "Welcome to Quillo"},
  };
  for (auto& [open, title] : cases) {
    setenv("QUILLO_OPEN", open, 1);
    auto quillo = start("return 1;");
    auto found = window(title);
    ASSERT_TRUE(found) << open << "\n" << quillo->all();
    expectQuilloIcon(*found, open);
    auto frame = desktop().geometry(*found);
    if (std::string(open) == "welcome")
      EXPECT_EQ((std::vector<int>{frame[2], frame[3]}), (std::vector<int>{680, 760}));
    else
      EXPECT_EQ((std::vector<int>{frame[2], frame[3]}), (std::vector<int>{540, 570}));
    EXPECT_FALSE(desktop().find(std::string(open) == "welcome" ? "Quillo Settings" : "Welcome to Quillo"));
  }
}

TEST_F(WindowsEndToEnd, AFirstStartGreetsTheUser) {
  saveState({{"welcomed", std::nullopt}});
  auto quillo = start("return 1;");
  ASSERT_TRUE(window("Welcome to Quillo")) << quillo->all();
  EXPECT_FALSE(loadState().contains("welcomed")) << "recorded only when the window closes";
}
