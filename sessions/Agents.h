#pragma once
// The agents' icons as plain data: the outlines of the "<path" elements of "agents/<id>.svg" in the
// web folder, joined into one shape, with the art's own colour (none for black art, which is drawn
// black or white to match the theme), and the layout that fits the shape into a square and centres it.
// Drawing and the cache of drawn images live in the desktop layer (shell/AgentIcons.h).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Globals.h"
#include "sessions/SvgPath.h"

class Agents {
public:
  // A fill whose red + green + blue (each 0 to 1) add up to less than this counts as black.
  static constexpr double BLACK = 0.15;

  struct Art {
    SvgPath::Outline shape;     // every usable outline, in document order; filled with the non-zero rule
    SvgPath::Box box;           // the shape's bounding box
    std::optional<Color> color; // none for black art
  };

  // Where a point of the art lands in a size × size square (y down): scale × p + (x, y).
  struct Fit {
    double scale = 1, x = 0, y = 0;
  };

  // The icon file of an agent id: WEB_DIR + "agents/" + id + ".svg".
  static std::filesystem::path file(const std::string& id);
  // The cache key of an id at a size: id + "@" + the size with at least one digit after the point.
  static std::string key(const std::string& id, double size);
  // The art of an agent's icon file, read afresh; none when the file cannot be read as UTF-8 text or
  // holds no usable outline.
  static std::optional<Art> load(const std::string& id);
  // The art of an SVG text; none without a usable outline or when the outlines cover no area at all.
  static std::optional<Art> read(std::string_view svg);
  // The layout that scales the box to fit a square of `size` and centres it on its shorter axis.
  static Fit fit(const SvgPath::Box& box, double size);
  // The value of an attribute written with a blank before it and in double quotes.
  static std::optional<std::string> attribute(std::string_view name, std::string_view element);
  // "#rrggbb", or "#rgb" as "#rrggbb", as an opaque sRGB colour.
  static std::optional<Color> hex(std::string_view text);
  static bool isBlack(const Color& color);
};
