/*
 * Gives MenuItem its factory functions and flattens a list of items into text, recursing into
 * submenus, so two lists can be compared by what they would show. SessionRow::line joins a row's
 * columns for menus that take plain text only.
 */
#include "shell/MenuItem.h"

#include <cstdio>

namespace {

// Each channel is written to three decimals with a mark for theme-following, so colours that round
// to the same three decimals read alike.
std::string color(const Color& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f,%.3f%s", c.red, c.green, c.blue, c.alpha,
                c.followsTheme ? " themed" : "");
  return text;
}

// One field after another, each closed by a unit separator, so no two lists run together alike.
void field(std::string& out, const std::string& value) {
  out += value;
  out += '\x1f';
}

void describe(std::string& out, const std::vector<MenuItem>& items) {
  for (auto& item : items) {
    // A separator is a dash alone; its title and other fields are left out.
    if (item.separator) {
      out += "-\n";
      continue;
    }
    field(out, item.title);
    field(out, item.accent);
    // Three states: a checked item reads on, an unchecked toggle off, and a plain item empty, so a
    // check item switched off still differs from a plain item.
    field(out, item.checked ? "on" : item.toggle ? "off" : "");
    field(out, item.key);
    // enabled() is true with an action or a submenu, so greying is recorded without comparing the
    // functions themselves.
    field(out, item.enabled() ? "enabled" : "disabled");
    if (auto& row = item.session) {
      for (auto& text : {row->agent, row->name, row->label, row->status, row->age}) field(out, text);
      // With an icon the dot colour is not drawn, so it is left out and rows differing only there
      // read alike.
      field(out, row->icon ? "icon" : "dot " + color(row->dot));
      field(out, color(row->statusColor));
      char numbers[128];
      std::snprintf(numbers, sizeof numbers, "%.2f %.2f %.2f %.2f", row->iconSize, row->lead, row->tab1, row->tab2);
      field(out, numbers);
    }
    // The submenu follows its holder's fields inside braces, so nesting shows in the text.
    if (!item.submenu.empty()) {
      out += "{\n";
      describe(out, item.submenu);
      out += "}";
    }
    out += '\n';
  }
}

} // namespace

std::string SessionRow::line() const {
  // The em space separates name, label and status; the age is appended to the status with no gap.
  const std::string apart = "\u2003";
  return name + apart + label + apart + status + age;
}

MenuItem MenuItem::check(std::string title, bool on, std::function<void()> run) {
  MenuItem item(std::move(title), on, "", std::move(run));
  item.toggle = true;
  return item;
}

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

std::string MenuItem::shown(const std::vector<MenuItem>& items) {
  std::string out;
  describe(out, items);
  return out;
}
