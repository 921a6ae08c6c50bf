#include "platform/desktop/ClosableWindow.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/FileText.h"
#include "platform/JsonDepth.h"
#include "platform/Paths.h"
#include "platform/desktop/Screens.h"

namespace {

using Json = nlohmann::json;

std::filesystem::path framesFile() { return Paths::quilloDir() / "frames.json"; }

// A few windows' frames take a few hundred bytes; a file far larger, or nested deeper than a copy or a
// write of it could follow, is damaged and reads as no frames.
constexpr std::size_t FRAMES_MAX = 1u << 20;

Json loadFrames() {
  auto text = readFileText(framesFile(), FRAMES_MAX);
  if (!text || !jsonDepthWithin(*text)) return Json::object();
  Json frames = Json::parse(*text, nullptr, false);
  return frames.is_object() ? frames : Json::object();
}

// Written beside the old file and renamed over it, so a crash mid-write leaves the old frames.
void storeFrames(const Json &frames) {
  std::error_code error;
  std::filesystem::create_directories(Paths::quilloDir(), error);
  auto temporary = framesFile();
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << frames.dump();
    if (!out) return;
  }
  std::filesystem::rename(temporary, framesFile(), error);
}

bool whole(const Json &value) { return value.is_number_integer(); }

// A symbol of the Latin alphabets, which accelerators are written in (and digits and punctuation).
bool latin(unsigned keyval) {
  gunichar c = gdk_keyval_to_unicode(keyval);
  return c != 0 && c < 0x250;
}

} // namespace

ClosableWindow::~ClosableWindow() { pendingSave.disconnect(); }

bool ClosableWindow::setFrameAutosaveName(const std::string &name) {
  autosaveName = name;
  restored = false;
  if (name.empty()) return false;
  auto frame = savedFrame(name);
  if (!frame) return false;
  resize(frame->width, frame->height);
  move(frame->x, frame->y);
  restored = true;
  return true;
}

std::optional<ClosableWindow::Frame> ClosableWindow::savedFrame(const std::string &name) {
  Json frames = loadFrames();
  auto it = frames.find(name);
  if (it == frames.end() || !it->is_object()) return std::nullopt;
  const Json &saved = *it;
  for (auto key : {"x", "y", "width", "height"})
    if (!saved.contains(key) || !whole(saved[key])) return std::nullopt;
  Frame frame{saved["x"].get<int>(), saved["y"].get<int>(), saved["width"].get<int>(),
              saved["height"].get<int>()};
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  // A frame left on a monitor that is gone would open the window where nobody can reach it.
  auto monitors = Screens::all();
  Rect area{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
  bool visible = monitors.empty();
  for (auto &monitor : monitors)
    visible = visible || area.overlap(monitor.frame) > 0;
  if (!visible) return std::nullopt;
  return frame;
}

bool ClosableWindow::closes(unsigned keyval, unsigned state, const std::vector<unsigned> &sameKey) {
  // Num Lock is left out: it is on for most people and says nothing about the key pressed.
  unsigned held = state & (GDK_SHIFT_MASK | GDK_LOCK_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK |
                           GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
  if (held != GDK_CONTROL_MASK) return false;
  if (latin(keyval)) return keyval == GDK_KEY_w;
  for (unsigned symbol : sameKey)
    if (latin(symbol)) return symbol == GDK_KEY_w;
  return false;
}

bool ClosableWindow::closes(const GdkEventKey &event) {
  std::vector<unsigned> sameKey;
  GdkKeymapKey *keys = nullptr;
  guint *keyvals = nullptr;
  gint count = 0;
  GdkKeymap *keymap = gdk_keymap_get_for_display(event.window ? gdk_window_get_display(event.window)
                                                              : gdk_display_get_default());
  if (keymap && gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &keys, &keyvals, &count)) {
    // The key's unshifted symbol in each group, first group first.
    std::vector<std::pair<gint, unsigned>> byGroup;
    for (gint i = 0; i < count; ++i)
      if (keys[i].level == 0) byGroup.emplace_back(keys[i].group, keyvals[i]);
    std::stable_sort(byGroup.begin(), byGroup.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[group, symbol] : byGroup) sameKey.push_back(symbol);
    g_free(keys);
    g_free(keyvals);
  }
  return closes(event.keyval, event.state, sameKey);
}

bool ClosableWindow::on_key_press_event(GdkEventKey *event) {
  if (closes(*event)) {
    close(); // the same road as the close button: a delete event, then the hide
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}

bool ClosableWindow::on_configure_event(GdkEventConfigure *event) {
  // A drag or a resize sends many of these: the frame is written once things have been still a moment.
  if (!autosaveName.empty() && !pendingSave.connected())
    pendingSave = Glib::signal_timeout().connect(
        [this] {
          saveFrame();
          return false;
        },
        300);
  return Gtk::Window::on_configure_event(event);
}

void ClosableWindow::on_hide() {
  pendingSave.disconnect();
  saveFrame();
  Gtk::Window::on_hide();
}

void ClosableWindow::saveFrame() {
  if (autosaveName.empty() || !get_realized()) return;
  Frame frame;
  get_position(frame.x, frame.y);
  get_size(frame.width, frame.height);
  if (frame.width <= 0 || frame.height <= 0) return;
  Json frames = loadFrames();
  frames[autosaveName] = {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
  storeFrames(frames);
}
