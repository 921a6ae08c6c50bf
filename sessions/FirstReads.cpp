#include "sessions/FirstReads.h"

#include <algorithm>
#include <thread>

FirstReads::FirstReads(Workers& workers, Prepare prepare) : workers(workers), prepare(std::move(prepare)) {}

FirstReads::~FirstReads() {
  if (!started) return;
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  room.notify_all();
  workers.finish();
}

void FirstReads::add(std::size_t item, const LogTree::Log& log) {
  std::unique_lock lock(mutex);
  items.push_back({item, log, std::nullopt, false});
  bool start = items.size() == FEWEST, wake = resting > 0 && workWaiting();
  lock.unlock();
  if (wake) room.notify_one();
  if (!start) return;
  // The workers start while the walk goes on, so their start overlaps it. A thread the system refuses
  // is done without; with none, the main loop reads every log.
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, MOST_THREADS);
  started = workers.run(count, [this] { work(); }) > 0;
}

void FirstReads::work() {
  for (;;) {
    Item* item = nullptr;
    {
      std::unique_lock lock(mutex);
      if (!stopping && !workWaiting()) {
        ++resting;
        room.wait(lock, [this] { return stopping || workWaiting(); });
        --resting;
      }
      if (stopping) return;
      item = &items[next++];
    }
    std::optional<FirstRead> read;
    try {
      read = prepare(item->log);
    } catch (...) {
      read.reset(); // the main loop reads this log itself
    }
    bool wanted = false;
    {
      std::lock_guard lock(mutex);
      item->read = std::move(read);
      item->done = true;
      wanted = waitingFor == item->place;
    }
    // Only the main loop waiting for this very item is woken.
    if (wanted) ready.notify_one();
  }
}

std::optional<FirstRead> FirstReads::take(std::size_t place) {
  std::unique_lock lock(mutex);
  if (!started) return std::nullopt;
  // Items before `place` that were not taken are passed over, and their room given to the workers before
  // waiting: the one wanted may lie beyond what the workers may prepare until then.
  std::size_t at = taken;
  while (at < items.size() && items[at].place < place)
    items[at++].read.reset();
  giveRoom(at);
  if (at == items.size() || items[at].place != place) return std::nullopt;
  Item& item = items[at];
  if (!item.done) {
    waitingFor = place;
    ready.wait(lock, [&] { return item.done; });
    waitingFor = NONE;
  }
  std::optional<FirstRead> read = std::move(item.read);
  item.read.reset();
  giveRoom(at + 1);
  return read;
}

void FirstReads::giveRoom(std::size_t upTo) {
  if (upTo == taken) return;
  auto freed = upTo - taken;
  taken = upTo;
  // Waking a thread is a system call: workers are woken only when some wait, as many as there is room.
  if (resting == 0) return;
  if (freed == 1) {
    room.notify_one();
  } else {
    room.notify_all();
  }
}
