#include "shell/AgentIcons.h"

#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/settings.h>

#include "sessions/Agents.h"

namespace {

using Context = Cairo::RefPtr<Cairo::Context>;

// Larger images are no icon: a size this far out is a caller's mistake, not something to allocate.
constexpr int MAX_PIXELS = 1024;

// The pixel side of a square of `size` points; none for sizes that make no image.
std::optional<int> pixels(double size, int scale) {
  if (!std::isfinite(size) || size <= 0 || scale < 1) return std::nullopt;
  double side = std::ceil(size * scale);
  if (side > MAX_PIXELS) return std::nullopt;
  return static_cast<int>(side);
}

// A square image drawn by `paint` in points (y down).
Glib::RefPtr<Gdk::Pixbuf> render(int side, int scale, const std::function<void(const Context&)>& paint) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
  auto context = Cairo::Context::create(surface);
  context->scale(scale, scale);
  paint(context);
  surface->flush();
  return Gdk::Pixbuf::create(surface, 0, 0, side, side);
}

void fill(const Context& context, const Color& color) {
  context->set_source_rgba(color.red, color.green, color.blue, color.alpha);
  context->fill();
}

void trace(const Context& context, const SvgPath::Outline& shape) {
  using Kind = SvgPath::Segment::Kind;
  for (const auto& segment : shape) {
    switch (segment.kind) {
    case Kind::Move: context->move_to(segment.to.x, segment.to.y); break;
    case Kind::Line: context->line_to(segment.to.x, segment.to.y); break;
    case Kind::Curve:
      context->curve_to(segment.c1.x, segment.c1.y, segment.c2.x, segment.c2.y, segment.to.x, segment.to.y);
      break;
    case Kind::Close: context->close_path(); break;
    }
  }
}

} // namespace

Glib::RefPtr<Gdk::Pixbuf> AgentIcons::icon(const std::string& id, double size, bool dark, int scale) {
  // Only drawn icons are kept: an icon file that fails is read again at the next call.
  static std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> cache;
  auto side = pixels(size, scale);
  if (!side) return {};
  std::string key = Agents::key(id, size) + (dark ? "/dark" : "/light") + "@" + std::to_string(scale) + "x";
  if (auto found = cache.find(key); found != cache.end()) return found->second;

  auto art = Agents::load(id);
  if (!art) return {};
  auto fit = Agents::fit(art->box, size);
  Color black{0, 0, 0, 1, false}, white{1, 1, 1, 1, false};
  Color color = art->color ? shown(*art->color, dark) : dark ? white : black;
  auto image = render(*side, scale, [&](const Context& context) {
    context->translate(fit.x, fit.y);
    context->scale(fit.scale, fit.scale);
    trace(context, art->shape);
    context->set_fill_rule(Cairo::FILL_RULE_WINDING);
    fill(context, color);
  });
  cache[key] = image;
  return image;
}

Glib::RefPtr<Gdk::Pixbuf> AgentIcons::dot(double size, const Color& color, bool dark, int scale) {
  auto side = pixels(size, scale);
  if (!side) return {};
  return render(*side, scale, [&](const Context& context) {
    context->arc(size / 2, size / 2, size / 4, 0, 2 * M_PI);
    fill(context, shown(color, dark));
  });
}

bool AgentIcons::dark(const Glib::RefPtr<Gtk::StyleContext>& style) {
  auto color = style->get_color(style->get_state());
  double luminance = 0.2126 * color.get_red() + 0.7152 * color.get_green() + 0.0722 * color.get_blue();
  return luminance > 0.5;
}

bool AgentIcons::menuIsDark() {
  // Worked out again only after the theme changed: the status menu asks every second.
  static std::optional<bool> known;
  static const bool watching = [] {
    auto forget = +[](GObject*, GParamSpec*, gpointer) { known.reset(); };
    for (const char* change : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
      g_signal_connect(Gtk::Settings::get_default()->gobj(), change, G_CALLBACK(forget), nullptr);
    return true;
  }();
  (void)watching;
  if (!known) {
    // The item's style follows the theme as it is now; an unshown menu needs no window.
    Gtk::Menu menu;
    Gtk::MenuItem item("");
    menu.append(item);
    known = dark(item.get_style_context());
  }
  return *known;
}

Color AgentIcons::shown(const Color& color, bool dark) {
  if (!color.followsTheme || !dark) return color;
  return {1 - color.red, 1 - color.green, 1 - color.blue, color.alpha, color.followsTheme};
}
