// The sessions section of the status menu and the waiting list: the tracker's rows as menu items
// (SessionItems), drawn by MenuView; choosing a session brings it forward and acknowledges it.
#include "core/State.h"
#include "shell/MenuView.h"
#include "shell/Pet.h"

SessionItems Pet::sessionItemsFor(const StringTable& t) {
  Pet* self = this; // every menu is owned by the controller and goes before it
  return {t, Clock::now(), MenuView::measure(), [self](const Signals::Info& row) { self->jump(row); },
          [self](const std::vector<std::string>& files) { self->signals.acknowledge(files); }};
}

std::vector<Signals::Info> Pet::recentSessions() {
  return SessionItems::recent(signals.list(), listMinutes(), Clock::now());
}

std::vector<MenuItem> Pet::sessionsMenu(const StringTable& t) {
  SessionItems build = sessionItemsFor(t);
  int minutes = listMinutes();
  auto recent = SessionItems::recent(signals.list(), minutes, build.now);
  return build.section(recent, minutes, !Signals::found().empty());
}

void Pet::showWaitingList(const std::vector<Signals::Info>& list) {
  popUpMenu = MenuView::build(sessionItemsFor(strings()).waitingList(list));
  MenuView::popUp(*popUpMenu, *window);
}

void Pet::jump(const Signals::Info& info) {
  Jump::go(info);
  signals.acknowledge({info.file});
}
