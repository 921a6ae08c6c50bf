#include "shell/Pet.h"

#include <glib.h>

#include "core/Globals.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/FileText.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Split.h"
#include "platform/desktop/IdleSeconds.h"
#include "platform/desktop/IdleWatch.h"
#include "sessions/Chat.h"
#include "sessions/Jump.h"
#include "sessions/agents/AgentTable.h"
#include "settings/Login.h"
#include "shell/MenuView.h"

std::shared_ptr<Pet> pet;

namespace {

std::optional<std::string> readText(const std::string& path) {
  auto bytes = readFileText(path);
  if (!bytes || !g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) return std::nullopt;
  return bytes;
}

} // namespace

Pet::Pet() : status("quillo", "Quillo") {
  double side = SIZE * currentScale();
  Rect start = startFrame(side);

  window = std::make_unique<Gtk::Window>();
  window->set_title("Quillo");
  window->set_decorated(false);
  window->set_app_paintable(true);
  if (auto visual = window->get_screen()->get_rgba_visual())
    gtk_widget_set_visual(GTK_WIDGET(window->gobj()), visual->gobj());
  window->set_keep_above(true);
  window->stick();
  window->set_skip_taskbar_hint(true);
  window->set_skip_pager_hint(true);
  // The place is the user's own (where they dragged the pet), so window managers show the window there,
  // partly past a screen edge as the placement allows, instead of keeping a place a program chose wholly on
  // screen.
  GdkGeometry noLimits{};
  gtk_window_set_geometry_hints(window->gobj(), nullptr, &noLimits, GDK_HINT_USER_POS);
  // Showing or clicking the pet leaves the focus with the application in front.
  window->set_accept_focus(false);
  window->set_focus_on_map(false);
  outline = std::make_unique<PetOutline>(window->gobj());
  window->signal_configure_event().connect(
      [this](GdkEventConfigure* event) {
        configured({double(event->x), double(event->y), double(event->width), double(event->height)});
        return false;
      },
      false);
  setFrame(start);

  // An unreadable bridge script leaves the page without it.
  web = std::make_unique<PetView>(readText((WEB_DIR / "bridge.js").string()).value_or(""));
}

std::shared_ptr<Pet> Pet::create() {
  std::shared_ptr<Pet> made(new Pet());
  made->setUp();
  return made;
}

void Pet::setUp() {
  std::weak_ptr<Pet> weak = weak_from_this();
  web->handle("pet", [weak](const Json& body) {
    auto self = weak.lock();
    return self ? self->receive(body) : Json();
  });
  web->setZoom(currentScale());
  web->finished = [weak] {
    if (auto self = weak.lock()) self->didFinishLoad();
  };
  gtk_container_add(GTK_CONTAINER(window->gobj()), web->widget());
  gtk_widget_show(web->widget());

  gallery.select = [weak](const std::string& id) {
    auto self = weak.lock();
    if (auto pack = self ? Pets::find(id) : std::nullopt) self->select(*pack, false);
  };
  gallery.importPack = [weak] {
    if (auto self = weak.lock()) self->choosePack();
  };
  gallery.installed = [weak] {
    if (auto self = weak.lock()) self->gallery.refresh();
  };
  CharacterUpdates::onChange = [weak](const std::vector<std::string>& ids) {
    auto self = weak.lock();
    if (!self) return;
    self->gallery.refresh();
    if (std::find(ids.begin(), ids.end(), Pets::currentId()) == ids.end()) return;
    if (auto pack = Pets::current()) self->emit("pet", pack->page());
  };
  welcome.openGallery = [weak] {
    if (auto self = weak.lock()) self->gallery.show();
  };
  // The chat is the Claude desktop app's, so its pseudo-session is that app's agent's.
  Chat::onAnswering = [weak, agent = AgentTable::ofApp(Jump::CLAUDE_DESKTOP)->id](bool answering) {
    if (auto self = weak.lock()) self->signals.chat("chat:claude", agent, "claude-chat", answering);
  };
  Chat::onOff = [weak] {
    if (auto self = weak.lock()) self->signals.dropChat("chat:claude");
  };
  signals.setAgentsOff(switchedOff(AgentTable::settings()));
  signals.idleSeconds = idleSeconds;
  signals.idleCrossings = [](double seconds, std::function<void(double)> crossed) -> std::shared_ptr<void> {
    return IdleWatch::start(seconds, std::move(crossed));
  };
  hover.change = [weak](bool entered) {
    if (auto self = weak.lock()) self->emit("hover", entered);
  };

  hover.track(web->widget());
  showIcon();
  status.panelChanged = [weak] {
    if (auto self = weak.lock()) self->showIcon();
  };
  status.closed = [weak] {
    if (auto self = weak.lock()) self->menuNeedsUpdate();
  };
  updateMenu();
  // What the menu shows also changes without a message: ages move on, a session turns quiet, an agent's
  // log folder appears.
  menuCheck = mainQueue().every(1, [weak] {
    if (auto self = weak.lock()) self->menuTick();
  });
  for (auto& name : {STATE_CHANGED, UPDATES_CHANGED}) {
    observers.push_back(NotificationCenter::shared().observe(name, [weak] {
      if (auto self = weak.lock()) self->menuNeedsUpdate();
    }));
  }

  signals.onSignal = [weak](const Json& message) {
    if (auto self = weak.lock()) self->relay(message);
  };
  // The seen test: whether the session's application is the one in front. It reads the process table off
  // the main loop, so the end of a turn never waits for it.
  signals.isSeen = [](const Signals::Info& info, const Signals::Seen& answer) {
    Jump::isInFront(info, answer);
  };
  RunningApps::shared().onActivated([weak](const RunningApp& app) {
    if (auto self = weak.lock()) self->activated(app);
  });

  web->load("quillo://app/pet.html");
  if (petVisible()) orderFront();
}

Pet::~Pet() {
  for (int token : observers) NotificationCenter::shared().remove(token);
}

void Pet::orderFront() {
  window->show();
  if (auto gdk = window->get_window()) gdk->raise();
}

bool Pet::petVisible() {
  Json state = loadState();
  auto hidden = state.find("petHidden");
  return !(hidden != state.end() && hidden->is_boolean() && hidden->get<bool>());
}

std::optional<long long> Pet::waitingCount(const Json& message) {
  auto kind = message.find("kind");
  auto count = message.find("count");
  if (kind == message.end() || *kind != "waiting" || count == message.end() || !count->is_number_integer())
    return std::nullopt;
  return count->get<long long>();
}

std::optional<std::string> Pet::statusTitle(const Json& message) {
  auto n = waitingCount(message);
  if (!n) return std::nullopt;
  return *n >= 1 ? " " + std::to_string(*n) : "";
}

void Pet::relay(const Json& message) {
  if (auto title = statusTitle(message)) status.setLabel(*title);
  if (auto count = waitingCount(message)) {
    waitingShown = *count;
    showIcon();
  }
  emit("signal", message);
  menuNeedsUpdate();
}

void Pet::activated(const RunningApp& app) {
  auto waiting = [](const Signals& signals) {
    std::vector<Signals::Info> rows;
    for (auto& row : signals.list())
      if (row.waiting()) rows.push_back(row);
    return rows;
  };
  if (waiting(signals).empty()) return;
  // The process table is read off the main loop; the sessions still waiting when it comes are matched.
  std::weak_ptr<Pet> weak = weak_from_this();
  Jump::processesLater([weak, waiting, pid = app.pid](const Jump::Processes& table) {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::string> files;
    for (auto& row : waiting(self->signals)) {
      auto target = Jump::target(row, &table);
      if (target && target->app.pid == pid) files.push_back(row.file);
    }
    self->signals.acknowledge(files);
  });
}

Pet::Launch Pet::launchFor(const std::optional<std::string>& open) {
  if (!open) return {Launch::Default, std::nullopt};
  if (*open == "gallery") return {Launch::Gallery, std::nullopt};
  if (*open == "welcome") return {Launch::Welcome, std::nullopt};
  if (*open == "update-now") return {Launch::UpdateNow, std::nullopt};
  if (!open->starts_with("settings")) return {Launch::Nothing, std::nullopt};
  std::vector<std::string> pieces;
  for (auto piece : split(*open, '/'))
    if (!piece.empty()) pieces.emplace_back(piece);
  return {Launch::Settings, pieces.size() > 1 ? std::optional<std::string>(pieces[1]) : std::nullopt};
}

void Pet::launched() {
  // A bundle renamed or moved since the login item was switched on would not start at the next login.
  Login::follow();
  Launch launch = launchFor(Paths::env("QUILLO_OPEN"));
  switch (launch.kind) {
  case Launch::Gallery:
    gallery.show();
    break;
  case Launch::Welcome:
    welcome.show();
    break;
  case Launch::UpdateNow:
    Updates::shared().checkInBackground();
    break;
  case Launch::Settings:
    settings().show(launch.tab);
    break;
  case Launch::Nothing:
    break;
  case Launch::Default:
    Move::offerIfNeeded();
    if (Welcome::due()) welcome.show();
    break;
  }
  Move::watch();
}

void Pet::didFinishLoad() {
  if (!started) {
    started = true;
    signals.start();
    Chat::start();
  }
  // Developer hook: run a script in the page a moment after each load, log its result, take a picture.
  auto script = Paths::env("QUILLO_EVAL");
  auto body = script ? readText(*script) : std::nullopt;
  if (!body) return;
  auto snapshot = Paths::env("QUILLO_SNAPSHOT");
  std::weak_ptr<Pet> weak = weak_from_this();
  mainQueue().after(1.5, [weak, body = *body, snapshot] {
    auto self = weak.lock();
    if (!self) return;
    self->web->callAsync(body, [weak, snapshot](const std::string& text, bool failed) {
      if (failed) {
        log("[eval] failed:", text);
      } else {
        log("[eval]", text);
      }
      auto self = weak.lock();
      if (self && snapshot) self->web->snapshot(*snapshot);
    });
  });
}
