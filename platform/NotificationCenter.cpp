/*
 * Keeps named observers under a shared registry: post delivers at once on the main thread or hands
 * delivery to the main loop, and deliver runs each observer registered under that name in token
 * order.
 */
#include "platform/NotificationCenter.h"

#include <vector>

#include "platform/MainQueue.h"

NotificationCenter& NotificationCenter::shared() {
  static NotificationCenter center;
  return center;
}

int NotificationCenter::observe(const std::string& name, Observer observer) {
  std::lock_guard guard(lock);
  observers.emplace(next, Entry{name, std::move(observer)});
  // Tokens start at 1 and only grow, so the map's order is the order observers were added.
  return next++;
}

void NotificationCenter::remove(int token) {
  std::lock_guard guard(lock);
  observers.erase(token);
}

void NotificationCenter::post(const std::string& name) {
  if (mainQueue().isMain()) {
    deliver(name);
  } else {
    mainQueue().async([this, name] { deliver(name); });
  }
}

void NotificationCenter::deliver(const std::string& name) {
  // Copy first: an observer may add or remove observers while it runs.
  std::vector<Observer> due;
  {
    std::lock_guard guard(lock);
    for (auto& [token, entry] : observers)
      if (entry.name == name) due.push_back(entry.observer);
  }
  for (auto& observer : due) observer();
}
