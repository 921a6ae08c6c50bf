#include "shell/MenuView.h"

namespace {

std::string accentColor(Gtk::Widget& widget) {
  Gdk::RGBA color;
  if (!widget.get_style_context()->lookup_color("theme_selected_bg_color", color)) color.set("#3584e4");
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.get_red_u() >> 8, color.get_green_u() >> 8,
                color.get_blue_u() >> 8);
  return text;
}

void fill(Gtk::Menu& menu, const std::vector<MenuItem>& items) {
  for (auto& entry : items) {
    if (entry.separator) {
      menu.append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
      continue;
    }
    Gtk::MenuItem* item =
        entry.checked ? Gtk::manage(new Gtk::CheckMenuItem(entry.title)) : Gtk::manage(new Gtk::MenuItem(entry.title));
    if (auto* check = dynamic_cast<Gtk::CheckMenuItem*>(item)) check->set_active(true);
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
