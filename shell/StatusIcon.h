#pragma once
// The status item's glyph: a small creature face drawn with cairo, with the number of sessions that
// need the user as a badge in its top-right corner. Many panels show an indicator's picture and ignore
// its label, so the count lives in the picture too. The panel's colour is unknown (a dark panel under a
// light theme is common), so the face carries a thin rim of the opposite shade and shows on either.
#include <filesystem>
#include <string>

#include <cairo.h>

struct StatusIcon {
  static constexpr double WIDTH = 20;  // points
  static constexpr double HEIGHT = 14; // points

  // Draws the glyph into a WIDTH × HEIGHT area at the context's origin, in the context's source colour.
  static void draw(cairo_t* context);
  // The text of the badge for a count: none for 0, the number up to 99, then "99+".
  static std::string badge(long long count);
  // The whole picture at `scale` pixels per point: the glyph in the shade (0 black, 1 white) with a rim
  // of the opposite shade, and the badge of `count` over its corner. The caller owns the surface.
  static cairo_surface_t* picture(double shade, long long count, double scale = 2);
  // Writes the picture as a PNG file (replacing it whole); false on failure.
  static bool write(const std::filesystem::path& file, double shade, long long count, double scale = 2);
};
