#include "platform/SerialQueue.h"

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

void SerialQueue::run() {
  std::lock_guard guard(lock);
  if (started) return;
  started = true;
  std::thread([this] { serve(); }).detach();
}

bool SerialQueue::running() const {
  std::lock_guard guard(lock);
  return started;
}

void SerialQueue::runDue() {
  std::function<void()> work;
  while (takeDue(work)) work();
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
    }
    work();
  }
}
