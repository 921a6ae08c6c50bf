#pragma once
// One entry of the pet's menus, as plain data: the status menu, the menu the page pops up and the
// waiting list are lists of these, built afresh each time and drawn by MenuView.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Globals.h"

// What a session item shows, in columns: the agent's icon (or a dot in `dot`) and a blank, the name,
// then the agent label from the first tab stop and the status word and age from the second. Widths
// and stops are in points from the item's leading edge.
struct SessionRow {
  std::string agent;   // whose icon leads the row
  bool icon = false;   // false: the dot stands in for it
  Color dot;           // the agent's colour, else the label colour
  double iconSize = 0; // the icon's side
  double lead = 0;     // where the name starts: the icon and a blank, or the dot and a blank
  double tab1 = 0, tab2 = 0;
  std::string name;
  std::string label;  // the agent's label, in the secondary label colour
  std::string status; // the status word, in `statusColor`
  Color statusColor;
  std::string age; // " · " and the time since the row changed, in the secondary colour; empty for none

  // The whole row on one line, for a menu that shows plain text only (a panel's, over the bus): the
  // columns apart by an em space.
  std::string line() const;
};

struct MenuItem {
  std::string title;
  bool checked = false;
  bool toggle = false;           // a check item, shown as one whether on or off
  std::string key;               // key equivalent shown beside the title ("q" reads Ctrl+Q)
  std::function<void()> run;     // none: an item without action, shown disabled
  std::vector<MenuItem> submenu; // a submenu holder when not empty
  std::string accent;            // leading part of the title drawn in the accent colour
  bool separator = false;
  std::optional<SessionRow> session; // drawn in columns in place of the title

  MenuItem(std::string title, bool checked, std::string key, std::function<void()> run)
      : title(std::move(title)), checked(checked), key(std::move(key)), run(std::move(run)) {}
  MenuItem(std::string title, std::function<void()> run) : MenuItem(std::move(title), false, "", std::move(run)) {}

  bool enabled() const { return static_cast<bool>(run) || !submenu.empty(); }

  // An item that switches something on or off, with its check mark on when `on`.
  static MenuItem check(std::string title, bool on, std::function<void()> run);
  // A plain item holding `items` in a submenu, without action or key.
  static MenuItem sub(std::string title, std::vector<MenuItem> items);
  // A line between groups of items.
  static MenuItem line();
  // An item without action, such as a header.
  static MenuItem label(std::string title);

  // What a list of items shows, as text: two lists read the same exactly when a menu built from one
  // looks like a menu built from the other (the actions aside).
  static std::string shown(const std::vector<MenuItem>& items);
};
