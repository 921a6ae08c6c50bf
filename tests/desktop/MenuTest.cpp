// The status menu as a list of items, what its items do, and how it is drawn.
#include "ExportedMenu.h"
#include "Keys.h"
#include "PetFixture.h"

#include "platform/desktop/StatusIndicator.h"
#include "shell/MenuView.h"
#include "support/Patience.h"
#include "support/TestHooks.h"

namespace {

// The items' titles, with "-" for a line and a leading "*" for a checked item.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
  std::vector<std::string> list;
  for (auto& item : items) list.push_back(item.separator ? "-" : (item.checked ? "*" : "") + item.title);
  return list;
}

const MenuItem& find(const std::vector<MenuItem>& items, const std::string& title) {
  for (auto& item : items)
    if (item.title == title) return item;
  throw std::runtime_error("no item " + title);
}

// A session row of an agent, 14 points high, its columns at 20, 120 and 200 points.
SessionRow sessionRow(const std::string& agent) {
  SessionRow row;
  row.agent = agent;
  row.iconSize = 14;
  row.lead = 20;
  row.tab1 = 120;
  row.tab2 = 200;
  row.name = "proj";
  row.label = "Claude";
  row.status = "working";
  return row;
}

// What a GTK menu shows, as text: an item a line (a line for a line, its check mark, "off" when greyed
// out, then what its widgets show: each label's text or markup, key and width, each box's width and
// what it holds, each image), the items of a submenu below it, indented.
std::string describe(Gtk::Widget* widget) {
  std::string out;
  int width = 0, height = 0;
  widget->get_size_request(width, height);
  if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
    out = "'" + std::string(label->get_label()) + "'" + (label->get_use_markup() ? "m" : "");
    if (auto* accel = dynamic_cast<Gtk::AccelLabel*>(label)) {
      guint key = 0;
      Gdk::ModifierType modifiers;
      accel->get_accel(key, modifiers);
      if (key) out += "^" + std::to_string(key);
    }
  } else if (auto* box = dynamic_cast<Gtk::Box*>(widget)) {
    out = "(";
    for (auto* child : box->get_children()) out += describe(child) + " ";
    out += ")";
  } else if (dynamic_cast<Gtk::Image*>(widget)) {
    out = "image";
  }
  return out + (width >= 0 ? "/" + std::to_string(width) : "") + (widget->get_visible() ? "" : " hidden");
}

std::string shownBy(Gtk::Menu& menu, const std::string& indent = "") {
  std::string out;
  for (auto* child : menu.get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    out += indent;
    if (dynamic_cast<Gtk::SeparatorMenuItem*>(item)) {
      out += "-\n";
      continue;
    }
    if (auto* check = dynamic_cast<Gtk::CheckMenuItem*>(item)) out += check->get_active() ? "[x] " : "[ ] ";
    if (!item->get_sensitive()) out += "off ";
    out += describe(item->get_child()) + "\n";
    if (auto* submenu = item->get_submenu()) out += shownBy(*submenu, indent + "  ");
  }
  return out;
}

// The title of the size checked in the status menu's size submenu, as drawn; empty for none.
std::string checkedSize(Gtk::Menu& menu) {
  for (auto* child : menu.get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    if (!item || item->get_label() != "menu.size" || !item->get_submenu()) continue;
    for (auto* size : item->get_submenu()->get_children())
      if (auto* check = dynamic_cast<Gtk::CheckMenuItem*>(size); check && check->get_active())
        return check->get_label();
  }
  return "";
}

// Counts the changes to a menu's items from now on: to any property of an item or of what it holds (an
// item added or removed changes its parent), and the items put into a menu. The menus themselves are
// left out: the exporter shows and hides them once after it meets them, which no panel hears of.
class Changes {
public:
  explicit Changes(Gtk::Widget& widget) { watch(widget.gobj()); }
  int count() const { return *counted; }

private:
  void watch(GtkWidget* widget) {
    auto count = +[](gpointer counted) { ++**static_cast<std::shared_ptr<int>*>(counted); };
    auto forget = +[](gpointer counted, GClosure*) { delete static_cast<std::shared_ptr<int>*>(counted); };
    g_signal_connect_data(widget, GTK_IS_MENU_SHELL(widget) ? "insert" : "notify", G_CALLBACK(count),
                          new std::shared_ptr<int>(counted), forget, G_CONNECT_SWAPPED);
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* child = children; child; child = child->next) watch(GTK_WIDGET(child->data));
      g_list_free(children);
    }
    if (GTK_IS_MENU_ITEM(widget))
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) watch(submenu);
  }

  std::shared_ptr<int> counted = std::make_shared<int>(0);
};

// The menu of an indicator of this process as a panel reads it over the session bus; none when there
// is no answer (yet).
std::optional<Exported> exportedBy(const std::string& id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  using Answer = std::shared_ptr<std::optional<GVariant*>>;
  Answer answer = std::make_shared<std::optional<GVariant*>>();
  auto answered = +[](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
    **answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  };
  // The call goes out over the bus and comes back to this process, which answers it on its main loop.
  g_dbus_connection_call(bus, g_dbus_connection_get_unique_name(bus),
                         ("/org/ayatana/NotificationItem/" + id + "/Menu").c_str(), "com.canonical.dbusmenu",
                         "GetLayout", Exported::wholeLayout(), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE,
                         5000, nullptr, answered, new Answer(answer));
  runMainLoopUntil([&] { return answer->has_value(); }, PATIENCE);
  g_object_unref(bus);
  return answer->has_value() ? Exported::fromLayout(**answer) : std::nullopt;
}

} // namespace

using StatusMenu = PetFixture;

TEST_F(StatusMenu, ItemsInOrder) {
  make();
  auto items = pet->menuItems();
  // No agent folder in the test's home: the sessions section says so.
  EXPECT_EQ(titles(items), (std::vector<std::string>{"menu.sessions", "menu.noAgents", "-", "*Show Pet", "menu.switch",
                                                     "menu.size", "-", "menu.sound", "-", "menu.checkUpdates",
                                                     "menu.discord", "menu.settings", "Quit Quillo"}));
  EXPECT_EQ(titles(find(items, "menu.size").submenu),
            (std::vector<std::string>{"50%", "75%", "*100%", "125%", "150%"}));
  EXPECT_EQ(titles(find(items, "menu.sound").submenu),
            (std::vector<std::string>{"*Working", "*done", "*drag", "*pet", "-", ""}));
  // What switches something on or off is a check item, on or off.
  EXPECT_TRUE(find(items, "Show Pet").toggle);
  for (auto& size : find(items, "menu.size").submenu) EXPECT_TRUE(size.toggle) << size.title;
  auto sounds = find(items, "menu.sound").submenu;
  for (size_t i = 0; i < sounds.size(); ++i) EXPECT_EQ(sounds[i].toggle, i < 4) << i;
  EXPECT_FALSE(find(items, "menu.settings").toggle);
  EXPECT_EQ(find(items, "menu.settings").key, ",");
  EXPECT_EQ(find(items, "Quit Quillo").key, "q");
  for (size_t i = 2; i < items.size(); ++i) EXPECT_TRUE(items[i].separator || items[i].enabled()) << items[i].title;
}

TEST_F(StatusMenu, AnUpdateGetsItsOwnItemBetweenLines) {
  make();
  Updates::shared().available = "2.0";
  auto items = pet->menuItems();
  Updates::shared().available.reset();
  ASSERT_GE(items.size(), 6u);
  EXPECT_EQ(titles({items.begin() + 2, items.begin() + 6}),
            (std::vector<std::string>{"-", "● updates.menu", "-", "*Show Pet"}));
  EXPECT_EQ(items[3].accent, items[3].title) << "the whole update title is in the accent colour";
}

TEST_F(StatusMenu, ExactlyOneSizeIsChecked) {
  const std::pair<double, std::string> cases[] = {{0.75, "*75%"}, {1.5, "*150%"}, {0.8, "*100%"}, {1.0, "*100%"}};
  make();
  for (auto& [scale, checked] : cases) {
    saveState({{"scale", scale}});
    auto sizes = titles(find(pet->menuItems(), "menu.size").submenu);
    EXPECT_EQ(std::count_if(sizes.begin(), sizes.end(), [](auto& t) { return t[0] == '*'; }), 1) << scale;
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), checked), sizes.end()) << scale;
  }
}

TEST_F(StatusMenu, ItemsDoWhatTheySay) {
  make();
  find(pet->menuItems(), "Show Pet").run();
  EXPECT_EQ(loadState()["petHidden"], true);
  EXPECT_EQ(titles(pet->menuItems())[3], "Show Pet");
  find(pet->menuItems(), "Show Pet").run();
  EXPECT_FALSE(loadState().contains("petHidden"));

  find(find(pet->menuItems(), "menu.size").submenu, "125%").run();
  EXPECT_EQ(loadState()["scale"], 1.25);
  EXPECT_EQ(pet->frame().width, 275);

  find(find(pet->menuItems(), "menu.sound").submenu, "Working").run();
  EXPECT_EQ(loadState()["sounds"], Pet::Json({{"work", false}, {"done", true}, {"drag", true}, {"pet", true}}));
}

TEST_F(StatusMenu, SwitchAllSoundsOffAndOn) {
  make();
  // One sound on is enough to offer switching all off; with all off, all on.
  saveState({{"sounds", Pet::Json({{"work", false}, {"done", false}, {"drag", false}, {"pet", true}})}});
  auto sounds = find(pet->menuItems(), "menu.sound").submenu;
  sounds.back().run();
  EXPECT_EQ(loadState()["sounds"], Pet::Json({{"work", false}, {"done", false}, {"drag", false}, {"pet", false}}));
  sounds = find(pet->menuItems(), "menu.sound").submenu;
  EXPECT_EQ(titles(sounds), (std::vector<std::string>{"Working", "done", "drag", "pet", "-", ""}));
  sounds.back().run();
  EXPECT_EQ(loadState()["sounds"], Pet::Json({{"work", true}, {"done", true}, {"drag", true}, {"pet", true}}));
}

TEST_F(StatusMenu, SwitchItemMarksFreshCharacters) {
  make();
  EXPECT_EQ(pet->switchItem("Switch").title, "Switch");
  // A held catalog with a character the user has not seen yet.
  TestHooks::resetCatalog();
  home.write(Catalog::cache() / "catalog.json",
             R"({"format": 1, "pets": [{"id": "cat", "version": "1", "name": {"en": "Cat"}, "tier": "free",
                 "pack": "cat.quillo"}]})");
  saveState({{"catalogSeen", Pet::Json::array()}});
  MenuItem item = pet->switchItem("Switch");
  TestHooks::resetCatalog();
  EXPECT_EQ(item.title, "● Switch");
  EXPECT_EQ(item.accent, "● ");
  EXPECT_FALSE(item.checked);
}

TEST_F(StatusMenu, DrawnAsAGtkMenu) {
  make();
  int chosen = 0;
  std::vector<MenuItem> items{MenuItem("plain", [&] { ++chosen; }), MenuItem("on", true, "q", [&] { ++chosen; }),
                              MenuItem::line(), MenuItem::label("header"),
                              MenuItem::sub("more", {MenuItem("inner", [&] { ++chosen; })}),
                              MenuItem::check("off", false, [] {})};
  items[0].accent = "pl";
  auto menu = MenuView::build(items);
  auto children = menu->get_children();
  ASSERT_EQ(children.size(), 6u);
  EXPECT_FALSE(dynamic_cast<Gtk::CheckMenuItem*>(children[0]));
  ASSERT_TRUE(dynamic_cast<Gtk::CheckMenuItem*>(children[1]));
  EXPECT_TRUE(dynamic_cast<Gtk::CheckMenuItem*>(children[1])->get_active());
  EXPECT_TRUE(dynamic_cast<Gtk::SeparatorMenuItem*>(children[2]));
  EXPECT_FALSE(children[3]->get_sensitive());
  ASSERT_TRUE(dynamic_cast<Gtk::CheckMenuItem*>(children[5])) << "a toggle that is off is a check item too";
  EXPECT_FALSE(dynamic_cast<Gtk::CheckMenuItem*>(children[5])->get_active());
  auto* label = dynamic_cast<Gtk::Label*>(dynamic_cast<Gtk::MenuItem*>(children[0])->get_child());
  EXPECT_EQ(label->get_text(), "plain");
  EXPECT_TRUE(std::string(label->get_label()).starts_with("<span foreground="));
  dynamic_cast<Gtk::MenuItem*>(children[0])->activate();
  dynamic_cast<Gtk::MenuItem*>(children[1])->activate();
  auto* submenu = dynamic_cast<Gtk::MenuItem*>(children[4])->get_submenu();
  ASSERT_TRUE(submenu);
  dynamic_cast<Gtk::MenuItem*>(submenu->get_children()[0])->activate();
  EXPECT_EQ(chosen, 3);
}

// A menu brought to show another list draws it as a menu built from that list would, keeps the items
// that keep their kind (a panel sees them change rather than new items), and its items run the new
// list's actions; setting a check mark on the way chooses nothing.
TEST_F(StatusMenu, ShowsAnotherListInPlace) {
  std::vector<std::string> chosen;
  auto item = [&](const std::string& title, const std::string& key = "") {
    return MenuItem(title, false, key, [&chosen, title] { chosen.push_back(title); });
  };
  auto check = [&](const std::string& title, bool on) {
    return MenuItem::check(title, on, [&chosen, title] { chosen.push_back(title); });
  };
  auto row = [&](const std::string& name, const std::string& age) {
    SessionRow r = sessionRow("nobody");
    r.name = name;
    r.age = age;
    MenuItem entry("", [&chosen, name] { chosen.push_back(name); });
    entry.session = r;
    return entry;
  };
  auto update = [&] {
    MenuItem entry = item("● Update");
    entry.accent = "● ";
    return entry;
  };
  struct Case {
    const char* what;
    std::vector<MenuItem> before, after;
    size_t kept; // items of `before` still in the menu
  };
  const Case cases[] = {
      {"a check mark goes off",
       {check("Show Pet", true), item("Quit", "q")},
       {check("Show Pet", false), item("Quit", "q")},
       2},
      {"a row comes on top",
       {MenuItem::label("Sessions"), MenuItem::line(), check("Show Pet", true), item("Quit")},
       {MenuItem::label("Sessions"), row("app", ""), MenuItem::line(), check("Show Pet", true), item("Quit")},
       4},
      {"a row's age moves on, another comes, the update goes",
       {MenuItem::label("Sessions"), row("app", " · 1 min"), MenuItem::line(), update(), MenuItem::line(),
        check("Show Pet", true), item("Quit")},
       {MenuItem::label("Sessions"), row("web", ""), row("app", " · 2 min"), MenuItem::line(),
        check("Show Pet", true), item("Quit")},
       5},
      {"an item loses its action and its key", {item("Settings", ","), item("Quit", "q")},
       {MenuItem("Settings", false, ",", nullptr), item("Quit")}, 2},
      {"a submenu's check moves",
       {MenuItem::sub("Size", {check("50%", false), check("100%", true)})},
       {MenuItem::sub("Size", {check("50%", true), check("100%", false), check("150%", false)})}, 1},
      {"an item becomes a submenu", {item("Size")}, {MenuItem::sub("Size", {check("50%", true)})}, 0},
      {"the update comes with its accent",
       {MenuItem::line(), item("Quit")},
       {MenuItem::line(), update(), MenuItem::line(), item("Quit")},
       2},
      {"all go", {MenuItem::label("Sessions"), item("Quit")}, {}, 0},
      {"all come", {}, {MenuItem::label("Sessions"), item("Quit")}, 0},
  };
  make();
  for (auto& c : cases) {
    auto menu = MenuView::build(c.before);
    // Held, so that no new item takes the place in memory of one that went.
    std::vector<GtkWidget*> before;
    for (auto* item : menu->get_children()) before.push_back(GTK_WIDGET(g_object_ref(item->gobj())));
    MenuView::update(*menu, c.after);
    EXPECT_EQ(shownBy(*menu), shownBy(*MenuView::build(c.after))) << c.what;
    auto after = menu->get_children();
    size_t kept = std::count_if(before.begin(), before.end(), [&](GtkWidget* was) {
      return std::any_of(after.begin(), after.end(), [&](Gtk::Widget* is) { return is->gobj() == was; });
    });
    for (auto* item : before) g_object_unref(item);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_TRUE(chosen.empty()) << c.what << ": " << chosen.front();
    // The same list again changes nothing.
    Changes changes(*menu);
    MenuView::update(*menu, c.after);
    EXPECT_EQ(changes.count(), 0) << c.what;
    // Every item with an action runs the new list's.
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.after.size() && i < after.size(); ++i) {
      if (!c.after[i].run) continue;
      expected.push_back(c.after[i].session ? c.after[i].session->name : c.after[i].title);
      dynamic_cast<Gtk::MenuItem*>(after[i])->activate();
    }
    EXPECT_EQ(chosen, expected) << c.what;
    chosen.clear();
  }
}

// A panel that shows the menu over the bus reads each item as plain text (a session row on one line,
// with its icon), every underscore doubled once, and a menu brought to show another list keeps its
// items there too: the panel sees the same items change, so a click right after the change opens the
// menu (a new menu's items are fetched anew, and a click meanwhile would open nothing).
TEST_F(StatusMenu, APanelSeesTheSameItemsChange) {
  StatusIndicator indicator("menutest", "Menu test");
  auto row = [](const std::string& name) {
    SessionRow r = sessionRow("nobody");
    r.name = name;
    MenuItem entry("", [] {});
    entry.session = r;
    return entry;
  };
  MenuItem update("● v2_0", [] {});
  update.accent = "● ";
  auto size = [](bool half) {
    return MenuItem::sub("Size", {MenuItem::check("50%", half, [] {}), MenuItem::check("100%", !half, [] {})});
  };
  const std::vector<MenuItem> before{MenuItem::label("Sessions"), row("web_shop"), MenuItem::line(), update,
                                     MenuItem::check("Show_Pet", true, [] {}), size(false),
                                     MenuItem("Quit", false, "q", [] {})};
  const std::vector<MenuItem> after{MenuItem::label("Sessions"), row("api"), row("web_shop"), MenuItem::line(),
                                    MenuItem::check("Show_Pet", false, [] {}), size(true),
                                    MenuItem("Quit", false, "q", [] {})};
  auto menu = MenuView::build(before);
  indicator.setMenu(menu->gobj());
  std::optional<Exported> first;
  ASSERT_TRUE(runMainLoopUntil(
      [&] { return (first = exportedBy("menutest")) && first->children.size() == 7; }, PATIENCE))
      << "the menu never reached the bus";
  std::vector<std::string> labels;
  for (auto& item : first->children) labels.push_back(item.label);
  const std::string apart = "\u2003";
  EXPECT_EQ(labels, (std::vector<std::string>{"Sessions", "web__shop" + apart + "Claude" + apart + "working", "",
                                              "● v2__0", "Show__Pet", "Size", "Quit"}));
  EXPECT_FALSE(first->children[1].icon.empty()) << "the row's icon";
  EXPECT_EQ(first->children[4].toggleState, 1);

  MenuView::update(*menu, after);
  indicator.menuChanged();
  auto second = exportedBy("menutest");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->children.size(), 7u);
  // The same items, by their ids, show what the new list says.
  const std::pair<std::string, std::string> same[] = {
      {"Sessions", "Sessions"}, {"web__shop", "web__shop"}, {"Show__Pet", "Show__Pet"}, {"Size", "Size"},
      {"50%", "50%"},           {"100%", "100%"},           {"Quit", "Quit"}};
  for (auto& [was, is] : same) {
    const Exported *old = first->find(was), *now = second->find(is);
    ASSERT_TRUE(old && now) << was;
    EXPECT_EQ(now->id, old->id) << was;
  }
  EXPECT_EQ(second->find("Show__Pet")->toggleState, 0);
  EXPECT_EQ(second->find("50%")->toggleState, 1);
  EXPECT_EQ(second->find("100%")->toggleState, 0);
  EXPECT_TRUE(second->find("api" + apart)) << "the new row";
  EXPECT_FALSE(second->find("● ")) << "the update item is gone";
  EXPECT_FALSE(second->find("api" + apart)->icon.empty());
}

// The status menu follows the state in place: a panel sees the same menu's items change.
TEST_F(StatusMenu, FollowsTheStateInPlace) {
  make();
  GtkMenu* before = pet->statusMenu->gobj();
  EXPECT_EQ(checkedSize(*pet->statusMenu), "100%");
  saveState({{"scale", 0.5}});
  EXPECT_TRUE(runMainLoopUntil([&] { return checkedSize(*pet->statusMenu) == "50%"; }, PATIENCE));
  EXPECT_EQ(pet->statusMenu->gobj(), before);
}

TEST_F(StatusMenu, SessionRowsDrawnInColumns) {
  make();
  SessionRow row = sessionRow("nobody"); // no icon file: the dot stands in
  row.name = "proj · Fix_it";
  row.status = "waiting";
  row.statusColor = STATUS_COLOR.at("waiting");
  row.age = " · 5 min";
  int chosen = 0;
  MenuItem item("", [&] { ++chosen; });
  item.session = row;
  auto menu = MenuView::build({item});
  auto* drawn = dynamic_cast<Gtk::MenuItem*>(menu->get_children().at(0));
  ASSERT_TRUE(drawn);
  auto* box = dynamic_cast<Gtk::Box*>(drawn->get_child());
  ASSERT_TRUE(box);
  auto cells = box->get_children();
  ASSERT_EQ(cells.size(), 4u);
  auto* lead = dynamic_cast<Gtk::Box*>(cells[0]);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->get_children().size(), 1u) << "the dot's image";
  int width = 0, height = 0;
  lead->get_size_request(width, height);
  EXPECT_EQ(width, 20);
  const std::pair<std::string, int> columns[] = {{"proj · Fix_it", 100}, {"Claude", 80}, {"waiting · 5 min", -1}};
  for (size_t i = 0; i < 3; ++i) {
    auto* label = dynamic_cast<Gtk::Label*>(cells[i + 1]);
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->get_visible());
    EXPECT_EQ(label->get_text(), columns[i].first);
    label->get_size_request(width, height);
    EXPECT_EQ(width, columns[i].second) << columns[i].first;
  }
  EXPECT_NE(dynamic_cast<Gtk::Label*>(cells[3])->get_label().find("#ff9400"), std::string::npos)
      << "the status in its colour";
  drawn->activate();
  EXPECT_EQ(chosen, 1);
}

// At two pixels to the point, an agent's icon in a menu is drawn with as many pixels as the text beside it:
// its edges as sharp on the screen.
class ScaledMenu : public PetFixture {
protected:
  static void SetUpTestSuite() {
    setenv("GDK_SCALE", "2", 1);
    PetFixture::SetUpTestSuite();
  }
};

TEST_F(ScaledMenu, AgentIconsAreDrawnAtTheScreensScale) {
  make();
  ASSERT_TRUE(runMainLoopUntil([&] { return pet->window->get_mapped(); }, PATIENCE));
  SessionRow row = sessionRow("block"); // fixtures/web/agents: a square of Claude's colour filling its box
  row.icon = true;
  MenuItem item("", [] {});
  item.session = row;
  auto menu = MenuView::build({item});
  MenuView::popUp(*menu, *pet->window);
  ASSERT_TRUE(runMainLoopUntil([&] { return menu->get_mapped(); }, PATIENCE));

  auto window = menu->get_toplevel()->get_window();
  int scale = window->get_scale_factor();
  ASSERT_EQ(scale, 2);
  // The screen's own pixels under the menu, in device pixels, once the menu has painted its icon.
  Glib::RefPtr<Gdk::Pixbuf> shown;
  int left = 0, top = 0, right = -1, bottom = -1, exact = 0;
  auto look = [&] {
    int x = 0, y = 0;
    window->get_origin(x, y);
    shown = Glib::wrap(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, window->get_width(),
                                                  window->get_height()));
    if (!shown) return false;
    left = shown->get_width(), top = shown->get_height(), right = -1, bottom = -1, exact = 0;
    for (int py = 0; py < shown->get_height(); ++py)
      for (int px = 0; px < shown->get_width(); ++px) {
        const guint8* p = shown->get_pixels() + py * shown->get_rowstride() + px * shown->get_n_channels();
        if (std::abs(p[0] - 0xd9) > 3 || std::abs(p[1] - 0x77) > 3 || std::abs(p[2] - 0x57) > 3) continue;
        ++exact;
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py),
        bottom = std::max(bottom, py);
      }
    return exact >= 28 * 28;
  };
  runMainLoopUntil(look, PATIENCE);
  ASSERT_TRUE(shown);
  shown->save((std::filesystem::path(QUILLO_BUILD_DIR) / "tests" / "scaled-menu.png").string(), "png");
  // 14 points are 28 pixels, every one of them in the icon's own colour: none blurred into the menu.
  EXPECT_EQ(right - left + 1, 28);
  EXPECT_EQ(bottom - top + 1, 28);
  EXPECT_EQ(exact, 28 * 28);
}

TEST_F(StatusMenu, TheMenuFontMeasuresText) {
  auto measure = MenuView::measure();
  EXPECT_GT(measure.fontSize, 6);
  EXPECT_GT(measure.width("Quillo Quillo"), measure.width("Quillo"));
  EXPECT_EQ(measure.width(""), 0);
}

TEST(MenuItemShown, ReadsDifferentlyExactlyWhenTheMenuWould) {
  auto row = [](const std::string& age) {
    SessionRow r;
    r.name = "app";
    r.status = "waiting";
    r.age = age;
    MenuItem item("", [] {});
    item.session = r;
    return item;
  };
  auto base = [&] {
    return std::vector<MenuItem>{MenuItem::label("Sessions"),
                                 row(" · 1 min"),
                                 MenuItem::line(),
                                 MenuItem("Show Pet", true, "", [] {}),
                                 MenuItem::sub("Size", {MenuItem("50%", [] {}), MenuItem("100%", true, "", [] {})}),
                                 MenuItem("Quit", false, "q", [] {})};
  };
  const std::string before = MenuItem::shown(base());
  EXPECT_EQ(MenuItem::shown(base()), before) << "a list built again the same reads the same";
  auto other = base();
  other[3].run = [] { std::abort(); };
  EXPECT_EQ(MenuItem::shown(other), before) << "actions are not shown";

  struct Case {
    const char* what;
    std::function<void(std::vector<MenuItem>&)> change;
  };
  const Case cases[] = {
      {"an age moved on", [&](auto& items) { items[1] = row(" · 2 min"); }},
      {"a title", [](auto& items) { items[0].title = "Sessions!"; }},
      {"a check mark", [](auto& items) { items[3].checked = false; }},
      {"a check item that is off", [](auto& items) { items[5].toggle = true; }},
      {"an item without action", [](auto& items) { items[3].run = nullptr; }},
      {"a key", [](auto& items) { items[5].key = ""; }},
      {"an accent", [](auto& items) { items[3].accent = "Sh"; }},
      {"a check in a submenu", [](auto& items) { items[4].submenu[0].checked = true; }},
      {"an item more", [](auto& items) { items.push_back(MenuItem::line()); }},
  };
  for (auto& c : cases) {
    auto items = base();
    c.change(items);
    EXPECT_NE(MenuItem::shown(items), before) << c.what;
  }
}

TEST_F(StatusMenu, AnUnchangedMenuIsLeftAlone) {
  make();
  runQueued();
  GtkMenu* before = pet->statusMenu->gobj();
  // Looked at again while what it shows stays the same: at first the page or the tracker may still move
  // it, and then it is looked at afresh.
  bool looked = false;
  for (int i = 0; i < 5 && !looked; ++i) {
    std::string shown = pet->statusShown;
    Changes changes(*pet->statusMenu);
    pet->menuNeedsUpdate();
    settle(1.5); // the once-a-second look too
    if (pet->statusShown != shown) continue;
    looked = true;
    EXPECT_EQ(changes.count(), 0) << "a panel would hear of changes to an unchanged menu";
  }
  EXPECT_TRUE(looked) << "what the menu shows never stood still";
  EXPECT_EQ(pet->statusMenu->gobj(), before);
}

// A menu that changes while a panel shows it changes under the user's pointer: the change waits until
// the panel is done.
TEST_F(StatusMenu, NotChangedWhileAPanelShowsIt) {
  struct Case {
    const char* how;
    std::string opened, closed; // what the panel tells the menu; "" for nothing
    bool grabs;                 // it holds the pointer while the menu is open
  };
  const Case cases[] = {
      {"a panel that tells both", "opened", "closed", false},
      {"a panel that only asks before it shows the menu", "about-to-show", "", true},
      {"a panel that asks and tells", "about-to-show", "closed", true},
  };
  make();
  bool held = false;
  pet->status.grabbed = [&] { return held; };
  double scale = 1;
  for (auto& c : cases) {
    runQueued();
    std::string before = checkedSize(*pet->statusMenu);
    if (c.opened == "about-to-show") pet->status.heard("about-to-show");
    held = c.grabs;
    if (c.opened == "opened") pet->status.heard("opened");
    EXPECT_TRUE(pet->status.menuOpen()) << c.how;
    scale = scale == 1 ? 0.5 : 1;
    saveState({{"scale", scale}});
    settle(1.5);
    EXPECT_EQ(checkedSize(*pet->statusMenu), before) << c.how;
    EXPECT_TRUE(pet->status.menuOpen()) << c.how;
    held = false;
    if (!c.closed.empty()) pet->status.heard(c.closed);
    std::string after = scale == 1 ? "100%" : "50%";
    EXPECT_TRUE(runMainLoopUntil([&] { return checkedSize(*pet->statusMenu) == after; }, PATIENCE)) << c.how;
    EXPECT_FALSE(pet->status.menuOpen()) << c.how;
    EXPECT_NE(pet->statusShown.find(after + "\x1f\x1fon"), std::string::npos) << c.how;
  }
}

// The key equivalents shown beside the items choose them while the menu is popped up.
TEST_F(StatusMenu, KeyEquivalentsChooseItemsOfAPoppedUpMenu) {
  make();
  ASSERT_TRUE(runMainLoopUntil([&] { return pet->window->get_mapped(); }, PATIENCE));
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (const char* key : {"comma", "q"}) {
    std::string chosen;
    auto menu = MenuView::build({MenuItem("Show Pet", [&] { chosen = "show"; }),
                                 MenuItem("Settings", false, ",", [&] { chosen = ","; }),
                                 MenuItem("Quit", false, "q", [&] { chosen = "q"; })});
    MenuView::popUp(*menu, *pet->window);
    ASSERT_TRUE(runMainLoopUntil([&] { return menu->get_mapped(); }, PATIENCE)) << key;
    ASSERT_TRUE(runMainLoopUntil([&] { return gdk_display_device_is_grabbed(display, keyboard); }, PATIENCE))
        << "the pop-up takes the keyboard";
    xdotool({"key", std::string("ctrl+") + key});
    EXPECT_TRUE(runMainLoopUntil([&] { return !chosen.empty(); }, PATIENCE)) << key;
    EXPECT_EQ(chosen, key == std::string("comma") ? "," : "q");
    EXPECT_TRUE(runMainLoopUntil([&] { return !menu->get_mapped(); }, PATIENCE))
        << "choosing closes the menu";
  }
}
