#pragma once
// The agents' icons drawn for menu items and the settings window: the art of sessions/Agents.h filled
// into a square image, in its own colour or, for black art, black on a light theme and white on a dark
// one. A GdkPixbuf, because the status menu travels to the panel over D-Bus, which carries pixbuf images
// only. Images are drawn once per id, size, theme and scale and kept for the life of the process.
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/stylecontext.h>

#include "core/Globals.h"

class AgentIcons {
public:
  // The icon of an agent id, `size` points square at `scale` pixels per point, for a light or dark
  // theme; null when it cannot be drawn (no readable icon file, no usable outline): callers show a dot.
  static Glib::RefPtr<Gdk::Pixbuf> icon(const std::string& id, double size, bool dark, int scale = 1);
  // The dot that stands for an icon that cannot be drawn: a filled circle of half the side, centred.
  static Glib::RefPtr<Gdk::Pixbuf> dot(double size, const Color& color, bool dark, int scale = 1);

  // True when a style's foreground colour is light: the theme is dark.
  static bool dark(const Glib::RefPtr<Gtk::StyleContext>& style);
  // True when a menu item of the current theme has a light foreground; worked out once per theme.
  static bool menuIsDark();
  // A colour as drawn: a colour that follows the theme turns light on a dark theme.
  static Color shown(const Color& color, bool dark);
};
