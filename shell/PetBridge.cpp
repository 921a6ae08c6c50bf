// The character page's side of the pet: its messages with their replies, the events sent to it,
// choosing a character and the settings actions.
#include <algorithm>

#include "core/Globals.h"
#include "core/Log.h"
#include "core/State.h"
#include "shell/Pet.h"
#include "shell/Placement.h"

// Dispatches on the message's "name"; the returned JSON becomes the page's reply, and null answers
// the messages that are only actions.
Pet::Json Pet::receive(const Json& body) {
  // A body that is not an object is treated as an empty one, so it gets a null reply.
  const Json message = body.is_object() ? body : Json::object();
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return nullptr;
  auto arg = message.find("arg");
  const std::string& n = name->get_ref<const std::string&>();
  if (n == "dragStart") {
    dragStart();
  } else if (n == "dragEnd") {
    dragEnd();
  } else if (n == "menu") {
    // The menu opens on a later turn of the main loop instead of inside the message callback; the
    // weak pointer skips it if the controller is gone.
    mainQueue().async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->showMenu();
    });
  } else if (n == "drop") {
    return dropped();
  } else if (n == "pet") {
    auto pack = Pets::current();
    return pack ? pack->page() : Json();
  } else if (n == "strings") {
    return strings();
  } else if (n == "sound") {
    return soundConfig();
  } else if (n == "log") {
    // A missing arg logs as empty, a string as it is, and anything else as compact JSON with
    // invalid UTF-8 replaced.
    std::string text = arg == message.end() ? ""
                       : arg->is_string()   ? arg->get<std::string>()
                                            : arg->dump(-1, ' ', false, Json::error_handler_t::replace);
    log("[page]", outsideText(text));
  }
  return nullptr;
}

// dump throws on invalid UTF-8 in strings; such an event is not sent at all.
std::optional<std::string> Pet::eventScript(const std::string& name, const Json& payload) {
  std::string json;
  try {
    json = payload.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // The guard skips the call while the page has not defined __petEmit; emit("hover", true) runs
  // window.__petEmit && __petEmit('hover', true).
  return "window.__petEmit && __petEmit('" + name + "', " + json + ")";
}

void Pet::emit(const std::string& name, const Json& payload) {
  if (auto script = eventScript(name, payload)) web->run(*script);
}

void Pet::select(const PetPack& pack, bool fresh) {
  // The choice is saved before the page hears of it.
  saveState({{"preset", pack.manifest.id}});
  Json page = pack.page();
  page["fresh"] = fresh;
  emit("pet", page);
  gallery.current(pack.manifest.id);
  welcome.current(pack.manifest.id);
}

SettingsWindow& Pet::settings() {
  if (!settingsWindow) {
    // The controller outlives the settings window it owns, so the callbacks may hold it plainly.
    Pet* self = this;
    settingsWindow = std::make_unique<SettingsWindow>(SettingsActions{
        [self](bool visible) { self->setPetVisible(visible); },
        [self](double scale) { self->setScale(scale); },
        [self](const std::optional<std::string>& code) { self->setLang(code); },
        [self](const std::map<std::string, bool>& sounds) { self->setSounds(sounds); },
        [self](double volume) { self->setVolume(volume); },
        [self](const std::string& kind) { self->previewSound(kind); },
        [self](const std::map<std::string, bool>& agents) { self->setAgents(agents); },
        [self] { self->gallery.show(); },
        [self] { self->welcome.show(); },
    });
  }
  return *settingsWindow;
}

void Pet::setPetVisible(bool visible) {
  // Visible writes no value and hidden writes true, matching petVisible, which treats only a
  // boolean true as hidden.
  saveState({{"petHidden", visible ? std::nullopt : std::optional<Json>(true)}});
  if (visible) {
    orderFront();
  } else {
    window->hide();
  }
}

void Pet::setScale(double scale) {
  // The frame is read before the zoom changes, so the resize starts from the current frame, and
  // settle then moves the window into its settled place.
  Rect old = frame();
  double side = SIZE * scale;
  saveState({{"scale", scale}});
  web->setZoom(scale);
  setFrame(Placement::resized(old, side));
  settle();
}

void Pet::setLang(const std::optional<std::string>& code) {
  saveState({{"lang", code ? std::optional<Json>(*code) : std::nullopt}});
  emit("strings", strings());
  gallery.refresh();
  welcome.refresh();
}

void Pet::setSounds(const std::map<std::string, bool>& sounds) {
  saveState({{"sounds", Json(sounds)}, {"sound", std::nullopt}});
  emit("sound", soundConfig());
}

void Pet::setVolume(double volume) {
  // Clamps to [0, 1]: 1.4 becomes 1.0 and -0.2 becomes 0.0.
  saveState({{"soundVolume", std::max(std::min(volume, 1.0), 0.0)}});
  emit("sound", soundConfig());
}

void Pet::previewSound(const std::string& kind) { emit("preview", kind); }

// Only ids listed with false are off; ids missing from the map count as on.
std::set<std::string> Pet::switchedOff(const std::map<std::string, bool>& agents) {
  std::set<std::string> off;
  for (auto& [id, on] : agents)
    if (!on) off.insert(id);
  return off;
}

void Pet::setAgents(const std::map<std::string, bool>& agents) {
  saveState({{"agents", Json(agents)}});
  // The off set is handed over before agentsChanged, so the change is seen with the new set.
  signals.setAgentsOff(switchedOff(agents));
  signals.agentsChanged();
}
