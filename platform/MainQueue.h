#pragma once
// The one main loop (GLib's default context) and the visible hand-offs to it.
//
// Everything that touches the tracker, the state file or a window runs on the main loop. Work that runs
// elsewhere hands its result back with `mainQueue().async(...)`; grep for it to see all concurrency.
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <glib.h>

class Timer;

class MainQueue {
public:
  // Runs `work` on the main loop soon, never inside this call. Safe from any thread.
  void async(std::function<void()> work);
  // Runs `work` once on the main loop after `seconds`.
  void after(double seconds, std::function<void()> work);
  // Runs `work` on the main loop every `seconds` until the returned timer is dropped or cancelled. Timers
  // of whole seconds fire together, on the same mark within each second, so they wake the program once.
  [[nodiscard]] Timer every(double seconds, std::function<void()> work);
  // True on the thread that runs the main loop.
  bool isMain() const;

  // Runs `work` on a new background thread and hands its result to `done` on the main loop.
  template <class Work, class Done> void background(Work work, Done done) {
    std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = work();
      async([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    }).detach();
  }

private:
  friend MainQueue& mainQueue();
  MainQueue();
  std::thread::id mainThread;
};

MainQueue& mainQueue();

// A repeating main-loop timer; it stops when cancelled or destroyed.
class Timer {
public:
  Timer() = default;
  Timer(Timer&& other) noexcept : source(std::exchange(other.source, 0)) {}
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }
  void cancel();
  bool active() const { return source != 0; }

private:
  friend class MainQueue;
  explicit Timer(guint id) : source(id) {}
  guint source = 0;
};

// Runs the main loop until `quitMainLoop` is called (or for ever).
void runMainLoop();
void quitMainLoop();
// Runs the main loop until `done` returns true or `seconds` pass; for tests and short waits.
bool runMainLoopUntil(const std::function<bool()>& done, double seconds);
