#pragma once
// The status item of Linux desktops (a StatusNotifierItem through libayatana-appindicator): an icon
// file, a short label beside it and a menu. The menu is exported ahead of time over D-Bus (or popped up
// from a tray icon of our own where no panel hosts indicators), so its owner hands in one menu and
// changes its items in place whenever what it shows changes: a panel then sees the same items change,
// while a menu handed in anew has it fetch every item again, and a click meanwhile opens nothing. The
// owner learns here whether a panel shows the menu right now: a menu that changes while it is open
// changes under the user's pointer.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/MainQueue.h"

struct _AppIndicator;

class StatusIndicator {
public:
  StatusIndicator(const std::string& id, const std::string& title);
  ~StatusIndicator();
  StatusIndicator(const StatusIndicator&) = delete;
  StatusIndicator& operator=(const StatusIndicator&) = delete;

  // A panel may keep pictures by their names: a picture that changed must come under another name.
  void setIcon(const std::filesystem::path& file);
  const std::filesystem::path& icon() const { return iconFile; }
  void setLabel(const std::string& label);
  const std::string& label() const { return text; }
  // The indicator keeps its own reference to the menu.
  void setMenu(GtkMenu* menu);
  // Called when items of the menu changed in place (came, went, or show something else): what a panel
  // reads of them follows.
  void menuChanged();
  // How an item of a menu reads on a panel that shows the menu over the bus, where that differs from
  // the item's own widgets (an item laid out in columns of its own): one line of text and an icon (none
  // for no icon). Kept on the item until it goes.
  static void exportAs(GtkWidget* item, const std::string& label, GdkPixbuf* icon);

  // Whether the panel that shows the icon is dark: known where the icon sits in a tray that embeds it
  // (from the colours the tray asks for, else the panel's own pixels around the icon); none where a
  // panel draws the picture itself from what it gets over the bus.
  std::optional<bool> panelDark() const { return dark; }
  // Called when that changed.
  std::function<void()> panelChanged;

  // Whether a panel shows the menu now: while the tray icon's own pop-up is mapped, between the
  // "opened" and "closed" events of the exported menu, or, for a panel that only asks for the menu
  // before it shows it, until no one holds the pointer any more.
  bool menuOpen() const { return poppedUp || exported != Exported::Closed; }
  // Called when the menu has just closed.
  std::function<void()> closed;
  // Whether some client holds the pointer grabbed (PointerGrab.h).
  std::function<bool()> grabbed;

  // What the exported menu's root item hears from a panel, by event name ("opened", "closed", and
  // "about-to-show" for the panel's request before it shows the menu).
  void heard(const std::string& event);

private:
  enum class Exported { Closed, Told, Asked };
  void watch(GtkMenu* menu);
  void setOpen(bool poppedUp, Exported exported);
  void probe();

  // The tray icon shown where no panel hosts indicators, and what happens to it.
  friend struct TrayFallback;
  GtkStatusIcon* fallBack();
  void unfallBack(GtkStatusIcon* icon);
  void popUp(guint button, guint32 time);
  // Looks at the panel around the tray icon now and again a moment later; seePanel looks once.
  void lookAtPanel();
  void seePanel();

  _AppIndicator* indicator;
  std::string title;
  std::string text;
  std::filesystem::path iconFile;
  GtkMenu* menu = nullptr;
  gulong mapped = 0, unmapped = 0;
  GObject* root = nullptr; // the exported menu's root item, while it is the current one
  gulong event = 0, aboutToShow = 0;
  bool poppedUp = false;
  Exported exported = Exported::Closed;
  int probes = 0;    // since the panel asked for the menu
  bool seen = false; // a grab was seen since then: the menu did show
  Timer probing;
  GtkStatusIcon* tray = nullptr; // while the indicator falls back on a tray icon
  std::optional<bool> dark;
  guint lookingAgain = 0; // the look at the panel a moment after the tray embedded the icon
};
