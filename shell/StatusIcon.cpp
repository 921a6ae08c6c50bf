#include "shell/StatusIcon.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include <glib.h>

namespace {

// The glyph is designed in a space 151 units high whose left edge is at x = 24.
constexpr double DESIGN_HEIGHT = 151;

void ellipse(cairo_t* c, double x, double y, double width, double height) {
  cairo_save(c);
  cairo_translate(c, x + width / 2, y + height / 2);
  cairo_scale(c, width / 2, height / 2);
  cairo_new_sub_path(c);
  cairo_arc(c, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(c);
}

void roundedRect(cairo_t* c, double x, double y, double width, double height, double radius) {
  cairo_new_sub_path(c);
  cairo_arc(c, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(c, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(c, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(c, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(c);
}

struct Curve {
  double x, y, c1x, c1y, c2x, c2y;
};

void curves(cairo_t* c, std::initializer_list<Curve> list) {
  for (auto& k : list) cairo_curve_to(c, k.c1x, k.c1y, k.c2x, k.c2y, k.x, k.y);
}

} // namespace

void StatusIcon::draw(cairo_t* c) {
  cairo_save(c);
  cairo_scale(c, HEIGHT / DESIGN_HEIGHT, HEIGHT / DESIGN_HEIGHT);
  cairo_translate(c, -24, 0);

  // The head.
  cairo_move_to(c, 26, 130);
  curves(c, {{45, 56, 20, 110, 28, 77},
             {58, 9, 32, 36, 39, 15},
             {95, 22, 76, 3, 88, 12},
             {171, 23, 121, 12, 147, 12},
             {215, 17, 180, 6, 202, 4},
             {215, 58, 228, 30, 225, 46},
             {236, 130, 231, 77, 241, 104}});
  cairo_close_path(c);
  cairo_fill(c);

  // Eye openings, pupils and the nose are cut out of it.
  cairo_set_operator(c, CAIRO_OPERATOR_CLEAR);
  ellipse(c, 32, 110, 58, 58);
  ellipse(c, 172, 110, 58, 58);
  ellipse(c, 89.5, 82, 13, 20);
  ellipse(c, 163.5, 82, 13, 20);
  cairo_fill(c);
  cairo_move_to(c, 122, 101);
  curves(c, {{120, 108, 118, 101, 117, 104}});
  cairo_line_to(c, 126, 114);
  curves(c, {{132, 114, 128, 116, 130, 116}});
  cairo_line_to(c, 139, 107);
  curves(c, {{136, 101, 141, 103, 140, 101}});
  cairo_close_path(c);
  cairo_fill(c);

  // The eyes: only their upper halves, inside the openings.
  cairo_set_operator(c, CAIRO_OPERATOR_OVER);
  cairo_save(c);
  cairo_rectangle(c, 0, 0, 256, 139);
  cairo_clip(c);
  ellipse(c, 38, 116, 46, 46);
  ellipse(c, 178, 116, 46, 46);
  cairo_fill(c);
  cairo_restore(c);

  // The ground line.
  roundedRect(c, 25, 137, 213, 14, 7);
  cairo_fill(c);
  cairo_restore(c);
}

std::string StatusIcon::badge(long long count) {
  if (count <= 0) return "";
  return count > 99 ? "99+" : std::to_string(count);
}

namespace {

// The badge: white digits on a red rounded lozenge at the top-right corner, in points.
constexpr double BADGE_HEIGHT = 9;
constexpr double BADGE_FONT = 8;
constexpr double BADGE_PAD = 2;

void badgeOutline(cairo_t* c, double width, double grow) {
  double h = BADGE_HEIGHT + 2 * grow;
  double w = std::max(width, BADGE_HEIGHT) + 2 * grow;
  double x = StatusIcon::WIDTH - w + grow, y = -grow;
  roundedRect(c, x, y, w, h, h / 2);
}

} // namespace

cairo_surface_t* StatusIcon::picture(double shade, long long count, double scale) {
  int width = static_cast<int>(std::ceil(WIDTH * scale)), height = static_cast<int>(std::ceil(HEIGHT * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);

  // The glyph alone, as a mask, drawn a rim's width inside the picture so the rim fits around it.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* m = cairo_create(mask);
  cairo_scale(m, scale, scale);
  cairo_translate(m, RIM, RIM);
  cairo_scale(m, (HEIGHT - 2 * RIM) / HEIGHT, (HEIGHT - 2 * RIM) / HEIGHT);
  draw(m);
  cairo_destroy(m);

  // Behind the glyph, in the opposite tone, the glyph grown by the rim all round: it outlines the face and
  // fills its openings, so the face reads on a panel of its own shade as well as on one of the other.
  cairo_t* c = cairo_create(surface);
  double back = 1 - shade;
  cairo_set_source_rgb(c, back, back, back);
  int reach = static_cast<int>(std::floor(RIM * scale));
  for (int dx = -reach; dx <= reach; ++dx)
    for (int dy = -reach; dy <= reach; ++dy)
      if (dx * dx + dy * dy <= RIM * scale * RIM * scale) cairo_mask_surface(c, mask, dx, dy);
  cairo_set_source_rgb(c, shade, shade, shade);
  cairo_mask_surface(c, mask, 0, 0);
  cairo_surface_destroy(mask);

  std::string text = badge(count);
  if (!text.empty()) {
    cairo_scale(c, scale, scale);
    cairo_select_font_face(c, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(c, BADGE_FONT);
    cairo_text_extents_t extents;
    cairo_text_extents(c, text.c_str(), &extents);
    double badgeWidth = extents.width + 2 * BADGE_PAD;
    // A clear ring keeps the digits apart from the face under them.
    cairo_set_operator(c, CAIRO_OPERATOR_CLEAR);
    badgeOutline(c, badgeWidth, 1);
    cairo_fill(c);
    cairo_set_operator(c, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(c, 0.88, 0.11, 0.14);
    badgeOutline(c, badgeWidth, 0);
    cairo_fill(c);
    double w = std::max(badgeWidth, BADGE_HEIGHT);
    cairo_set_source_rgb(c, 1, 1, 1);
    cairo_move_to(c, WIDTH - w / 2 - extents.width / 2 - extents.x_bearing,
                  BADGE_HEIGHT / 2 - extents.height / 2 - extents.y_bearing);
    cairo_show_text(c, text.c_str());
  }
  cairo_destroy(c);
  return surface;
}

bool StatusIcon::write(const std::filesystem::path& file, double shade, long long count, double scale) {
  cairo_surface_t* surface = picture(shade, count, scale);
  std::string png;
  auto append = [](void* out, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  bool drawn = cairo_surface_write_to_png_stream(surface, append, &png) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  // Replaced whole (written beside, then renamed), so a panel never reads half a picture.
  return drawn && g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr);
}
