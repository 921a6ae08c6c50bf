// Agent icons drawn into images: pixels in the light and dark theme, the fit, the dot, the cache, and
// the theme as a menu shows it.
#include <gtest/gtest.h>

#include <cmath>

#include <gtkmm/settings.h>

#include "GtkDesktop.h"
#include "shell/AgentIcons.h"
#include "support/TempHome.h"

namespace {

struct Pixel {
  int red, green, blue, alpha;
};

Pixel at(const Glib::RefPtr<Gdk::Pixbuf> &image, int x, int y) {
  const guint8 *p = image->get_pixels() + y * image->get_rowstride() + x * image->get_n_channels();
  return {p[0], p[1], p[2], image->get_has_alpha() ? p[3] : 255};
}

void expectPixel(const Glib::RefPtr<Gdk::Pixbuf> &image, int x, int y, Pixel want, const std::string &what) {
  Pixel got = at(image, x, y);
  EXPECT_NEAR(got.red, want.red, 2) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.green, want.green, 2) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.blue, want.blue, 2) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.alpha, want.alpha, 2) << what << " at " << x << "," << y;
}

const Pixel CLEAR{0, 0, 0, 0};
const Pixel BLACK{0, 0, 0, 255};
const Pixel WHITE{255, 255, 255, 255};
const Pixel CLAUDE{0xd9, 0x77, 0x57, 255};
const Color CLAUDE_COLOR{0xd9 / 255.0, 0x77 / 255.0, 0x57 / 255.0, 1, false};

// Art that fills its whole box: every pixel of the image is covered.
const char *SQUARE = "<svg viewBox=\"0 0 24 24\"><path d=\"M0 0H24V24H0Z\"/></svg>";

class AgentIconsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtkOnAPrivateDesktop()); }

  // The cache lives for the process, so every test draws ids of its own.
  void icon(const std::string &id, const std::string &svg) const {
    home.write(home.web() / "agents" / (id + ".svg"), svg);
  }

  TempHome home;
};

} // namespace

TEST_F(AgentIconsTest, BlackArtFollowsTheTheme) {
  icon("black-art", SQUARE);
  auto light = AgentIcons::icon("black-art", 14, false);
  auto dark = AgentIcons::icon("black-art", 14, true);
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(light->get_width(), 14);
  EXPECT_EQ(light->get_height(), 14);
  for (int xy : {0, 7, 13}) {
    expectPixel(light, xy, xy, BLACK, "light");
    expectPixel(dark, xy, xy, WHITE, "dark");
  }
  // Dark enough counts as black: it is drawn black or white, not in its own colour.
  icon("near-black", "<svg><path fill=\"#0c0c0c\" d=\"M0 0H24V24H0Z\"/></svg>");
  expectPixel(AgentIcons::icon("near-black", 14, true), 7, 7, WHITE, "#0c0c0c on dark");
}

TEST_F(AgentIconsTest, ColouredArtKeepsItsColour) {
  icon("coloured", "<svg><path fill=\"#D97757\" d=\"M0 0H24V24H0Z\"/></svg>");
  expectPixel(AgentIcons::icon("coloured", 14, false), 7, 7, CLAUDE, "light");
  expectPixel(AgentIcons::icon("coloured", 14, true), 7, 7, CLAUDE, "dark");
  icon("almost-black", "<svg><path fill=\"#0d0d0d\" d=\"M0 0H24V24H0Z\"/></svg>");
  expectPixel(AgentIcons::icon("almost-black", 14, true), 7, 7, {13, 13, 13, 255}, "#0d0d0d on dark");
}

TEST_F(AgentIconsTest, FitsAndCentres) {
  // A 24 × 12 art box at 14: 7 high, 3.5 clear above and below; rows 3 and 10 half covered.
  icon("wide", "<svg><path d=\"M0 0H24V12H0Z\"/></svg>");
  auto image = AgentIcons::icon("wide", 14, false);
  ASSERT_TRUE(image);
  for (int y : {0, 2, 11, 13})
    expectPixel(image, 7, y, CLEAR, "outside");
  for (int y : {4, 7, 9})
    expectPixel(image, 7, y, BLACK, "inside");
  for (int y : {3, 10})
    EXPECT_NEAR(at(image, 7, y).alpha, 128, 3) << y;
  for (int x : {0, 13})
    expectPixel(image, x, 7, BLACK, "full width");

  // Art away from the origin, taller than wide, at two pixels per point: centred across.
  icon("tall", "<svg><path d=\"M110 20H122V44H110Z\"/></svg>");
  auto sharp = AgentIcons::icon("tall", 16, false, 2);
  ASSERT_TRUE(sharp);
  EXPECT_EQ(sharp->get_width(), 32);
  for (int x : {0, 7, 24, 31})
    expectPixel(sharp, x, 16, CLEAR, "beside");
  for (int x : {8, 16, 23})
    expectPixel(sharp, x, 16, BLACK, "within");
  for (int y : {0, 31})
    expectPixel(sharp, 16, y, BLACK, "full height");
}

TEST_F(AgentIconsTest, NonZeroFill) {
  // Two squares drawn the same way round fill their overlap (no hole as with even-odd).
  icon("overlap", "<svg><path d=\"M0 0H16V16H0Z\"/><path d=\"M8 8H24V24H8Z\"/></svg>");
  auto image = AgentIcons::icon("overlap", 24, false);
  ASSERT_TRUE(image);
  expectPixel(image, 12, 12, BLACK, "overlap");
  expectPixel(image, 20, 4, CLEAR, "outside both");
}

TEST_F(AgentIconsTest, NothingToDraw) {
  icon("relative", "<svg><path d=\"M0 0 l10 10\"/></svg>");
  icon("circle", "<svg><circle r=\"5\"/></svg>");
  for (const char *id : {"missing", "relative", "circle"})
    EXPECT_FALSE(AgentIcons::icon(id, 14, false)) << id;
  icon("sized", SQUARE);
  for (double size : {0.0, -1.0, std::nan(""), 1e6})
    EXPECT_FALSE(AgentIcons::icon("sized", size, false)) << size;
}

TEST_F(AgentIconsTest, Dot) {
  auto dot = AgentIcons::dot(14, CLAUDE_COLOR, false);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->get_width(), 14);
  expectPixel(dot, 7, 7, CLAUDE, "centre");
  for (int xy : {0, 3, 11})
    expectPixel(dot, xy, xy, CLEAR, "outside the circle");
  // A colour that follows the theme is drawn light on a dark one.
  Pixel label = at(AgentIcons::dot(14, LABEL_COLOR, true), 7, 7);
  EXPECT_GT(label.red, 250);
  EXPECT_NEAR(label.alpha, 0.85 * 255, 2);
  expectPixel(AgentIcons::dot(14, LABEL_COLOR, false), 7, 7, {0, 0, 0, 217}, "label on light");
}

TEST_F(AgentIconsTest, Cache) {
  icon("cached", SQUARE);
  auto first = AgentIcons::icon("cached", 14, false);
  ASSERT_TRUE(first);
  // Drawn once per id, size and theme: with the file gone, the drawn ones are still there.
  auto dark = AgentIcons::icon("cached", 14, true);
  ASSERT_TRUE(dark);
  EXPECT_NE(first, dark);
  std::filesystem::remove(home.web() / "agents" / "cached.svg");
  EXPECT_EQ(AgentIcons::icon("cached", 14, false), first);
  EXPECT_EQ(AgentIcons::icon("cached", 14, true), dark);
  EXPECT_FALSE(AgentIcons::icon("cached", 16, false)); // another size reads the file

  // A failure is not kept: the file is read again once it is there.
  icon("cached", SQUARE);
  auto later = AgentIcons::icon("cached", 16, false);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->get_width(), 16);
}

TEST_F(AgentIconsTest, MenuTheme) {
  auto settings = Gtk::Settings::get_default();
  std::string theme = settings->property_gtk_theme_name().get_value();
  settings->property_gtk_theme_name() = "Adwaita";
  settings->property_gtk_application_prefer_dark_theme() = false;
  EXPECT_FALSE(AgentIcons::menuIsDark());
  settings->property_gtk_application_prefer_dark_theme() = true;
  EXPECT_TRUE(AgentIcons::menuIsDark());
  settings->property_gtk_application_prefer_dark_theme() = false;
  settings->property_gtk_theme_name() = theme;
}
