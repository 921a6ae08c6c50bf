#pragma once
// The one settings window: built on first use with its model and content, kept for the life of the
// process; closing only hides it.
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/ClosableWindow.h"
#include "settings/SettingsActions.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsView.h"

class SettingsWindow {
public:
  explicit SettingsWindow(SettingsActions actions);
  // Opens or brings forward the window, reloaded, on `tab` when one is given.
  void show(const std::optional<std::string>& tab);

  SettingsActions actions;
  std::unique_ptr<SettingsModel> model;
  std::unique_ptr<SettingsView> view;
  std::unique_ptr<ClosableWindow> window;
};
