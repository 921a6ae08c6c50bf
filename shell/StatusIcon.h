#pragma once
// The status item's glyph: a small creature face drawn with cairo, with the number of sessions that
// need the user as a badge in its top-right corner. Many panels show an indicator's picture and ignore
// its label, so the count lives in the picture too. A panel's colour is often unknown (one that draws
// the picture itself says nothing of it), so the face is drawn in two tones: in its shade, outlined and
// with its openings filled in the other, which reads on a black panel as on a white one.
#include <filesystem>
#include <string>

#include <cairo.h>

struct StatusIcon {
  static constexpr double WIDTH = 20;  // points
  static constexpr double HEIGHT = 14; // points
  // The rim of the other tone around the glyph, in points: a share of the picture rather than a pixel,
  // so it stays when a panel scales the picture down. The glyph is drawn that far inside the picture.
  static constexpr double RIM = 1.5;

  // Draws the glyph into a WIDTH × HEIGHT area at the context's origin, in the context's source colour.
  static void draw(cairo_t* context);
  // The text of the badge for a count: none for 0, the number up to 99, then "99+".
  static std::string badge(long long count);
  // The whole picture at `scale` pixels per point: the glyph in the shade (0 black, 1 white) over a rim
  // of the opposite shade, and the badge of `count` over its corner. The caller owns the surface.
  static cairo_surface_t* picture(double shade, long long count, double scale = 2);
  // Writes the picture as a PNG file (replacing it whole); false on failure.
  static bool write(const std::filesystem::path& file, double shade, long long count, double scale = 2);
};
