#pragma once
// Draws a list of MenuItem values as a GTK menu, and pops a menu up at the pointer.
#include <memory>
#include <vector>

#include <gtkmm.h>

#include "shell/MenuItem.h"
#include "shell/SessionItems.h"

struct MenuView {
  // A new menu holding the items in order; choosing an item runs its action.
  static std::unique_ptr<Gtk::Menu> build(const std::vector<MenuItem>& items);
  // Brings a menu built here to hold other items, in place: an item keeps its widget where one of its
  // kind stands for it (the one of its title first) and only what it shows changes, so a panel that
  // shows the menu over the bus sees the same items change. Its items run the new items' actions.
  static void update(Gtk::Menu& menu, const std::vector<MenuItem>& items);
  // Pops the menu up with its top-left corner at the pointer, no item under it.
  static void popUp(Gtk::Menu& menu, Gtk::Window& near);
  // The menu font of the current theme, and whether an agent's icon can be drawn, for laying out rows.
  static SessionItems::Measure measure();
};
