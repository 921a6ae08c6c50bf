// The status glyph: its shape, the badge of the sessions waiting, and that it shows on any panel.
#include <gtest/gtest.h>

#include "shell/StatusIcon.h"
#include "support/TempHome.h"

namespace {

struct Pixel {
  int red, green, blue, alpha;
};

// The pixel at a point of the 20 × 14 point picture, unpremultiplied.
Pixel at(cairo_surface_t* picture, double scale, double x, double y) {
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  int stride = cairo_image_surface_get_stride(picture);
  uint32_t p = reinterpret_cast<uint32_t*>(data + static_cast<int>(y * scale) * stride)[static_cast<int>(x * scale)];
  int alpha = static_cast<int>(p >> 24);
  auto channel = [&](int shift) { return alpha ? static_cast<int>((p >> shift) & 0xff) * 255 / alpha : 0; };
  return {channel(16), channel(8), channel(0), alpha};
}

bool red(const Pixel& p) { return p.alpha > 200 && p.red > 180 && p.green < 80 && p.blue < 80; }
bool white(const Pixel& p) { return p.alpha > 200 && p.red > 200 && p.green > 200 && p.blue > 200; }

// The columns (in pixels) where the badge's red shows in the top row of the badge's middle.
std::pair<int, int> badgeColumns(cairo_surface_t* picture, double scale) {
  int first = -1, last = -1;
  int width = cairo_image_surface_get_width(picture);
  for (int x = 0; x < width; ++x) {
    if (red(at(picture, scale, x / scale, 1.5))) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

} // namespace

// The face in its shade, its openings and its outline in the other, so it reads whatever the panel.
TEST(StatusIcon, DrawsTheFaceInTwoTonesAsAPngFile) {
  TempHome home;
  auto file = home.root / "icons" / "status.png";
  for (double shade : {0.0, 1.0}) {
    ASSERT_TRUE(StatusIcon::write(file, shade, 0, 10));
    ASSERT_TRUE(StatusIcon::write(file, shade, 0, 10)) << "an existing file is replaced";
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 200);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 140);
    // Points of the glyph in its design units (151 to its height, x counted from 24), drawn a rim's width
    // inside the picture.
    const double unit = (StatusIcon::HEIGHT - 2 * StatusIcon::RIM) / 151;
    auto seen = [&](double dx, double dy) {
      return at(picture, 10, StatusIcon::RIM + (dx - 24) * unit, StatusIcon::RIM + dy * unit);
    };
    int face = static_cast<int>(shade * 255), other = 255 - face;
    const struct {
      double x, y;
      int tone; // -1: clear
      const char* what;
    } points[] = {
        {130, 50, face, "the forehead"},          {61, 125, face, "an eye"},
        {96, 92, other, "a pupil"},               {61, 113, other, "the opening around an eye"},
        {129, 105, other, "the nose"},            {130, 144, face, "the ground line"},
        {130, 5, other, "the rim over the head"}, {26, -20, -1, "outside the head and its rim"},
    };
    for (auto& p : points) {
      Pixel pixel = seen(p.x, p.y);
      if (p.tone < 0) {
        EXPECT_EQ(pixel.alpha, 0) << p.what << ", shade " << shade;
      } else {
        EXPECT_EQ(pixel.alpha, 255) << p.what << ", shade " << shade;
        EXPECT_NEAR(pixel.green, p.tone, 2) << p.what << ", shade " << shade;
      }
    }
    cairo_surface_destroy(picture);
  }
}

TEST(StatusIcon, TheBadgeCountsTheSessionsWaiting) {
  const std::pair<long long, std::string> texts[] = {{0, ""}, {-1, ""}, {1, "1"}, {12, "12"}, {99, "99"}, {100, "99+"}};
  for (auto& [count, text] : texts) EXPECT_EQ(StatusIcon::badge(count), text) << count;

  struct Case {
    long long count;
    bool badge;
  };
  const double scale = 2;
  int oneWide = 0;
  for (Case c : {Case{0, false}, Case{1, true}, Case{12, true}}) {
    for (double shade : {0.0, 1.0}) {
      cairo_surface_t* picture = StatusIcon::picture(shade, c.count, scale);
      auto [first, last] = badgeColumns(picture, scale);
      if (!c.badge) {
        EXPECT_EQ(first, -1) << "no badge without sessions waiting, shade " << shade;
        EXPECT_FALSE(red(at(picture, scale, 18, 4.5)));
      } else {
        ASSERT_GE(first, 0) << c.count;
        EXPECT_GE(last, cairo_image_surface_get_width(picture) - 3) << "at the right edge";
        // White digits inside the red.
        int digits = 0;
        for (double x = first / scale; x <= last / scale; x += 0.5)
          for (double y = 1; y < 8; y += 0.5) digits += white(at(picture, scale, x, y));
        EXPECT_GT(digits, 3) << c.count;
        if (c.count == 1) oneWide = last - first;
        if (c.count == 12) {
          EXPECT_GT(last - first, oneWide) << "two digits make a wider badge";
        }
      }
      cairo_surface_destroy(picture);
    }
  }
}

// A black face vanishes on a dark panel and a white one on a light panel: drawn over either, its
// outline at least must stand out from the panel (a face without a rim shows nothing at all there).
TEST(StatusIcon, ShowsOnDarkAndLightPanels) {
  const double scale = 2;
  for (double shade : {0.0, 1.0}) {
    for (double panel : {0.0, 0.13, 0.5, 0.93, 1.0}) {
      cairo_surface_t* picture = StatusIcon::picture(shade, 0, scale);
      int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
      cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
      cairo_t* c = cairo_create(shown);
      cairo_set_source_rgb(c, panel, panel, panel);
      cairo_paint(c);
      cairo_set_source_surface(c, picture, 0, 0);
      cairo_paint(c);
      cairo_destroy(c);
      int standing = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          Pixel p = at(shown, 1, x, y);
          standing += std::abs(p.green - static_cast<int>(panel * 255)) > 100;
        }
      EXPECT_GT(standing, width * height / 8) << "shade " << shade << " on a panel of " << panel;
      cairo_surface_destroy(shown);
      cairo_surface_destroy(picture);
    }
  }
}
