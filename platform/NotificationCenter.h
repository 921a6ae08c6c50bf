#pragma once
// The in-process notification centre: posts by name, observers run on the main loop.
#include <functional>
#include <map>
#include <mutex>
#include <string>

class NotificationCenter {
public:
  using Observer = std::function<void()>;
  static NotificationCenter& shared();

  // Returns a token for `remove`. Observers are called on the main loop, in the order they were added.
  int observe(const std::string& name, Observer observer);
  void remove(int token);
  // On the main thread the observers run before `post` returns; from elsewhere they run on the main loop.
  void post(const std::string& name);

private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  void deliver(const std::string& name);
  std::mutex lock;
  std::map<int, Entry> observers;
  int next = 1;
};
