// The status menu as a list of items, what its items do, and how it is drawn.
#include "Keys.h"
#include "PetFixture.h"

#include "shell/MenuView.h"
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

TEST_F(StatusMenu, RebuiltWhenTheStateChanges) {
  make();
  GtkMenu* before = pet->statusMenu->gobj();
  saveState({{"scale", 0.5}});
  EXPECT_TRUE(runMainLoopUntil([&] { return pet->statusMenu->gobj() != before; }, 10));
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
  ASSERT_TRUE(runMainLoopUntil([&] { return pet->window->get_mapped(); }, 10));
  SessionRow row = sessionRow("block"); // fixtures/web/agents: a square of Claude's colour filling its box
  row.icon = true;
  MenuItem item("", [] {});
  item.session = row;
  auto menu = MenuView::build({item});
  MenuView::popUp(*menu, *pet->window);
  ASSERT_TRUE(runMainLoopUntil([&] { return menu->get_mapped(); }, 10));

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
  runMainLoopUntil(look, 10);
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

TEST_F(StatusMenu, TheSameMenuIsNotExportedAgain) {
  make();
  runQueued();
  GtkMenu* before = pet->statusMenu->gobj();
  pet->menuNeedsUpdate();
  settle(1.5); // the once-a-second look too
  EXPECT_EQ(pet->statusMenu->gobj(), before) << "a panel would fetch an unchanged menu anew";
}

// A panel loses a menu replaced while it shows it: the new one waits until the panel is done.
TEST_F(StatusMenu, NotReplacedWhileAPanelShowsIt) {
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
    GtkMenu* before = pet->statusMenu->gobj();
    if (c.opened == "about-to-show") pet->status.heard("about-to-show");
    held = c.grabs;
    if (c.opened == "opened") pet->status.heard("opened");
    EXPECT_TRUE(pet->status.menuOpen()) << c.how;
    scale = scale == 1 ? 0.5 : 1;
    saveState({{"scale", scale}});
    settle(1.5);
    EXPECT_EQ(pet->statusMenu->gobj(), before) << c.how;
    EXPECT_TRUE(pet->status.menuOpen()) << c.how;
    held = false;
    if (!c.closed.empty()) pet->status.heard(c.closed);
    EXPECT_TRUE(runMainLoopUntil([&] { return pet->statusMenu->gobj() != before; }, 10)) << c.how;
    EXPECT_FALSE(pet->status.menuOpen()) << c.how;
    std::string checked = (scale == 1 ? "100%" : "50%") + std::string("\x1f\x1fon");
    EXPECT_NE(pet->statusShown.find(checked), std::string::npos) << c.how;
  }
}

// The key equivalents shown beside the items choose them while the menu is popped up.
TEST_F(StatusMenu, KeyEquivalentsChooseItemsOfAPoppedUpMenu) {
  make();
  ASSERT_TRUE(runMainLoopUntil([&] { return pet->window->get_mapped(); }, 10));
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (const char* key : {"comma", "q"}) {
    std::string chosen;
    auto menu = MenuView::build({MenuItem("Show Pet", [&] { chosen = "show"; }),
                                 MenuItem("Settings", false, ",", [&] { chosen = ","; }),
                                 MenuItem("Quit", false, "q", [&] { chosen = "q"; })});
    MenuView::popUp(*menu, *pet->window);
    ASSERT_TRUE(runMainLoopUntil([&] { return menu->get_mapped(); }, 10)) << key;
    ASSERT_TRUE(runMainLoopUntil([&] { return gdk_display_device_is_grabbed(display, keyboard); }, 10))
        << "the pop-up takes the keyboard";
    xdotool({"key", std::string("ctrl+") + key});
    EXPECT_TRUE(runMainLoopUntil([&] { return !chosen.empty(); }, 10)) << key;
    EXPECT_EQ(chosen, key == std::string("comma") ? "," : "q");
    EXPECT_TRUE(runMainLoopUntil([&] { return !menu->get_mapped(); }, 5)) << "choosing closes the menu";
  }
}
