#include "sessions/FirstReads.h"

#include <algorithm>

FirstReads::FirstReads(std::vector<std::size_t> items, Prepare prepare)
    : items(std::move(items)), prepare(std::move(prepare)) {
  if (this->items.size() < FEWEST) {
    this->items.clear();
    return;
  }
  slots = std::make_unique<Slot[]>(this->items.size());
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, MOST_THREADS);
  count = static_cast<unsigned>(std::min<std::size_t>(count, this->items.size()));
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    threads.emplace_back([this] { work(); });
}

FirstReads::~FirstReads() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  room.notify_all();
  for (auto& thread : threads)
    thread.join();
}

void FirstReads::work() {
  for (;;) {
    std::size_t at = 0;
    {
      std::unique_lock lock(mutex);
      if (!stopping && next < items.size() && next >= taken + IN_FLIGHT) {
        ++resting;
        room.wait(lock, [this] { return stopping || next < taken + IN_FLIGHT; });
        --resting;
      }
      if (stopping || next >= items.size()) return;
      at = next++;
    }
    std::optional<FirstRead> read;
    try {
      read = prepare(items[at]);
    } catch (...) {
      read.reset(); // the main loop reads this log itself
    }
    bool wanted = false;
    {
      std::lock_guard lock(mutex);
      slots[at].read = std::move(read);
      slots[at].done = true;
      wanted = waitingFor == at;
    }
    // Only the main loop waiting for this very item is woken.
    if (wanted) ready.notify_one();
  }
}

std::optional<FirstRead> FirstReads::take(std::size_t item) {
  std::unique_lock lock(mutex);
  // Items before `item` that were not taken are passed over, and their room given to the workers before
  // waiting: the one wanted may lie beyond what the workers may prepare until then.
  std::size_t at = taken;
  while (at < items.size() && items[at] < item)
    slots[at++].read.reset();
  giveRoom(at);
  if (at == items.size() || items[at] != item) return std::nullopt;
  if (!slots[at].done) {
    waitingFor = at;
    ready.wait(lock, [&] { return slots[at].done; });
    waitingFor = NONE;
  }
  std::optional<FirstRead> read = std::move(slots[at].read);
  slots[at].read.reset();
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
