#include "shell/MenuView.h"

#include <cmath>

#include "platform/desktop/StatusIndicator.h"
#include "shell/AgentIcons.h"

namespace {

std::string accentColor(Gtk::Widget& widget) {
  Gdk::RGBA color;
  if (!widget.get_style_context()->lookup_color("theme_selected_bg_color", color)) color.set("#3584e4");
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.get_red_u() >> 8, color.get_green_u() >> 8,
                color.get_blue_u() >> 8);
  return text;
}

// `text` in a colour as the theme shows it, as Pango markup.
std::string coloured(const std::string& text, const Color& color, bool dark) {
  Color shown = AgentIcons::shown(color, dark);
  auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  char attributes[64];
  std::snprintf(attributes, sizeof attributes, "foreground=\"#%02x%02x%02x\" alpha=\"%d%%\"", channel(shown.red),
                channel(shown.green), channel(shown.blue),
                static_cast<int>(std::lround(std::clamp(shown.alpha, 0.0, 1.0) * 100)));
  return "<span " + std::string(attributes) + ">" + Glib::Markup::escape_text(text) + "</span>";
}

Gtk::Label* column(const std::string& markup, double width) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_markup(markup);
  label->set_xalign(0);
  if (width > 0) label->set_size_request(static_cast<int>(std::ceil(width)), -1);
  return label;
}

// An agent's icon, or the dot that stands for it, drawn at the screen's scale so it is as sharp as the
// text beside it.
Gtk::Image* sharpImage(const Glib::RefPtr<Gdk::Pixbuf>& picture, int scale) {
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(picture->gobj(), scale, nullptr);
  auto* image = Gtk::manage(new Gtk::Image());
  gtk_image_set_from_surface(image->gobj(), surface);
  cairo_surface_destroy(surface);
  return image;
}

Glib::RefPtr<Gdk::Pixbuf> rowPicture(const SessionRow& row, bool dark, int scale) {
  auto picture = row.icon ? AgentIcons::icon(row.agent, row.iconSize, dark, scale) : Glib::RefPtr<Gdk::Pixbuf>();
  return picture ? picture : AgentIcons::dot(row.iconSize, row.dot, dark, scale);
}

// A session row in its columns. A panel that shows the menu over the bus reads the row on one line
// instead, with its icon.
Gtk::MenuItem* sessionItem(const SessionRow& row, bool dark, int scale) {
  auto* item = Gtk::manage(new Gtk::MenuItem());
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  auto* lead = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  lead->set_size_request(static_cast<int>(std::ceil(row.lead)), -1);
  if (auto picture = rowPicture(row, dark, scale)) lead->pack_start(*sharpImage(picture, scale), false, false);
  box->pack_start(*lead, false, false);

  box->pack_start(*column(Glib::Markup::escape_text(row.name), row.tab1 - row.lead), false, false);
  box->pack_start(*column(coloured(row.label, SECONDARY_LABEL_COLOR, dark), row.tab2 - row.tab1), false, false);
  std::string status = coloured(row.status, row.statusColor, dark);
  if (!row.age.empty()) status += coloured(row.age, SECONDARY_LABEL_COLOR, dark);
  box->pack_start(*column(status, 0), false, false);
  item->add(*box);
  auto icon = rowPicture(row, dark, 1);
  StatusIndicator::exportAs(GTK_WIDGET(item->gobj()), row.line(), icon ? icon->gobj() : nullptr);
  return item;
}

void fill(Gtk::Menu& menu, const std::vector<MenuItem>& items) {
  bool dark = AgentIcons::dark(menu.get_style_context());
  int scale = std::max(1, menu.get_scale_factor());
  for (auto& entry : items) {
    if (entry.separator) {
      menu.append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
      continue;
    }
    if (entry.session) {
      Gtk::MenuItem* item = sessionItem(*entry.session, dark, scale);
      if (entry.run) item->signal_activate().connect(entry.run);
      menu.append(*item);
      continue;
    }
    Gtk::MenuItem* item = entry.toggle || entry.checked ? Gtk::manage(new Gtk::CheckMenuItem(entry.title))
                                                        : Gtk::manage(new Gtk::MenuItem(entry.title));
    if (auto* check = dynamic_cast<Gtk::CheckMenuItem*>(item)) check->set_active(entry.checked);
    auto* label = dynamic_cast<Gtk::AccelLabel*>(item->get_child());
    if (label && !entry.accent.empty() && entry.title.starts_with(entry.accent)) {
      label->set_markup("<span foreground=\"" + accentColor(menu) + "\">" + Glib::Markup::escape_text(entry.accent) +
                        "</span>" + Glib::Markup::escape_text(entry.title.substr(entry.accent.size())));
    }
    if (label && !entry.key.empty()) label->set_accel(gdk_unicode_to_keyval(entry.key[0]), Gdk::CONTROL_MASK);
    if (!entry.submenu.empty()) {
      auto* submenu = Gtk::manage(new Gtk::Menu());
      fill(*submenu, entry.submenu);
      item->set_submenu(*submenu);
    } else if (entry.run) {
      item->signal_activate().connect(entry.run);
    } else {
      item->set_sensitive(false);
    }
    menu.append(*item);
  }
}

} // namespace

std::unique_ptr<Gtk::Menu> MenuView::build(const std::vector<MenuItem>& items) {
  auto menu = std::make_unique<Gtk::Menu>();
  fill(*menu, items);
  menu->show_all();

  // The key equivalents shown beside the items (Ctrl and the key) choose them while the menu is up.
  std::vector<std::pair<guint, Gtk::MenuItem*>> keys;
  auto children = menu->get_children();
  for (size_t i = 0; i < items.size() && i < children.size(); ++i) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(children[i]);
    if (item && !items[i].key.empty() && items[i].run)
      keys.emplace_back(gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(items[i].key[0]))), item);
  }
  if (!keys.empty()) {
    Gtk::Menu* shell = menu.get();
    menu->signal_key_press_event().connect(
        [shell, keys](GdkEventKey* event) {
          if (!(event->state & GDK_CONTROL_MASK)) return false;
          guint pressed = gdk_keyval_to_lower(event->keyval);
          for (auto& [keyval, item] : keys) {
            if (keyval != pressed) continue;
            // Closes the menu first, as a click on the item would.
            gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell->gobj()), GTK_WIDGET(item->gobj()), TRUE);
            return true;
          }
          return false;
        },
        false);
  }
  return menu;
}

void MenuView::popUp(Gtk::Menu& menu, Gtk::Window& near) {
  auto window = near.get_window();
  if (!window) return;
  auto pointer = window->get_display()->get_default_seat()->get_pointer();
  int x = 0, y = 0;
  Gdk::ModifierType mask;
  window->get_device_position(pointer, x, y, mask);
  // The menu grabs the pointer as if it had been pressed now, as a menu opened by a click does.
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(window->gobj()));
  press->button.time = gtk_get_current_event_time();
  gdk_event_set_device(press, pointer->gobj());
  menu.popup_at_rect(window, Gdk::Rectangle(x, y, 1, 1), Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST, press);
  gdk_event_free(press);
}

SessionItems::Measure MenuView::measure() {
  // A label inside a menu takes the theme's menu font. The menu is never shown and is kept for the life
  // of the process.
  static Gtk::Menu* menu = nullptr;
  static Gtk::Label* label = nullptr;
  if (!menu) {
    menu = new Gtk::Menu();
    auto* item = Gtk::manage(new Gtk::MenuItem(""));
    menu->append(*item);
    label = dynamic_cast<Gtk::Label*>(item->get_child());
  }
  Pango::FontDescription font = label->get_pango_context()->get_font_description();
  double size = font.get_size() / static_cast<double>(PANGO_SCALE);
  if (!font.get_size_is_absolute()) {
    double resolution = gdk_screen_get_resolution(gdk_screen_get_default());
    size *= (resolution > 0 ? resolution : 96) / 72;
  }
  bool dark = AgentIcons::menuIsDark();
  return {
      [](const std::string& text) {
        int width = 0, height = 0;
        label->create_pango_layout(text)->get_pixel_size(width, height);
        return static_cast<double>(width);
      },
      size > 0 ? size : 13,
      [dark](const std::string& agent, double side) { return static_cast<bool>(AgentIcons::icon(agent, side, dark)); }};
}
