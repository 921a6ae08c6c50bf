/*
 * Reads the active window's process id through libwnck. The constructor records the current one,
 * and the screen's active-window signal calls `changed`, which reports a newly active process, not
 * a change of window within the same process; `pid` asks afresh each time.
 */
#include "platform/desktop/Frontmost.h"

#define WNCK_I_KNOW_THIS_IS_UNSTABLE
#include <libwnck/libwnck.h>

namespace {

// The window manager's view of the screen, kept for the life of the process.
WnckScreen* defaultScreen() {
  static WnckHandle* handle = wnck_handle_new(WNCK_CLIENT_TYPE_APPLICATION);
  // Without a GDK display there is no wnck screen; the handle itself is made once either way.
  return gdk_display_get_default() ? wnck_handle_get_default_screen(handle) : nullptr;
}

std::optional<int> pidOf(WnckWindow* window) {
  if (!window) return std::nullopt;
  int pid = wnck_window_get_pid(window);
  // A window with no pid of its own falls back to its application's; zero or less counts as
  // unknown.
  if (pid <= 0) {
    WnckApplication* app = wnck_window_get_application(window);
    pid = app ? wnck_application_get_pid(app) : 0;
  }
  return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

} // namespace

Frontmost::Frontmost() : screen(defaultScreen()) {
  if (!screen) return;
  wnck_screen_force_update(screen);
  last = pidOf(wnck_screen_get_active_window(screen));
  // Disconnected in the destructor; the screen outlives this object.
  g_signal_connect(screen, "active-window-changed", G_CALLBACK(changed), this);
}

Frontmost::~Frontmost() {
  if (screen) g_signal_handlers_disconnect_by_data(screen, this);
}

std::optional<int> Frontmost::pid() {
  WnckScreen* screen = defaultScreen();
  if (!screen) return std::nullopt;
  wnck_screen_force_update(screen);
  return pidOf(wnck_screen_get_active_window(screen));
}

void Frontmost::changed(WnckScreen* screen, WnckWindow*, void* data) {
  auto* self = static_cast<Frontmost*>(data);
  auto now = pidOf(wnck_screen_get_active_window(screen));
  if (now == self->last) return;
  self->last = now;
  if (now) self->activated(*now);
}
