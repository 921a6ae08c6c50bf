#pragma once
// The status item of Linux desktops (a StatusNotifierItem through libayatana-appindicator): an icon
// file, a short label beside it and a menu. The menu cannot be built at the moment it opens, so its
// owner hands in a new one whenever what it shows changes.
#include <filesystem>
#include <memory>
#include <string>

#include <gtk/gtk.h>

struct _AppIndicator;

class StatusIndicator {
public:
  StatusIndicator(const std::string& id, const std::string& title);
  ~StatusIndicator();
  StatusIndicator(const StatusIndicator&) = delete;
  StatusIndicator& operator=(const StatusIndicator&) = delete;

  void setIcon(const std::filesystem::path& file);
  void setLabel(const std::string& label);
  const std::string& label() const { return text; }
  // The indicator keeps its own reference to the menu.
  void setMenu(GtkMenu* menu);

private:
  _AppIndicator* indicator;
  std::string title;
  std::string text;
};
