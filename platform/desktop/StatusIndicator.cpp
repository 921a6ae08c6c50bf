#include "platform/desktop/StatusIndicator.h"

#include <libayatana-appindicator/app-indicator.h>

StatusIndicator::StatusIndicator(const std::string& id, const std::string& title)
    : indicator(app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)), title(title) {
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

StatusIndicator::~StatusIndicator() { g_object_unref(indicator); }

void StatusIndicator::setIcon(const std::filesystem::path& file) {
  app_indicator_set_icon_full(indicator, file.c_str(), title.c_str());
}

void StatusIndicator::setLabel(const std::string& label) {
  text = label;
  app_indicator_set_label(indicator, label.c_str(), "");
}

void StatusIndicator::setMenu(GtkMenu* menu) { app_indicator_set_menu(indicator, menu); }
