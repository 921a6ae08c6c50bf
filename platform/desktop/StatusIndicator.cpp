#include "platform/desktop/StatusIndicator.h"

#include <memory>
#include <utility>

#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>

#include "platform/desktop/PointerGrab.h"
#include "platform/desktop/TrayPanel.h"

namespace {

// How often, and for how long at most without seeing it, a menu that a panel asked for is looked for.
// Often: a change that waited for the menu to close goes out as soon as it did, before the user opens it
// again.
constexpr double PROBE_SECONDS = 0.1;
constexpr int PROBES_UNSEEN = 30;
// A tray lays out an icon it has just embedded: the panel around it is looked at again a moment later.
constexpr guint LOOK_AGAIN_MS = 500;

const char* const OWNER = "quillo-status-indicator";
const char* const EXPORTED = "quillo-exported";

struct ExportedItem {
  std::string label;
  std::string png; // the icon as PNG data; empty for none
};

// A panel's menu reads an underscore as the mark of the key that chooses the item; two stand for one.
std::string escaped(const std::string& label) {
  std::string out;
  for (char c : label) out += c == '_' ? "__" : std::string(1, c);
  return out;
}

// The exported items follow the GTK menu one for one, in order: each is given what its widget says it
// should read, and every label keeps its underscores. Only what differs is touched: run again after the
// menu changed, it leaves alone what a panel already reads right.
void exportItems(GtkMenuShell* shell, DbusmenuMenuitem* parent) {
  GList* widgets = gtk_container_get_children(GTK_CONTAINER(shell));
  GList* items = dbusmenu_menuitem_get_children(parent);
  for (GList *w = widgets, *i = items; w && i; w = w->next, i = i->next) {
    auto* item = DBUSMENU_MENUITEM(i->data);
    if (auto* how = static_cast<ExportedItem*>(g_object_get_data(G_OBJECT(w->data), EXPORTED))) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, escaped(how->label).c_str());
      if (how->png.empty())
        dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_ICON_DATA);
      else
        dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                  reinterpret_cast<const guchar*>(how->png.data()), how->png.size());
    } else if (GtkWidget* label = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
               GTK_IS_LABEL(label)) {
      // The text the label shows, markup aside, read from the widget each time: an underscore is doubled
      // once however often this runs.
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     escaped(gtk_label_get_text(GTK_LABEL(label))).c_str());
    }
    if (GTK_IS_MENU_ITEM(w->data))
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w->data)))
        exportItems(GTK_MENU_SHELL(submenu), item);
  }
  g_list_free(widgets);
}

StatusIndicator* ownerOf(AppIndicator* indicator) {
  return static_cast<StatusIndicator*>(g_object_get_data(G_OBJECT(indicator), OWNER));
}

} // namespace

// The library's own tray icon is named after it is shown, which makes its window anew under GTK and has
// GTK warn at start of a window update it never held back ("gdk_window_thaw_toplevel_updates"). So the
// indicator is the library's with a tray icon of our own.
struct TrayFallback {
  AppIndicator parent;

  static GtkStatusIcon* fallback(AppIndicator* indicator) {
    StatusIndicator* owner = ownerOf(indicator);
    return owner ? owner->fallBack() : nullptr;
  }
  static void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    if (StatusIndicator* owner = ownerOf(indicator)) owner->unfallBack(icon);
  }
};
struct TrayFallbackClass {
  AppIndicatorClass parent;
};

G_DEFINE_TYPE(TrayFallback, tray_fallback, APP_INDICATOR_TYPE)

static void tray_fallback_init(TrayFallback*) {}

static void tray_fallback_class_init(TrayFallbackClass* type) {
  type->parent.fallback = TrayFallback::fallback;
  type->parent.unfallback = TrayFallback::unfallback;
}

StatusIndicator::StatusIndicator(const std::string& id, const std::string& title) : grabbed(pointerGrabbed), title(title) {
  auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  indicator = static_cast<AppIndicator*>(g_object_new(tray_fallback_get_type(), "id", id.c_str(), "category",
                                                      category->value_nick, "icon-name", "", nullptr));
  g_type_class_unref(categories);
  g_object_set_data(G_OBJECT(indicator), OWNER, this);
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

StatusIndicator::~StatusIndicator() {
  closed = nullptr;
  panelChanged = nullptr;
  watch(nullptr);
  g_object_unref(indicator); // lets go of the tray icon through unfallBack
  if (lookingAgain) g_source_remove(lookingAgain);
}

void StatusIndicator::setIcon(const std::filesystem::path& file) {
  iconFile = file;
  app_indicator_set_icon_full(indicator, file.c_str(), title.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tray) gtk_status_icon_set_from_file(tray, file.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void StatusIndicator::setLabel(const std::string& label) {
  text = label;
  app_indicator_set_label(indicator, label.c_str(), "");
}

void StatusIndicator::setMenu(GtkMenu* next) {
  app_indicator_set_menu(indicator, next);
  watch(next);
  menuChanged();
}

void StatusIndicator::menuChanged() {
  if (menu && root) exportItems(GTK_MENU_SHELL(menu), DBUSMENU_MENUITEM(root));
}

void StatusIndicator::exportAs(GtkWidget* item, const std::string& label, GdkPixbuf* icon) {
  auto how = std::make_unique<ExportedItem>();
  how->label = label;
  gchar* data = nullptr;
  gsize size = 0;
  if (icon && gdk_pixbuf_save_to_buffer(icon, &data, &size, "png", nullptr, nullptr)) how->png.assign(data, size);
  g_free(data);
  g_object_set_data_full(G_OBJECT(item), EXPORTED, how.release(),
                         [](gpointer how) { delete static_cast<ExportedItem*>(how); });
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

  // Where no panel hosts indicators, the tray icon pops the menu itself up.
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

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkStatusIcon* StatusIndicator::fallBack() {
  // Left unnamed: naming a tray icon that shows already makes its window anew (see TrayFallback).
  tray = gtk_status_icon_new();
  gtk_status_icon_set_title(tray, title.c_str());
  if (!iconFile.empty()) gtk_status_icon_set_from_file(tray, iconFile.c_str());
  auto onActivate = +[](GtkStatusIcon*, gpointer self) {
    static_cast<StatusIndicator*>(self)->popUp(1, gtk_get_current_event_time());
  };
  auto onPopUp = +[](GtkStatusIcon*, guint button, guint time, gpointer self) {
    static_cast<StatusIndicator*>(self)->popUp(button, time);
  };
  auto onEmbedded = +[](GObject*, GParamSpec*, gpointer self) { static_cast<StatusIndicator*>(self)->lookAtPanel(); };
  auto onSize = +[](GtkStatusIcon*, gint, gpointer self) -> gboolean {
    static_cast<StatusIndicator*>(self)->lookAtPanel();
    return FALSE; // GTK scales the picture to the tray's size
  };
  g_signal_connect(tray, "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(tray, "popup-menu", G_CALLBACK(onPopUp), this);
  g_signal_connect(tray, "notify::embedded", G_CALLBACK(onEmbedded), this);
  g_signal_connect(tray, "size-changed", G_CALLBACK(onSize), this);
  return tray;
}

void StatusIndicator::unfallBack(GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(icon, this);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
  tray = nullptr;
  if (lookingAgain) g_source_remove(std::exchange(lookingAgain, 0));
  seePanel();
}

void StatusIndicator::popUp(guint button, guint32 time) {
  if (tray && menu) gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, tray, button, time);
}

void StatusIndicator::lookAtPanel() {
  // Once more when the tray has laid the icon out.
  if (tray && !lookingAgain) {
    auto again = +[](gpointer self) -> gboolean {
      auto* indicator = static_cast<StatusIndicator*>(self);
      indicator->lookingAgain = 0;
      indicator->seePanel();
      return G_SOURCE_REMOVE;
    };
    lookingAgain = g_timeout_add(LOOK_AGAIN_MS, again, this);
  }
  seePanel();
}

void StatusIndicator::seePanel() {
  std::optional<bool> now;
  if (tray && gtk_status_icon_is_embedded(tray)) now = trayPanelDark(gtk_status_icon_get_x11_window_id(tray));
  if (now == dark) return;
  dark = now;
  if (panelChanged) panelChanged();
}

G_GNUC_END_IGNORE_DEPRECATIONS
