#include "shell/MenuView.h"

#include <algorithm>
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

// What an item of a menu made here is, and what it does now, kept on its widget. A menu is brought to
// show another list in place: an item that keeps its kind keeps its widget and only what it shows
// changes, so a panel that shows the menu over the bus sees the same items change. A menu replaced has
// the panel fetch all its items anew, and a click meanwhile opens nothing.
enum class Kind { Line, Plain, Check, Sub, Session };

struct Drawn {
  Kind kind;
  std::string name;          // its title, or a session row's name and agent
  std::function<void()> run; // what choosing the item does now; none for an item without action
  guint key = 0;             // the key (lower case) that chooses the item with Ctrl; 0 for none
  std::string picture;       // what a session row's picture was drawn from
};

const char* const DRAWN = "quillo-drawn";

Drawn* drawnOf(Gtk::Widget* widget) {
  return widget ? static_cast<Drawn*>(g_object_get_data(G_OBJECT(widget->gobj()), DRAWN)) : nullptr;
}

Kind kindOf(const MenuItem& entry) {
  if (entry.separator) return Kind::Line;
  if (entry.session) return Kind::Session;
  if (entry.toggle || entry.checked) return Kind::Check;
  return entry.submenu.empty() ? Kind::Plain : Kind::Sub;
}

std::string nameOf(const MenuItem& entry) {
  return entry.session ? entry.session->name + "\x1f" + entry.session->agent : entry.title;
}

// A label's text or markup, touched only when it changes: a panel hears of every change.
void setLabel(Gtk::Label& label, const std::string& text, bool markup) {
  if (label.get_label() == text && label.get_use_markup() == markup) return;
  if (markup) label.set_markup(text);
  else label.set_text(text);
}

void setWidth(Gtk::Widget& widget, double width) {
  int wanted = width > 0 ? static_cast<int>(std::ceil(width)) : -1;
  int now = 0, height = 0;
  widget.get_size_request(now, height);
  if (now != wanted) widget.set_size_request(wanted, -1);
}

// A new item of a kind, drawn empty: a session row's lead (the agent's icon or its dot) and its three
// columns, or a line, or an item with a text. Choosing it runs what it is told to run at that moment.
Gtk::MenuItem* create(Kind kind) {
  Gtk::MenuItem* item = nullptr;
  switch (kind) {
  case Kind::Line:
    item = Gtk::manage(new Gtk::SeparatorMenuItem());
    break;
  case Kind::Check:
    item = Gtk::manage(new Gtk::CheckMenuItem(""));
    break;
  case Kind::Session: {
    item = Gtk::manage(new Gtk::MenuItem());
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    box->pack_start(*Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0)), false, false);
    for (int i = 0; i < 3; ++i) {
      auto* column = Gtk::manage(new Gtk::Label());
      column->set_xalign(0);
      box->pack_start(*column, false, false);
    }
    item->add(*box);
    break;
  }
  default:
    item = Gtk::manage(new Gtk::MenuItem(""));
  }
  g_object_set_data_full(G_OBJECT(item->gobj()), DRAWN, new Drawn{kind},
                         [](gpointer drawn) { delete static_cast<Drawn*>(drawn); });
  item->signal_activate().connect([item] {
    // A copy: the action may change the menu, and with it what this item runs.
    Drawn* drawn = drawnOf(item);
    if (auto run = drawn ? drawn->run : nullptr) run();
  });
  return item;
}

// A session row in its columns. A panel that shows the menu over the bus reads the row on one line
// instead, with its icon.
void drawSession(Gtk::MenuItem& item, Drawn& drawn, const SessionRow& row, bool dark, int scale) {
  auto cells = dynamic_cast<Gtk::Box*>(item.get_child())->get_children();
  auto* lead = dynamic_cast<Gtk::Box*>(cells[0]);
  setWidth(*lead, row.lead);
  char picture[160];
  std::snprintf(picture, sizeof picture, "%s %d %g %g %g %g %g %d %d", row.agent.c_str(), row.icon, row.iconSize,
                row.dot.red, row.dot.green, row.dot.blue, row.dot.alpha, dark, scale);
  if (drawn.picture != picture) {
    for (auto* old : lead->get_children()) gtk_widget_destroy(old->gobj());
    if (auto shown = rowPicture(row, dark, scale)) {
      Gtk::Image* image = sharpImage(shown, scale);
      image->show();
      lead->pack_start(*image, false, false);
    }
    drawn.picture = picture;
  }
  std::string status = coloured(row.status, row.statusColor, dark);
  if (!row.age.empty()) status += coloured(row.age, SECONDARY_LABEL_COLOR, dark);
  const std::pair<std::string, double> columns[] = {
      {Glib::Markup::escape_text(row.name), row.tab1 - row.lead},
      {coloured(row.label, SECONDARY_LABEL_COLOR, dark), row.tab2 - row.tab1},
      {status, 0}};
  for (size_t i = 0; i < 3; ++i) {
    auto* label = dynamic_cast<Gtk::Label*>(cells[i + 1]);
    setLabel(*label, columns[i].first, true);
    setWidth(*label, columns[i].second);
  }
  auto icon = rowPicture(row, dark, 1);
  StatusIndicator::exportAs(GTK_WIDGET(item.gobj()), row.line(), icon ? icon->gobj() : nullptr);
}

void fill(Gtk::Menu& menu, const std::vector<MenuItem>& items);

// Makes an item show an entry of its kind and run the entry's action.
void draw(Gtk::Menu& menu, Gtk::MenuItem& item, const MenuItem& entry, bool dark, int scale) {
  Drawn& drawn = *drawnOf(&item);
  drawn.name = nameOf(entry);
  // Until it runs the new action, nothing: setting a check mark chooses the item.
  drawn.run = nullptr;
  drawn.key = 0;
  if (drawn.kind == Kind::Line) return;
  if (drawn.kind == Kind::Session) {
    drawSession(item, drawn, *entry.session, dark, scale);
    drawn.run = entry.run;
    return;
  }
  if (auto* label = dynamic_cast<Gtk::AccelLabel*>(item.get_child())) {
    if (!entry.accent.empty() && entry.title.starts_with(entry.accent))
      setLabel(*label,
               "<span foreground=\"" + accentColor(menu) + "\">" + Glib::Markup::escape_text(entry.accent) +
                   "</span>" + Glib::Markup::escape_text(entry.title.substr(entry.accent.size())),
               true);
    else
      setLabel(*label, entry.title, false);
    guint key = entry.key.empty() ? 0 : gdk_unicode_to_keyval(static_cast<unsigned char>(entry.key[0]));
    guint shownKey = 0;
    Gdk::ModifierType modifiers;
    label->get_accel(shownKey, modifiers);
    if (shownKey != key) label->set_accel(key, key ? Gdk::CONTROL_MASK : Gdk::ModifierType(0));
    if (key && entry.run) drawn.key = gdk_keyval_to_lower(key);
  }
  if (auto* check = dynamic_cast<Gtk::CheckMenuItem*>(&item); check && check->get_active() != entry.checked)
    check->set_active(entry.checked);
  if (drawn.kind == Kind::Sub) {
    Gtk::Menu* submenu = item.get_submenu();
    if (!submenu) {
      submenu = Gtk::manage(new Gtk::Menu());
      item.set_submenu(*submenu);
    }
    fill(*submenu, entry.submenu);
  }
  bool sensitive = drawn.kind == Kind::Sub || entry.run;
  if (item.get_sensitive() != sensitive) item.set_sensitive(sensitive);
  if (drawn.kind != Kind::Sub) drawn.run = entry.run;
}

// Brings a menu to show the items, keeping the items that keep their kind.
void fill(Gtk::Menu& menu, const std::vector<MenuItem>& items) {
  bool dark = AgentIcons::dark(menu.get_style_context());
  int scale = std::max(1, menu.get_scale_factor());
  std::vector<Gtk::Widget*> old = menu.get_children();
  // The items that stay: as many as can, in order, each item of the list in the place of one of its kind,
  // of its name where one is (an item keeps its place when rows come and go above it).
  auto score = [&](size_t was, size_t is) {
    Drawn* drawn = drawnOf(old[was]);
    if (!drawn || drawn->kind != kindOf(items[is])) return 0;
    return drawn->name == nameOf(items[is]) ? 2 : 1;
  };
  size_t n = old.size(), m = items.size();
  std::vector<std::vector<int>> best(n + 1, std::vector<int>(m + 1, 0)); // from (was, is) on
  for (size_t was = n; was-- > 0;)
    for (size_t is = m; is-- > 0;) {
      int paired = score(was, is);
      best[was][is] = std::max({best[was + 1][is], best[was][is + 1], paired ? paired + best[was + 1][is + 1] : 0});
    }
  std::vector<Gtk::MenuItem*> kept(m, nullptr);
  std::vector<bool> stays(n, false);
  for (size_t was = 0, is = 0; was < n && is < m;) {
    int paired = score(was, is);
    if (paired && best[was][is] == paired + best[was + 1][is + 1]) {
      kept[is++] = dynamic_cast<Gtk::MenuItem*>(old[was]);
      stays[was++] = true;
    } else if (best[was][is] == best[was + 1][is]) {
      ++was;
    } else {
      ++is;
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (!stays[i]) gtk_widget_destroy(old[i]->gobj());
  // Made anew in their places, each drawn whole before a panel hears of it.
  for (size_t i = 0; i < m; ++i) {
    if (kept[i]) {
      draw(menu, *kept[i], items[i], dark, scale);
      continue;
    }
    Gtk::MenuItem* item = create(kindOf(items[i]));
    draw(menu, *item, items[i], dark, scale);
    item->show_all();
    menu.insert(*item, static_cast<int>(i));
  }
}

} // namespace

std::unique_ptr<Gtk::Menu> MenuView::build(const std::vector<MenuItem>& items) {
  auto menu = std::make_unique<Gtk::Menu>();
  fill(*menu, items);
  menu->show_all();

  // The key equivalents shown beside the items (Ctrl and the key) choose them while the menu is up.
  Gtk::Menu* shell = menu.get();
  menu->signal_key_press_event().connect(
      [shell](GdkEventKey* event) {
        if (!(event->state & GDK_CONTROL_MASK)) return false;
        guint pressed = gdk_keyval_to_lower(event->keyval);
        for (auto* item : shell->get_children()) {
          Drawn* drawn = drawnOf(item);
          if (!drawn || !drawn->key || drawn->key != pressed) continue;
          // Closes the menu first, as a click on the item would.
          gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell->gobj()), item->gobj(), TRUE);
          return true;
        }
        return false;
      },
      false);
  return menu;
}

void MenuView::update(Gtk::Menu& menu, const std::vector<MenuItem>& items) { fill(menu, items); }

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
