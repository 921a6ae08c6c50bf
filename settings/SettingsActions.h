#pragma once
// The nine callbacks through which the settings window changes the running pet. The pet controller
// builds the one record; copies share the same callbacks.
#include <functional>
#include <map>
#include <optional>
#include <string>

struct SettingsActions {
  std::function<void(bool)> setPetVisible;
  std::function<void(double)> setScale;
  std::function<void(const std::optional<std::string>&)> setLang; // none: follow the system language
  std::function<void(const std::map<std::string, bool>&)> setSounds;
  std::function<void(double)> setVolume;
  std::function<void(const std::string&)> previewSound;
  std::function<void(const std::map<std::string, bool>&)> setAgents;
  std::function<void()> openGallery;
  std::function<void()> showWelcome;
};
