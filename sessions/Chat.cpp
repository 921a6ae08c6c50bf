#include "sessions/Chat.h"

#include <cstdio>

#include <glib.h>

#include "core/Log.h"
#include "core/State.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "sessions/Jump.h"
#include "sessions/agents/AgentTable.h"

// The app's own identifier, then the window classes its builds have used and the program name of its
// process, which is also its accessible application name (as its agent's description lists them).
const std::vector<std::string> Chat::claudeNames = [] {
  auto names = AgentTable::appNames(Jump::CLAUDE_DESKTOP);
  names.insert(names.begin(), Chat::claude);
  return names;
}();
const std::string Chat::chatHost = QUILLO_CHAT_HOST;

namespace {

// A number of seconds from the environment; none when missing or not a number as a whole.
std::optional<double> seconds(const char* name) {
  auto text = Paths::env(name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  double value = g_ascii_strtod(text->c_str(), &end);
  if (end == text->c_str() || *end != '\0') return std::nullopt;
  return value;
}

Instant firstUse(std::optional<Instant>& time) {
  if (!time) time = Clock::now();
  return *time;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

} // namespace

SerialQueue& Chat::queue() {
  // Never destroyed: its thread serves until the process ends, also while static objects go at exit.
  static auto* watcher = new SerialQueue("app.brovi.quillo.chat");
  return *watcher;
}

bool Chat::on() {
  if (!switched) {
    Json value = loadState().value("chatWatch", Json());
    switched = value.is_boolean() && value.get<bool>();
  }
  return *switched;
}

bool Chat::allowed() { return Accessibility::shared().trusted(); }

void Chat::set(bool value) {
  switched = value;
  saveState({{"chatWatch", Json(value)}});
  log("[chat]", value ? "on" : "off");
  if (value && !allowed()) Accessibility::shared().prompt();
  queue().async([value] {
    looking = value;
    if (looking && std::exchange(resting, false)) loop();
  });
  if (!value && answering) {
    answering = false;
    onOff();
  }
  NotificationCenter::shared().post(CHAT_CHANGED);
}

void Chat::openAccessibilitySettings() {
  if (!Accessibility::shared().openSettings())
    log("[chat] this desktop has no accessibility settings to open");
}

void Chat::start() {
  reportEvery = seconds("QUILLO_CHAT_REPORT").value_or(300);
  Json stored = loadState().value("chatStopLevel", Json());
  std::optional<int> learned;
  if (stored.is_number_integer()) learned = stored.get<int>();
  bool watching = on();
  // Asked before the loop starts, so what the loop reads through exists before its queue closes at exit.
  bool trusted = allowed();
  if (watching) {
    log("[chat] on; Accessibility", trusted ? "allowed" : "not allowed yet",
        learned ? "; the Stop button's box is " + std::to_string(*learned) + " levels above the text field"
                : std::string("; the Stop button's place not learned yet"));
  }
  queue().async([learned, watching] {
    watch(learned, watching);
    loop();
  });
  queue().run();
  offSeen = trusted;
  offTimer = mainQueue().every(1, offLook);
}

void Chat::offLook() {
  if (on()) return; // the watcher's own loop looks, once a second
  auto known = Accessibility::shared().trustKnown();
  if (known && known == offSeen) return;
  offSeen = known;
  queue().async(turn);
}

void Chat::watch(std::optional<int> handedLevel, bool handedLooking) {
  level = handedLevel;
  looking = handedLooking;
  wasAllowed = allowed();
}

void Chat::loop() {
  turn();
  // Switched off, the loop rests until it is switched on (`set`); meanwhile the main loop looks at the
  // permission (`offLook`).
  if (!looking) {
    resting = true;
    return;
  }
  // The next turn is a work item of its own a second after this one ends: the queue is free meanwhile,
  // so a switch queued by `set` is taken up before the next pass.
  queue().after(1.0, loop);
}

void Chat::turn() {
  // Asked before the loop starts, so what the loop reads through exists before its queue closes at exit.
  bool trusted = allowed();
  if (trusted != wasAllowed) {
    wasAllowed = trusted;
    mainQueue().async([] { NotificationCenter::shared().post(CHAT_CHANGED); });
  }
  if (trusted && looking) look();
}

void Chat::report(bool result, double milliseconds, bool full) {
  if (!on()) return;
  if (result != answering) {
    answering = result;
    Instant now = Clock::now();
    if (result) {
      log("[chat] Claude chat", "answering");
    } else {
      auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - firstUse(since)).count();
      log("[chat] Claude chat", "done after " + std::to_string(whole) + " s");
    }
    since = now;
    onAnswering(result);
  }
  costs.emplace_back(milliseconds, full);
  Instant now = Clock::now();
  if (Seconds(now - firstUse(lastReport)).count() <= reportEvery) return;
  std::vector<double> all, quick;
  double most = 0;
  for (auto [cost, wasFull] : costs) {
    all.push_back(cost);
    most = std::max(most, cost);
    if (!wasFull) quick.push_back(cost);
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "avg %.0f ms, max %.0f ms; %d of %d in the Stop button's box only, avg %.1f ms", mean(all),
                most, static_cast<int>(quick.size()), static_cast<int>(all.size()), mean(quick));
  log("[chat] looks:", std::string(text));
  costs.clear();
  lastReport = now;
}
