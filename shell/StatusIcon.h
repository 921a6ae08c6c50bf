#pragma once
// The status item's glyph: a small creature face drawn with cairo in the theme's text colour, as macOS
// draws a template image in the menu bar's.
#include <filesystem>

#include <cairo.h>

struct StatusIcon {
  static constexpr double WIDTH = 20;  // points
  static constexpr double HEIGHT = 14; // points

  // Draws the glyph into a WIDTH × HEIGHT area at the context's origin, in the context's source colour.
  static void draw(cairo_t* context);
  // Writes the glyph at `scale` pixels per point as a PNG file (replacing it whole); false on failure.
  static bool write(const std::filesystem::path& file, double red, double green, double blue, double scale = 2);
};
