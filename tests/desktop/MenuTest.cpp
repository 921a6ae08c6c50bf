// The status menu as a list of items, what its items do, and how it is drawn.
#include "PetFixture.h"

#include "shell/MenuView.h"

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

} // namespace

using StatusMenu = PetFixture;

TEST_F(StatusMenu, ItemsInOrder) {
  make();
  auto items = pet->menuItems();
  EXPECT_EQ(titles(items),
            (std::vector<std::string>{"-", "*Show Pet", "menu.switch", "menu.size", "-", "menu.sound", "-",
                                      "menu.checkUpdates", "menu.discord", "menu.settings", "Quit Quillo"}));
  EXPECT_EQ(titles(find(items, "menu.size").submenu),
            (std::vector<std::string>{"50%", "75%", "*100%", "125%", "150%"}));
  EXPECT_EQ(titles(find(items, "menu.sound").submenu),
            (std::vector<std::string>{"*Working", "*done", "*drag", "*pet", "-", ""}));
  EXPECT_EQ(find(items, "menu.settings").key, ",");
  EXPECT_EQ(find(items, "Quit Quillo").key, "q");
  for (auto& item : items) EXPECT_TRUE(item.separator || item.enabled()) << item.title;
}

TEST_F(StatusMenu, AnUpdateGetsItsOwnItemBetweenLines) {
  make();
  Updates::shared().available = "2.0";
  auto items = pet->menuItems();
  Updates::shared().available.reset();
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(titles({items.begin(), items.begin() + 4}),
            (std::vector<std::string>{"-", "● updates.menu", "-", "*Show Pet"}));
  EXPECT_EQ(items[1].accent, items[1].title) << "the whole update title is in the accent colour";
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
  EXPECT_EQ(titles(pet->menuItems())[1], "Show Pet");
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
  CharacterUpdates::fresh = {"cat"};
  MenuItem item = pet->switchItem("Switch");
  CharacterUpdates::fresh.clear();
  EXPECT_EQ(item.title, "● Switch");
  EXPECT_EQ(item.accent, "● ");
  EXPECT_FALSE(item.checked);
}

TEST_F(StatusMenu, DrawnAsAGtkMenu) {
  make();
  int chosen = 0;
  std::vector<MenuItem> items{MenuItem("plain", [&] { ++chosen; }), MenuItem("on", true, "q", [&] { ++chosen; }),
                              MenuItem::line(), MenuItem::label("header"),
                              MenuItem::sub("more", {MenuItem("inner", [&] { ++chosen; })})};
  items[0].accent = "pl";
  auto menu = MenuView::build(items);
  auto children = menu->get_children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_FALSE(dynamic_cast<Gtk::CheckMenuItem*>(children[0]));
  ASSERT_TRUE(dynamic_cast<Gtk::CheckMenuItem*>(children[1]));
  EXPECT_TRUE(dynamic_cast<Gtk::CheckMenuItem*>(children[1])->get_active());
  EXPECT_TRUE(dynamic_cast<Gtk::SeparatorMenuItem*>(children[2]));
  EXPECT_FALSE(children[3]->get_sensitive());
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
  settle();
  EXPECT_NE(pet->statusMenu->gobj(), before);
}
