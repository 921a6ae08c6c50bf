/*
 * Keeps a snapshot of every setting in the model's published fields and fills it again on demand.
 * The constructor runs `load` once and then subscribes it to three notifications; the destructor
 * removes those observers by their tokens. `load` assigns every field except `tab`, and each
 * assignment emits the model's `changed`. It then runs `onLoad`. `s` looks up strings and fills
 * their placeholders, and `span`, `checked` and `relative` build their wording through it. Login
 * changes are reloaded by hand right after they are written.
 */
#include "settings/SettingsModel.h"

#include <algorithm>
#include <cmath>

#include "core/Globals.h"
#include "core/State.h"
#include "sessions/agents/AgentTable.h"
#include "platform/NotificationCenter.h"
#include "bundle/Updates.h"
#include "sessions/Chat.h"

// Each lambda asks its owner at call time, so every `load` sees the owner's current value rather
// than one captured here.
SettingsSources SettingsSources::owners() {
  return {
      [] { return Chat::on(); },
      [] { return Chat::allowed(); },
      [] { return Login::state(); },
      [] { return Updates::shared().automatic(); },
      [] { return Updates::shared().available; },
      [] { return Updates::shared().lastCheck(); },
  };
}

SettingsModel::SettingsModel(SettingsActions actions, SettingsSources sources)
    : actions(std::move(actions)), sources(std::move(sources)) {
  load();
  // The model lives on the main loop and takes its observers with it, so they may hold it plainly.
  for (auto& name : {STATE_CHANGED, UPDATES_CHANGED, CHAT_CHANGED})
    observers.push_back(NotificationCenter::shared().observe(name, [this] { load(); }));
}

SettingsModel::~SettingsModel() {
  for (int token : observers)
    NotificationCenter::shared().remove(token);
}

void SettingsModel::load() {
  Json state = loadState();
  t.set(strings());
  auto hidden = state.find("petHidden");
  // A missing, non-boolean or false "petHidden" all count as visible; only a boolean true hides
  // the pet.
  petVisible.set(!(hidden != state.end() && hidden->is_boolean() && hidden->get<bool>()));
  scale.set(currentScale());
  auto code = state.find("lang");
  // Only a code listed in LANGS is kept. A stale, unknown or non-string value becomes "", which
  // means following the system.
  bool known = code != state.end() && code->is_string() &&
               std::find(LANGS.begin(), LANGS.end(), code->get<std::string>()) != LANGS.end();
  lang.set(known ? code->get<std::string>() : "");
  sounds.set(soundSettings());
  volume.set(soundVolume());
  agents.set(AgentTable::settings());
  minutes.set(listMinutes());
  chatOn.set(sources.chatOn());
  chatAllowed.set(sources.chatAllowed());
  // The login state is read once, so `on` and `needsApproval` come from the same reading of the
  // entry.
  Login::State item = sources.login();
  login.set(item.on);
  loginNeedsApproval.set(item.needsApproval);
  autoUpdate.set(sources.autoUpdate());
  update.set(sources.update());
  lastCheck.set(sources.lastCheck());
  onLoad();
}

// Without a key in the table the key itself is shown. Example: "wait.minutes" as "{n} min" with n
// = 5 gives "5 min".
std::string SettingsModel::s(const std::string& key, const std::map<std::string, std::string>& vars) const {
  auto found = t().find(key);
  std::string text = found == t().end() ? key : found->second;
  for (auto& [name, value] : vars) {
    std::string mark = "{" + name + "}";
    // The search resumes after the inserted value, so a value that contains its own "{name}" is
    // not replaced again.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

std::string SettingsModel::span(int minutes) const {
  // Whole hours, truncated: 90 minutes gives n = 1 with "wait.hours", while 45 stays
  // "wait.minutes" with n = 45.
  if (minutes > 59) return s("wait.hours", {{"n", std::to_string(minutes / 60)}});
  return s("wait.minutes", {{"n", std::to_string(minutes)}});
}

std::string SettingsModel::checked() const {
  if (!lastCheck()) return s("updates.never");
  return s("updates.last", {{"when", relative(*lastCheck(), Clock::now(), currentLang())}});
}

std::string SettingsModel::relative(Instant when, Instant now, const std::string& lang) {
  // The largest unit that counts at least one, as a system's relative-date wording picks it.
  struct Unit {
    long long seconds;
    const char* one;
    const char* many;
    const char* zh;
  };
  static const Unit units[] = {
      {365LL * 86400, "year", "years", "年"}, {30LL * 86400, "month", "months", "个月"},
      {7LL * 86400, "week", "weeks", "周"},   {86400, "day", "days", "天"},
      {3600, "hour", "hours", "小时"},        {60, "minute", "minutes", "分钟"},
      {1, "second", "seconds", "秒钟"},
  };
  // Example: `when` three days before `now` gives delta 259200, which is past. The day unit is the
  // first whose length fits, so n = 3 and the result is "3 days ago", or "3天前" for zh. A `when` in
  // the future gives "in 3 days".
  long long delta = std::chrono::duration_cast<std::chrono::seconds>(now - when).count();
  bool past = delta >= 0;
  long long magnitude = std::llabs(delta);
  // For a delta of 0 no unit fits, and seconds are used, giving "0 seconds ago".
  const Unit* unit = &units[6];
  for (auto& candidate : units) {
    if (magnitude >= candidate.seconds) {
      unit = &candidate;
      break;
    }
  }
  long long n = magnitude / unit->seconds;
  std::string count = std::to_string(n);
  if (lang == "zh") return count + unit->zh + (past ? "前" : "后");
  std::string words = count + " " + (n == 1 ? unit->one : unit->many);
  return past ? words + " ago" : "in " + words;
}

void SettingsModel::setMinutes(int n) { saveState({{"listMinutes", n}}); }

// `Login::set` only logs a failure, so reading the entry back shows what is actually on disk.
void SettingsModel::setLogin(bool on) {
  Login::set(on);
  load();
}

void SettingsModel::openLoginItems() { Login::openSettings(); }

void SettingsModel::setAutoUpdate(bool on) { Updates::shared().automatic(on); }
