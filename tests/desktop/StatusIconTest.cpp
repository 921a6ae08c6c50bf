#include <gtest/gtest.h>

#include "shell/StatusIcon.h"
#include "support/TempHome.h"

namespace {

// The alpha of the pixel under a point of the 20 × 14 point glyph.
int alphaAt(cairo_surface_t *picture, double scale, double x, double y) {
  cairo_surface_flush(picture);
  unsigned char *data = cairo_image_surface_get_data(picture);
  int stride = cairo_image_surface_get_stride(picture);
  auto *row = reinterpret_cast<uint32_t *>(data + static_cast<int>(y * scale) * stride);
  return row[static_cast<int>(x * scale)] >> 24;
}

} // namespace

TEST(StatusIcon, DrawsTheFaceAsAPngFile) {
  TempHome home;
  auto file = home.root / "icons" / "status.png";
  ASSERT_TRUE(StatusIcon::write(file, 0, 0, 0, 10));
  ASSERT_TRUE(StatusIcon::write(file, 0, 0, 0, 10)) << "an existing file is replaced";
  cairo_surface_t *picture = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(picture), 200);
  EXPECT_EQ(cairo_image_surface_get_height(picture), 140);
  // Points of the glyph (design units: 151 to the image's height, x counted from 24).
  auto at = [&](double dx, double dy) { return alphaAt(picture, 10, (dx - 24) * 14 / 151, dy * 14 / 151); };
  EXPECT_EQ(at(130, 50), 255) << "the forehead";
  EXPECT_EQ(at(61, 125), 255) << "an eye";
  EXPECT_EQ(at(96, 92), 0) << "a pupil is cut out";
  EXPECT_EQ(at(61, 113), 0) << "the opening around an eye";
  EXPECT_EQ(at(129, 105), 0) << "the nose is cut out";
  EXPECT_EQ(at(130, 144), 255) << "the ground line";
  EXPECT_EQ(at(26, 5), 0) << "outside the head";
  cairo_surface_destroy(picture);
}
