// The session items of the status menu and the waiting list: still to come; the menu shows no
// session section and a click with several waiting sessions shows nothing until then.
#include "shell/Pet.h"

std::vector<MenuItem> Pet::sessionsMenu(const StringTable&) { return {}; }

void Pet::showWaitingList(const std::vector<Signals::Info>&) {}
