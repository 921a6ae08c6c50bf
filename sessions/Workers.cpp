#include "sessions/Workers.h"

#include <algorithm>
#include <system_error>

#include <unistd.h>

Workers::~Workers() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (auto& thread : threads)
    thread.join();
}

Workers& Workers::shared() {
  static Workers workers;
  return workers;
}

unsigned Workers::run(unsigned count, std::function<void()> given) {
  std::unique_lock lock(mutex);
  // A child forked from the process has none of its threads: it does without.
  if (job || (!threads.empty() && ::getpid() != owner)) return 0;
  owner = ::getpid();
  // Threads are started while the lock is held: a new one waits for it, then finds the job.
  try {
    while (threads.size() < count)
      threads.emplace_back([this] { loop(); });
  } catch (const std::system_error&) {
  }
  pending = std::min<unsigned>(count, static_cast<unsigned>(threads.size()));
  if (pending == 0) return 0;
  job = std::move(given);
  unsigned started = pending;
  lock.unlock();
  wake.notify_all();
  return started;
}

void Workers::finish() {
  std::unique_lock lock(mutex);
  pending = 0;
  idle.wait(lock, [this] { return running == 0; });
  job = nullptr;
}

void Workers::loop() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || pending > 0; });
    if (stopping) return;
    --pending;
    ++running;
    lock.unlock();
    job(); // not changed before `finish` sees every thread back
    lock.lock();
    if (--running == 0) idle.notify_all();
  }
}
