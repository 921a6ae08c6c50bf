#include "shell/Welcome.h"

#include <gdkmm.h>

#include "characters/Pets.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/Front.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"
#include "settings/Login.h"
#include "settings/Support.h"
#include "bundle/Updates.h"
#include "sessions/Chat.h"

namespace {

std::string windowTitle() {
  auto t = strings();
  auto title = t.find("welcome.window");
  return title == t.end() ? "Quillo" : title->second;
}

// Where the pointer is on the screen and whether its left button is down.
struct Pointer {
  int x = 0, y = 0;
  bool leftDown = false;
};

std::optional<Pointer> pointer() {
  auto display = Gdk::Display::get_default();
  if (!display) return std::nullopt;
  auto device = display->get_default_seat()->get_pointer();
  if (!device) return std::nullopt;
  Pointer where;
  Gdk::ModifierType mask{};
  display->get_default_screen()->get_root_window()->get_device_position(device, where.x, where.y, mask);
  where.leftDown = (mask & Gdk::BUTTON1_MASK) != Gdk::ModifierType(0);
  return where;
}

bool flag(const Welcome::Json& body) {
  auto arg = body.find("arg");
  return arg != body.end() && arg->is_boolean() && arg->get<bool>();
}

} // namespace

Welcome::Welcome() {
  // The controller lives as long as the pet controller that owns it, and takes its observer with it.
  observer = NotificationCenter::shared().observe(CHAT_CHANGED, [this] { refresh(); });
}

Welcome::~Welcome() {
  NotificationCenter::shared().remove(observer);
  hidden.disconnect();
}

bool Welcome::due() { return !loadState().contains("welcomed"); }

void Welcome::show() {
  if (window) {
    bringToFront(*window);
    return;
  }
  // Until the window has been closed once, a first start leaves update checks on.
  if (due()) Updates::shared().automatic(true);

  web = std::make_unique<PetView>("");
  web->handle("welcome", [this](const Json& body) { return receive(body); });
  window = std::make_unique<ClosableWindow>();
  window->set_decorated(false);
  window->set_resizable(false);
  window->set_type_hint(Gdk::WINDOW_TYPE_HINT_NORMAL);
  window->set_default_size(WIDTH, HEIGHT);
  gtk_widget_set_size_request(web->widget(), WIDTH, HEIGHT);
  gtk_container_add(GTK_CONTAINER(window->gobj()), web->widget());
  gtk_widget_show(web->widget());
  window->set_title(windowTitle());
  // Always centred: the frame is not kept.
  window->set_position(Gtk::WIN_POS_CENTER);
  hidden = window->signal_hide().connect([this] { windowWillClose(); });
  web->load("quillo://app/welcome.html");
  window->show();
  bringToFront(*window);
}

void Welcome::refresh() {
  if (!window) return;
  window->set_title(windowTitle());
  web->run("window.welcomeRefresh && welcomeRefresh()");
}

void Welcome::current(const std::string& id) {
  std::string text;
  try {
    text = Json(id).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return; // an id that is no valid text cannot reach the page
  }
  if (window) web->run("window.welcomePet && welcomePet(" + text + ")");
}

Welcome::Json Welcome::info() {
  auto found = Signals::found();
  Json agents = Json::array();
  for (auto& agent : AgentTable::all())
    agents.push_back({{"id", agent.id}, {"name", agent.product}, {"found", found.contains(agent.id)}});
  Login::State login = Login::state();
  return {
      {"agents", agents},
      {"pet", Pets::currentId()},
      {"autoUpdate", Updates::shared().automatic()},
      {"chat", Chat::on()},
      {"chatAllowed", Chat::allowed()},
      {"login", login.on},
      {"loginSupported", login.supported},
      {"loginNeedsApproval", login.needsApproval},
  };
}

Welcome::Json Welcome::receive(const Json& body) {
  Json message = body.is_object() ? body : Json::object();
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return nullptr;
  std::string n = *name;
  if (n == "info") return info();
  if (n == "strings") return Json(strings());
  if (n == "setLogin") {
    Login::set(flag(message));
    return info();
  }
  if (n == "loginItems") {
    Login::openSettings();
  } else if (n == "setAutoUpdate") {
    Updates::shared().automatic(flag(message));
  } else if (n == "setChat") {
    Chat::set(flag(message));
    return info();
  } else if (n == "accessibility") {
    Chat::openAccessibilitySettings();
  } else if (n == "gallery") {
    mainQueue().async([this] { openGallery(); });
  } else if (n == "drag") {
    drag();
  } else if (n == "done") {
    // After the reply: the page's own message must not close the window it came from under it.
    mainQueue().async([this] {
      if (window) window->close();
    });
  } else if (n == "log") {
    auto arg = message.find("arg");
    std::string text;
    if (arg != message.end()) text = arg->is_string() ? arg->get<std::string>() : arg->dump();
    log("[welcome]", outsideText(text));
  }
  return nullptr;
}

void Welcome::drag() {
  auto start = pointer();
  if (!window || !start || !start->leftDown) return;
  int x = 0, y = 0;
  window->get_position(x, y);
  int offsetX = start->x - x, offsetY = start->y - y;
  dragTimer.reset();
  dragTimer = mainQueue().every(1.0 / 60, [this, offsetX, offsetY] {
    auto now = pointer();
    if (window && now && now->leftDown) {
      window->move(now->x - offsetX, now->y - offsetY);
    } else {
      // Dropping the timer from inside its own tick: the timer object goes after this tick returns.
      mainQueue().async([this] { dragTimer.reset(); });
    }
  });
}

void Welcome::windowWillClose() {
  saveState({{"welcomed", Pets::appVersion()}});
  dragTimer.reset();
  hidden.disconnect();
  // The window is mid-hide: it and its page go at the next turn of the main loop, and from now on the
  // controller counts as closed.
  mainQueue().async([window = std::shared_ptr<ClosableWindow>(std::move(window)),
                     web = std::shared_ptr<PetView>(std::move(web))]() mutable {
    web.reset();
    window.reset();
  });
}
