#include "platform/desktop/StatusIndicator.h"

#include <libayatana-appindicator/app-indicator.h>

#include "platform/desktop/PointerGrab.h"

namespace {

// How often, and for how long at most without seeing it, a menu that a panel asked for is looked for.
// Often: a change that waited for the menu to close goes out as soon as it did, before the user opens it
// again.
constexpr double PROBE_SECONDS = 0.1;
constexpr int PROBES_UNSEEN = 30;

} // namespace

StatusIndicator::StatusIndicator(const std::string& id, const std::string& title)
    : grabbed(pointerGrabbed), indicator(app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
      title(title) {
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

StatusIndicator::~StatusIndicator() {
  closed = nullptr;
  watch(nullptr);
  g_object_unref(indicator);
}

void StatusIndicator::setIcon(const std::filesystem::path& file) {
  iconFile = file;
  app_indicator_set_icon_full(indicator, file.c_str(), title.c_str());
}

void StatusIndicator::setLabel(const std::string& label) {
  text = label;
  app_indicator_set_label(indicator, label.c_str(), "");
}

void StatusIndicator::setMenu(GtkMenu* next) {
  app_indicator_set_menu(indicator, next);
  watch(next);
}

void StatusIndicator::watch(GtkMenu* next) {
  if (menu) {
    g_signal_handler_disconnect(menu, mapped);
    g_signal_handler_disconnect(menu, unmapped);
    g_object_remove_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));
  }
  if (root) {
    g_signal_handler_disconnect(root, event);
    g_signal_handler_disconnect(root, aboutToShow);
    g_object_remove_weak_pointer(root, reinterpret_cast<gpointer*>(&root));
    root = nullptr;
  }
  menu = next;
  setOpen(false, Exported::Closed);
  if (!menu) return;
  g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));

  // Where no panel hosts indicators, the library's tray icon pops the menu itself up.
  auto onMap = +[](GtkWidget*, gpointer self) {
    auto* indicator = static_cast<StatusIndicator*>(self);
    indicator->setOpen(true, indicator->exported);
  };
  auto onUnmap = +[](GtkWidget*, gpointer self) {
    auto* indicator = static_cast<StatusIndicator*>(self);
    indicator->setOpen(false, indicator->exported);
  };
  mapped = g_signal_connect(menu, "map", G_CALLBACK(onMap), this);
  unmapped = g_signal_connect(menu, "unmap", G_CALLBACK(onUnmap), this);

  // The root item of the exported menu hears the panel's requests and events.
  GObject* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (!server) return;
  g_object_get(server, "root-node", &root, nullptr);
  g_object_unref(server);
  if (!root) return;
  g_object_add_weak_pointer(root, reinterpret_cast<gpointer*>(&root));
  g_object_unref(root); // the server keeps it
  auto onEvent = +[](GObject*, const char* name, GVariant*, guint, gpointer self) -> gboolean {
    static_cast<StatusIndicator*>(self)->heard(name ? name : "");
    return FALSE;
  };
  auto onAboutToShow = +[](GObject*, gpointer self) -> gboolean {
    static_cast<StatusIndicator*>(self)->heard("about-to-show");
    return FALSE;
  };
  event = g_signal_connect(root, "event", G_CALLBACK(onEvent), this);
  aboutToShow = g_signal_connect(root, "about-to-show", G_CALLBACK(onAboutToShow), this);
}

void StatusIndicator::heard(const std::string& name) {
  if (name == "opened") {
    setOpen(poppedUp, Exported::Told);
  } else if (name == "closed") {
    setOpen(poppedUp, Exported::Closed);
  } else if (name == "about-to-show" && exported != Exported::Told) {
    // Some panels (xfce4-panel's among them) ask for the menu and never say when it closes. Asked again
    // before the last one was seen closed, the look starts over: the pointer may be free only between
    // the two menus.
    probes = 0;
    seen = false;
    probing = mainQueue().every(PROBE_SECONDS, [this] { probe(); });
    setOpen(poppedUp, Exported::Asked);
  }
}

void StatusIndicator::setOpen(bool popped, Exported state) {
  bool wasOpen = menuOpen();
  poppedUp = popped;
  if (state != Exported::Asked) probing.cancel();
  exported = state;
  if (wasOpen && !menuOpen() && closed) closed();
}

void StatusIndicator::probe() {
  ++probes;
  bool held = grabbed && grabbed();
  seen = seen || held;
  // Closed once the grab that showed it is gone; a panel that never showed it gets a few tries.
  if ((seen && !held) || (!seen && probes >= PROBES_UNSEEN)) setOpen(poppedUp, Exported::Closed);
}
