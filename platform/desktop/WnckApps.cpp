/*
 * Lists running applications through libwnck's view of the X screen, reports the active one, and
 * brings one forward. Each public call first gets the default screen of the owned handle and
 * forces an update, so it reads the window manager's present lists. `listed` keeps normal
 * task-list windows of a known process, and `appOf` turns such a window into a RunningApp.
 * Activation picks the app's topmost listed window, switches workspace if needed, and passes an X
 * server time stamp taken from a hidden input-only window. One signal handler, connected at most
 * once, reports active-window changes only when the active process changes.
 */
#include "platform/desktop/WnckApps.h"

#include <set>

#include <gdk/gdkx.h>
#define WNCK_I_KNOW_THIS_IS_UNSTABLE
#include <libwnck/libwnck.h>

#include "platform/Owned.h"

namespace {

// A window that stands for its application: a normal window shown in task lists, of a known process.
bool listed(WnckWindow* window) {
  return wnck_window_get_window_type(window) == WNCK_WINDOW_NORMAL && !wnck_window_is_skip_tasklist(window) &&
         wnck_window_get_pid(window) > 0;
}

// The pid is always copied; id and name stay unset when libwnck gives no string or an empty one.
RunningApp appOf(WnckWindow* window) {
  RunningApp app;
  app.pid = wnck_window_get_pid(window);
  if (const char* group = wnck_window_get_class_group_name(window); group && *group) app.id = group;
  WnckApplication* application = wnck_window_get_application(window);
  if (const char* name = application ? wnck_application_get_name(application) : nullptr; name && *name)
    app.name = name;
  return app;
}

class WnckApps : public RunningApps {
public:
  WnckApps() : handle(wnck_handle_new(WNCK_CLIENT_TYPE_PAGER)) {}
  ~WnckApps() override {
    // `changed` stays 0 until onActivated connects, so only a handler that exists is disconnected,
    // and on the screen it was connected to.
    if (changed) g_signal_handler_disconnect(observed, changed);
  }
  WnckApps(const WnckApps&) = delete;
  WnckApps& operator=(const WnckApps&) = delete;

  std::vector<RunningApp> list() override {
    std::vector<RunningApp> apps;
    WnckScreen* screen = current();
    if (!screen) return apps;
    // A process with several windows is listed once, by its first listed window in libwnck's
    // window order.
    std::set<int32_t> seen;
    for (GList* item = wnck_screen_get_windows(screen); item; item = item->next) {
      auto* window = WNCK_WINDOW(item->data);
      if (listed(window) && seen.insert(wnck_window_get_pid(window)).second) apps.push_back(appOf(window));
    }
    return apps;
  }

  std::optional<RunningApp> frontmost() override {
    WnckScreen* screen = current();
    // Unlike `list`, this does not apply `listed`: any active window with a pid above 0 counts, a
    // dialog included.
    WnckWindow* active = screen ? wnck_screen_get_active_window(screen) : nullptr;
    if (!active || wnck_window_get_pid(active) <= 0) return std::nullopt;
    return appOf(active);
  }

  bool activate(const RunningApp& app) override {
    WnckScreen* screen = current();
    if (!screen) return false;
    // The stacking order runs from bottom to top: the last window of the app is its most recent one.
    WnckWindow* recent = nullptr;
    for (GList* item = wnck_screen_get_windows_stacked(screen); item; item = item->next) {
      auto* window = WNCK_WINDOW(item->data);
      if (listed(window) && wnck_window_get_pid(window) == app.pid) recent = window;
    }
    // With no listed window of that pid, nothing is switched or activated.
    if (!recent) return false;
    guint32 time = serverTime();
    WnckWorkspace* workspace = wnck_window_get_workspace(recent);
    // A window with no workspace, or one already on the active workspace, needs no switch; the
    // same time stamp serves both requests.
    if (workspace && workspace != wnck_screen_get_active_workspace(screen)) wnck_workspace_activate(workspace, time);
    wnck_window_activate(recent, time);
    return true;
  }

  void onActivated(Observer observer) override {
    activated = std::move(observer);
    WnckScreen* screen = current();
    // The observer is replaced on every call, but the signal is connected only once; without a
    // screen, only the observer is stored.
    if (!screen || changed) return;
    // Seeding `lastPid` with the present active process keeps the first signal for that same
    // process from being reported.
    if (WnckWindow* active = wnck_screen_get_active_window(screen)) lastPid = wnck_window_get_pid(active);
    // The handler is disconnected in the destructor, so `this` outlives every call.
    observed = screen;
    changed = g_signal_connect(screen, "active-window-changed", G_CALLBACK(&WnckApps::activeChanged), this);
  }

private:
  WnckScreen* current() {
    WnckScreen* screen = wnck_handle_get_default_screen(handle.get());
    if (screen) wnck_screen_force_update(screen);
    return screen;
  }

  // The X server's current time, read through a property change on a hidden window of our own.
  guint32 serverTime() {
    if (!stamp) {
      GdkWindowAttr attributes{};
      attributes.x = attributes.y = -100;
      attributes.width = attributes.height = 10;
      attributes.wclass = GDK_INPUT_ONLY;
      attributes.window_type = GDK_WINDOW_TEMP;
      attributes.override_redirect = TRUE;
      attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
      // Input-only, off-screen and override-redirect, so it is never shown or managed; the
      // property-change mask lets gdk_x11_get_server_time receive the event that carries the time.
      stamp.reset(gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_NOREDIR));
    }
    return gdk_x11_get_server_time(stamp.get());
  }

  static void activeChanged(WnckScreen* screen, WnckWindow*, gpointer data) {
    auto* self = static_cast<WnckApps*>(data);
    WnckWindow* active = wnck_screen_get_active_window(screen);
    // Windows without a known process are ignored and leave `lastPid` as it was.
    if (!active || wnck_window_get_pid(active) <= 0) return;
    RunningApp app = appOf(active);
    // Moving between two windows of the same process reports nothing.
    if (app.pid == self->lastPid) return;
    self->lastPid = app.pid;
    if (self->activated) self->activated(app);
  }

  Owned<WnckHandle, g_object_unref> handle;
  Owned<GdkWindow, gdk_window_destroy> stamp;
  WnckScreen* observed = nullptr; // owned by `handle`
  gulong changed = 0;
  int32_t lastPid = 0;
  Observer activated;
};

} // namespace

std::unique_ptr<RunningApps> wnckApps() {
  GdkDisplay* display = gdk_display_get_default();
  // libwnck works only with X11, so any other GDK backend, or none, gives no lister.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_unique<WnckApps>();
}
