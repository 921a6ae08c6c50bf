#pragma once
// A serial work queue on a thread of its own: work items run one after the other, each to its end, in
// the order they fall due. Work can be queued now or after a delay; a delayed item holds nothing while it
// waits, so work queued meanwhile runs first.
//
// The thread starts with `run()`. Until then work only accumulates, and `runDue()` runs what is due on
// the calling thread instead, so a test steps a watcher by hand.
//
// When the process exits, a running queue is closed before static objects are destroyed: the item under
// way finishes (long work checks `closing()` and cuts itself short) and nothing else runs. Work that waits
// for other programs checks `closingHere()` before each wait, so the exit waits for none of them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class SerialQueue {
public:
  explicit SerialQueue(std::string label) : name(std::move(label)) {}
  // The thread is detached: it serves the process until it ends.
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return name; }

  void async(std::function<void()> work) { after(0, std::move(work)); }
  void after(double seconds, std::function<void()> work);
  // Starts the thread (once); it runs at a lower priority than the main loop.
  void run();
  bool running() const;
  // Runs every item due now on the calling thread; for a queue whose thread was never started.
  void runDue();
  // Stops the thread after the item under way; waits for that item to end.
  void close();
  bool closing() const { return closed; }
  // Whether the calling thread runs an item of a queue that is closing.
  static bool closingHere();

private:
  using Steady = std::chrono::steady_clock;
  // Items by due time, then by the order they were queued.
  using Key = std::pair<Steady::time_point, std::uint64_t>;

  bool takeDue(std::function<void()>& work);
  void serve();
  // Runs one item, known meanwhile as this queue's.
  void perform(std::function<void()>& work);

  std::string name;
  mutable std::mutex lock;
  std::condition_variable changed;
  std::condition_variable idle;
  bool busy = false;
  std::atomic<bool> closed = false;
  std::map<Key, std::function<void()>> items;
  std::uint64_t queued = 0;
  bool started = false;
};
