#include "shell/MenuItem.h"

MenuItem MenuItem::sub(std::string title, std::vector<MenuItem> items) {
  MenuItem item(std::move(title), nullptr);
  item.submenu = std::move(items);
  return item;
}

MenuItem MenuItem::line() {
  MenuItem item("", nullptr);
  item.separator = true;
  return item;
}

MenuItem MenuItem::label(std::string title) { return MenuItem(std::move(title), nullptr); }
