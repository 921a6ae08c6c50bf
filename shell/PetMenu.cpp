// The status item's glyph and the menu it shares with the page's "menu" message.
#include <gio/gio.h>

#include "core/Globals.h"
#include "core/State.h"
#include "shell/MenuView.h"
#include "shell/Pet.h"
#include "shell/StatusIcon.h"
#include "shell/Texts.h"

std::filesystem::path Pet::icon(long long waiting, std::optional<bool> panelDark) {
  // Most panels are dark, and one that draws the picture itself says nothing of its colour: a light face
  // unless the panel is known to be light. The rim of the other tone shows it on either.
  double shade = panelDark.value_or(true) ? 1 : 0;
  // A picture of its own per badge and shade: panels keep pictures by their names.
  std::string badge = StatusIcon::badge(waiting);
  auto file = std::filesystem::path(g_get_user_runtime_dir()) / "quillo" /
              ("status-" + std::string(shade ? "light" : "dark") + (badge.empty() ? "" : "-" + badge) + ".png");
  StatusIcon::write(file, shade, waiting);
  return file;
}

void Pet::showIcon() {
  auto file = icon(waitingShown, status.panelDark());
  if (file != status.icon()) status.setIcon(file);
}

std::vector<MenuItem> Pet::menuItems() {
  StringTable t = strings();
  double scale = currentScale();
  auto update = Updates::shared().available;
  Pet* self = this; // every menu is owned by the controller and goes before it

  std::vector<MenuItem> items = sessionsMenu(t);
  if (update) {
    items.push_back(MenuItem::line());
    MenuItem item("● " + filled(text(t, "updates.menu", "updates.menu"), "v", *update),
                  [] { Updates::shared().check(); });
    item.accent = item.title;
    items.push_back(std::move(item));
  }
  items.push_back(MenuItem::line());
  items.push_back(
      MenuItem::check(text(t, "menu.showPet", "menu.showPet"), petVisible(), [self] { self->setPetVisible(!petVisible()); }));
  items.push_back(switchItem(text(t, "menu.switch", "menu.switch")));
  std::vector<MenuItem> sizes;
  for (double s : SCALES)
    sizes.push_back(MenuItem::check(std::to_string(static_cast<int>(s * 100)) + "%", s == scale,
                                    [self, s] { self->setScale(s); }));
  items.push_back(MenuItem::sub(text(t, "menu.size", "menu.size"), std::move(sizes)));
  items.push_back(MenuItem::line());
  items.push_back(MenuItem::sub(text(t, "menu.sound", "menu.sound"), soundItems(t)));
  items.push_back(MenuItem::line());
  items.emplace_back(text(t, "menu.checkUpdates", "menu.checkUpdates"), [] { Updates::shared().check(); });
  items.emplace_back(text(t, "menu.discord", "menu.discord"), [] { Support::openLink(Support::discord); });
  items.emplace_back(text(t, "menu.settings", "menu.settings"), false, ",",
                     [self] { self->settings().show(std::nullopt); });
  items.emplace_back(text(t, "menu.quit", "menu.quit"), false, "q", [] {
    if (GApplication* application = g_application_get_default()) g_application_quit(application);
  });
  return items;
}

MenuItem Pet::switchItem(const std::string& title) {
  MenuItem item(title, [self = this] { self->gallery.show(); });
  if (!CharacterUpdates::fresh().empty()) {
    item.accent = "● ";
    item.title = item.accent + title;
  }
  return item;
}

std::vector<MenuItem> Pet::soundItems(const StringTable& t) {
  auto sounds = soundSettings();
  bool anyOn = std::any_of(sounds.begin(), sounds.end(), [](auto& entry) { return entry.second; });
  Pet* self = this;
  std::vector<MenuItem> items;
  for (auto& kind : SOUND_KINDS) {
    auto it = sounds.find(kind);
    items.push_back(MenuItem::check(text(t, "sound." + kind, kind), it != sounds.end() && it->second, [self, kind] {
      auto now = soundSettings();
      now[kind] = !now[kind];
      self->setSounds(now);
    }));
  }
  items.push_back(MenuItem::line());
  items.emplace_back(text(t, anyOn ? "sound.allOff" : "sound.allOn", ""), [self, anyOn] {
    std::map<std::string, bool> all;
    for (auto& kind : SOUND_KINDS) all[kind] = !anyOn;
    self->setSounds(all);
  });
  return items;
}

void Pet::showMenu() {
  popUpMenu = MenuView::build(menuItems());
  MenuView::popUp(*popUpMenu, *window);
}

void Pet::menuNeedsUpdate() {
  if (menuPending) return;
  menuPending = true;
  // Later, never inside an item's own action: changing the menu in place may take away the item being chosen
  // or hand its widget another action while its own still runs.
  mainQueue().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->menuPending = false;
    self->updateMenu();
  });
}

void Pet::menuTick() {
  // Everything else that the menu shows says when it changes (tracker messages, state file writes, an
  // update found); only this is looked at every second, and the menu is built only when it moved.
  std::string now = SessionItems::shownBy(signals.list(), Clock::now());
  for (auto& agent : Signals::found()) now += agent + "\n";
  if (now == menuClock) return;
  menuClock = std::move(now);
  menuNeedsUpdate();
}

void Pet::updateMenu() {
  // A menu that changes while a panel shows it changes under the user's pointer: the closing asks again.
  if (status.menuOpen()) return;
  auto items = menuItems();
  std::string shown = MenuItem::shown(items);
  if (statusMenu && shown == statusShown) return;
  if (statusMenu) {
    // The same menu with its items changed: a panel fetches a new menu's items anew, and a click
    // meanwhile would open nothing.
    MenuView::update(*statusMenu, items);
    status.menuChanged();
  } else {
    statusMenu = MenuView::build(items);
    status.setMenu(statusMenu->gobj());
  }
  statusShown = std::move(shown);
}
