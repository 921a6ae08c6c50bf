#pragma once
// The first reads of a scan, prepared on worker threads. A first read turns the end of a log (and its
// head, when the end lacks what the head names) into records: work on the log's bytes alone, which a
// handful of threads do side by side while the main loop applies the logs already prepared, one by one
// in the walk's order. The workers never touch the tracker's tables, the clock, the log or a callback.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sessions/Signals.h"

// What a first read of a log takes from the log's bytes: what the main loop needs to apply it without
// reading the file. Worked out from the size the walk saw, as the main loop's own read would be.
struct FirstRead {
  // The offset after the window's last complete line; none when no line of it ends.
  std::optional<std::uint64_t> end;
  // The records of the window's complete lines, in order; lines that say nothing are left out.
  std::vector<Signals::Record> records;
  // The agent's opening record, read when the window starts past it; none when the head holds no line.
  std::optional<Signals::Record> opening;
  // The working folder the agent's side file gives the session, when the agent has such a file.
  std::optional<std::string> sideCwd;
  // The first working folder the head names, looked for when the window starts past the head and neither
  // the opening record nor a side file names one; `cwdRead` says whether it was looked for.
  bool cwdRead = false;
  std::optional<std::string> cwd;
};

class FirstReads {
public:
  // The prepared read of one item; none leaves the item to the main loop.
  using Prepare = std::function<std::optional<FirstRead>(std::size_t item)>;

  // Prepares each of `items` (indexes into the caller's list, in ascending order) with `prepare` on
  // worker threads, at most `IN_FLIGHT` beyond the last one taken, so memory stays bounded however many
  // logs the scan finds. Fewer than `FEWEST` items are left to the caller: no thread starts.
  FirstReads(std::vector<std::size_t> items, Prepare prepare);
  // Stops the workers after the item each is preparing.
  ~FirstReads();
  FirstReads(const FirstReads&) = delete;
  FirstReads& operator=(const FirstReads&) = delete;

  // The prepared read of `item`, waiting until it is ready; none when the item was not to be prepared or
  // preparing it failed. Items are taken in ascending order; an item passed over is never taken.
  std::optional<FirstRead> take(std::size_t item);

  static constexpr std::size_t FEWEST = 8;
  static constexpr std::size_t IN_FLIGHT = 32;
  static constexpr unsigned MOST_THREADS = 6;

private:
  struct Slot {
    std::optional<FirstRead> read;
    bool done = false;
  };

  void work();
  // Items before `upTo` are taken or passed over: workers may prepare that many more. Under the lock.
  void giveRoom(std::size_t upTo);

  std::vector<std::size_t> items;
  Prepare prepare;
  std::unique_ptr<Slot[]> slots;
  std::size_t next = 0;  // the next item a worker prepares (an index into `items`)
  std::size_t taken = 0; // items before this are taken or passed over
  bool stopping = false;
  static constexpr std::size_t NONE = ~std::size_t(0);
  std::size_t waitingFor = NONE; // the item the main loop waits for
  unsigned resting = 0;          // workers waiting for room
  std::mutex mutex;
  std::condition_variable ready; // a slot is done
  std::condition_variable room;  // an item was taken, or the workers stop
  std::vector<std::thread> threads;
};
