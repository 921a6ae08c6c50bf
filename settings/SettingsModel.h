#pragma once
// What the settings window shows: a snapshot of every setting (state file, chat watcher, login item,
// update checks), the current string table and the selected tab. Each assignment of a field notifies,
// also when the value did not change; the window's views redraw from it. The model reloads itself
// whenever the state file, the update switch or chat watching announce a change. No GTK here.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "core/Locale.h"
#include "platform/Clock.h"
#include "settings/Login.h"
#include "settings/SettingsActions.h"

// A model field: read with `()`, written with `set`, which notifies the field's and the model's signal.
template <class T> class Published {
public:
  Published(T initial, sigc::signal<void()>& model) : value(std::move(initial)), model(model) {}
  const T& operator()() const { return value; }
  void set(T next) {
    value = std::move(next);
    changed.emit();
    model.emit();
  }
  sigc::signal<void()> changed;

private:
  T value;
  sigc::signal<void()>& model;
};

// Where the model reads the settings that other components own.
struct SettingsSources {
  std::function<bool()> chatOn;
  std::function<bool()> chatAllowed;
  std::function<Login::State()> login;
  std::function<bool()> autoUpdate;
  std::function<std::optional<std::string>()> update;
  std::function<std::optional<Instant>()> lastCheck;
  // The chat watcher, the login item and the update checks themselves.
  static SettingsSources owners();
};

class SettingsModel {
public:
  explicit SettingsModel(SettingsActions actions, SettingsSources sources = SettingsSources::owners());
  ~SettingsModel();
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  // Emitted after every assignment of any field below.
  sigc::signal<void()> changed;

  Published<StringTable> t{{}, changed};
  Published<bool> petVisible{true, changed};
  Published<double> scale{1.0, changed};
  Published<std::string> lang{"", changed}; // empty: follow the system
  Published<std::map<std::string, bool>> sounds{{}, changed};
  Published<double> volume{0.8, changed};
  Published<std::map<std::string, bool>> agents{{}, changed};
  Published<int> minutes{30, changed};
  Published<bool> chatOn{false, changed};
  Published<bool> chatAllowed{false, changed};
  Published<bool> login{false, changed};
  Published<bool> loginNeedsApproval{false, changed};
  Published<bool> autoUpdate{false, changed};
  Published<std::optional<std::string>> update{std::nullopt, changed};
  Published<std::optional<Instant>> lastCheck{std::nullopt, changed};
  Published<std::string> tab{"general", changed};

  SettingsActions actions;
  // Run at the end of every load; the window re-titles itself here.
  std::function<void()> onLoad = [] {};

  // Reads every field again except `tab`.
  void load();
  // The text for a key (the key itself without one), every "{name}" replaced by its value.
  std::string s(const std::string& key, const std::map<std::string, std::string>& vars = {}) const;
  // The label of a session-list range.
  std::string span(int minutes) const;
  // The line about the last update check.
  std::string checked() const;
  void setMinutes(int n);
  void setLogin(bool on);
  void openLoginItems();
  void setAutoUpdate(bool on);

  // How long ago `when` was, in Chinese for "zh" and in English for every other language.
  static std::string relative(Instant when, Instant now, const std::string& lang);

private:
  SettingsSources sources;
  std::vector<int> observers;
};
