#include "platform/SerialQueue.h"

#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void SerialQueue::after(double seconds, std::function<void()> work) {
  auto due =
      Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
  {
    std::lock_guard guard(lock);
    items.emplace(Key{due, queued++}, std::move(work));
  }
  changed.notify_one();
}

namespace {

// The queue whose item the thread runs, if any.
thread_local const SerialQueue* performing = nullptr;

// The running queues, closed at exit. Never destroyed, like the queues themselves.
std::mutex& runningLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<SerialQueue*>& runningQueues() {
  static auto* queues = new std::vector<SerialQueue*>;
  return *queues;
}

void closeAll() {
  std::vector<SerialQueue*> queues;
  {
    std::lock_guard guard(runningLock());
    queues = runningQueues();
  }
  for (auto* queue : queues) queue->close();
}

} // namespace

void SerialQueue::run() {
  {
    std::lock_guard guard(lock);
    if (started) return;
    started = true;
  }
  {
    // Registered now, so the handler runs before the static objects made so far are destroyed.
    std::lock_guard guard(runningLock());
    if (runningQueues().empty()) std::atexit(closeAll);
    runningQueues().push_back(this);
  }
  std::thread([this] { serve(); }).detach();
}

void SerialQueue::close() {
  closed = true;
  changed.notify_all();
  std::unique_lock guard(lock);
  idle.wait(guard, [this] { return !busy; });
}

bool SerialQueue::running() const {
  std::lock_guard guard(lock);
  return started;
}

bool SerialQueue::closingHere() { return performing && performing->closing(); }

void SerialQueue::perform(std::function<void()>& work) {
  const SerialQueue* outer = std::exchange(performing, this);
  work();
  performing = outer;
}

void SerialQueue::runDue() {
  std::function<void()> work;
  while (takeDue(work))
    perform(work);
}

bool SerialQueue::takeDue(std::function<void()>& work) {
  std::lock_guard guard(lock);
  if (items.empty() || items.begin()->first.first > Steady::now()) return false;
  work = std::move(items.begin()->second);
  items.erase(items.begin());
  return true;
}

void SerialQueue::serve() {
  // Background work: a nicer thread, so the main loop (the pet, the tracker) comes first on a busy machine.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock guard(lock);
      for (;;) {
        if (closed) return;
        if (items.empty()) {
          changed.wait(guard);
          continue;
        }
        auto due = items.begin()->first.first;
        if (due <= Steady::now()) break;
        changed.wait_until(guard, due);
      }
      work = std::move(items.begin()->second);
      items.erase(items.begin());
      busy = true;
    }
    perform(work);
    std::lock_guard guard(lock);
    busy = false;
    idle.notify_all();
  }
}
