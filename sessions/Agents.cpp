/*
 * Turns an agent's SVG icon into plain shape data and a colour, and gives the cache key and layout
 * for a size. `load` checks the id and that the file is UTF-8 text, then `read` scans "<path"
 * elements with `attribute`, parses each "d" with SvgPath, joins the outlines and takes their
 * bounding box. `hex` and `isBlack` choose the colour from the fills. `key` and `fit` depend only
 * on their arguments; nothing is cached, so each load reads the file again.
 */
#include "sessions/Agents.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include <glib.h>

#include "platform/FileText.h"

std::filesystem::path Agents::file(const std::string& id) { return WEB_DIR / "agents" / (id + ".svg"); }

std::string Agents::key(const std::string& id, double size) {
  char text[64];
  // The shortest form is written, then ".0" added unless it has a point, exponent, "inf" or "nan":
  // 32 gives "32.0", 32.5 stays "32.5", 1e20 stays "1e+20".
  auto end = std::to_chars(text, text + sizeof text, size).ptr;
  std::string written(text, end);
  if (written.find_first_of(".ein") == std::string::npos) written += ".0";
  return id + "@" + written;
}

std::optional<Agents::Art> Agents::load(const std::string& id) {
  // An id names one file in the icon folder, never a path elsewhere.
  if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos || id == "." ||
      id == "..")
    return std::nullopt;
  auto contents = readFileText(file(id));
  if (!contents || !g_utf8_validate(contents->data(), static_cast<gssize>(contents->size()), nullptr))
    return std::nullopt;
  return read(*contents);
}

std::optional<Agents::Art> Agents::read(std::string_view svg) {
  struct Recorded {
    SvgPath::Outline outline;
    std::string fill;
  };
  std::vector<Recorded> recorded;
  // `at` moves to this element's '>', so the next search starts past it; an element with no '>'
  // runs to the end and ends the loop.
  for (size_t at = svg.find("<path"); at != std::string_view::npos; at = svg.find("<path", at)) {
    size_t end = svg.find('>', at);
    auto element = svg.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? svg.size() : end;
    auto data = attribute("d", element);
    if (!data) continue;
    auto outline = SvgPath::outline(*data);
    if (!outline || outline->empty()) continue;
    // A path with no fill attribute takes "black", the SVG default.
    recorded.push_back({std::move(*outline), attribute("fill", element).value_or("black")});
  }
  if (recorded.empty()) return std::nullopt;

  Art art;
  for (auto& each : recorded) art.shape.insert(art.shape.end(), each.outline.begin(), each.outline.end());
  auto box = SvgPath::bounds(art.shape);
  // Outlines that span no width and no height leave nothing to scale to a size.
  if (!box || std::max(box->width(), box->height()) <= 0) return std::nullopt;
  art.box = *box;

  // The first fill (in document order) that is not black gives the art its colour; one that names no
  // colour we read draws in the label colour.
  std::set<std::string> seen;
  for (const auto& each : recorded) {
    // Each distinct fill is weighed once, so a repeated non-black fill that failed before is not
    // tried again.
    if (!seen.insert(each.fill).second || each.fill == "black") continue;
    auto color = hex(each.fill);
    if (color && isBlack(*color)) continue;
    // A fill that `hex` cannot read, such as a colour name, sets LABEL_COLOR and ends the search.
    art.color = color.value_or(LABEL_COLOR);
    break;
  }
  // When every fill is black, `color` stays unset.
  return art;
}

Agents::Fit Agents::fit(const SvgPath::Box& box, double size) {
  // `box` must have a side above 0, as `read` ensures. Box 5..25 wide, 0..10 tall, size 40: scale
  // 2, x = (40 − 40)/2 − 10 = −10, y = (40 − 20)/2 − 0 = 10.
  double scale = size / std::max(box.width(), box.height());
  return {scale, (size - box.width() * scale) / 2 - scale * box.minX,
          (size - box.height() * scale) / 2 - scale * box.minY};
}

std::optional<std::string> Agents::attribute(std::string_view name, std::string_view element) {
  // The leading blank keeps "d" from matching inside "id"; single-quoted values are not found.
  std::string opening = " " + std::string(name) + "=\"";
  size_t start = element.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  start += opening.size();
  size_t end = element.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(element.substr(start, end - start));
}

std::optional<Color> Agents::hex(std::string_view text) {
  std::string expanded(text);
  // Four characters (not bytes): the first is dropped and each of the others doubled after a "#".
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
      g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) == 4) {
    const char* rest = g_utf8_next_char(text.data());
    expanded = "#";
    for (const char* c = rest; c < text.data() + text.size(); c = g_utf8_next_char(c)) {
      std::string character(c, g_utf8_next_char(c) - c);
      expanded += character + character;
    }
  }
  // After expansion only "#" followed by six characters can pass.
  if (expanded.size() != 7 || expanded[0] != '#') return std::nullopt;
  if (!std::all_of(expanded.begin() + 1, expanded.end(), [](char c) { return g_ascii_isxdigit(c); }))
    return std::nullopt;
  unsigned value = 0;
  std::from_chars(expanded.data() + 1, expanded.data() + 7, value, 16);
  // "#ff8000" gives 0xFF8000: red 255/255 = 1, green 128/255 ≈ 0.502, blue 0.
  return Color{(value / 65536 % 256) / 255.0, (value / 256 % 256) / 255.0, (value % 256) / 255.0, 1.0, false};
}

// "#0a0a0a" sums to 3 × 10/255 ≈ 0.118 and counts as black; "#202020" sums to about 0.376 and does
// not.
bool Agents::isBlack(const Color& color) { return color.red + color.green + color.blue < BLACK; }
