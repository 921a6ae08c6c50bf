#pragma once
// One entry of the pet's menus, as plain data: the status menu, the menu the page pops up and the
// waiting list are lists of these, built afresh each time and drawn by MenuView.
#include <functional>
#include <string>
#include <vector>

struct MenuItem {
  std::string title;
  bool checked = false;
  std::string key;               // key equivalent shown beside the title ("q" reads Ctrl+Q)
  std::function<void()> run;     // none: an item without action, shown disabled
  std::vector<MenuItem> submenu; // a submenu holder when not empty
  std::string accent;            // leading part of the title drawn in the accent colour
  bool separator = false;

  MenuItem(std::string title, bool checked, std::string key, std::function<void()> run)
      : title(std::move(title)), checked(checked), key(std::move(key)), run(std::move(run)) {}
  MenuItem(std::string title, std::function<void()> run) : MenuItem(std::move(title), false, "", std::move(run)) {}

  bool enabled() const { return static_cast<bool>(run) || !submenu.empty(); }

  // A plain item holding `items` in a submenu, without action or key.
  static MenuItem sub(std::string title, std::vector<MenuItem> items);
  // A line between groups of items.
  static MenuItem line();
  // An item without action, such as a header.
  static MenuItem label(std::string title);
};
