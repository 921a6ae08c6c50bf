#pragma once
// The first reads of a scan, prepared on worker threads. A first read turns the end of a log (and its
// head, when the end lacks what the head names) into records: work on the log's bytes alone, which a
// handful of threads do side by side while the main loop applies the logs already prepared, one by one
// in the walk's order. The workers never touch the tracker's tables, the clock, the log or a callback.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "sessions/Workers.h"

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
  // The prepared read of one log; none leaves the log to the main loop.
  using Prepare = std::function<std::optional<FirstRead>(const LogTree::Log& log)>;

  // The logs are prepared by `workers`, kept from one scan to the next; when they are busy with another,
  // the caller reads every log itself.
  FirstReads(Workers& workers, Prepare prepare);
  // Stops the workers after the log each is preparing, and waits for them.
  ~FirstReads();
  FirstReads(const FirstReads&) = delete;
  FirstReads& operator=(const FirstReads&) = delete;

  // A log to prepare, as the walk finds it: `item` is its place in the walk's list (ascending from one
  // call to the next). The workers start once `FEWEST` logs are in, and prepare while the walk goes on,
  // at most `IN_FLIGHT` beyond the last one taken, so memory stays bounded however many logs there are.
  void add(std::size_t item, const LogTree::Log& log);
  // The prepared read of `item`, waiting until it is ready; none when the item was not added, preparing
  // it failed, or fewer than `FEWEST` logs were added (no worker started: the caller reads them all).
  // Items are taken in ascending order once every log is added; an item passed over is never taken.
  std::optional<FirstRead> take(std::size_t item);

  static constexpr std::size_t FEWEST = 8;
  static constexpr std::size_t IN_FLIGHT = 64;
  static constexpr unsigned MOST_THREADS = 4;

private:
  struct Item {
    std::size_t place;
    LogTree::Log log;
    std::optional<FirstRead> read;
    bool done = false;
  };

  void work();
  // Whether a worker may prepare the next item. Under the lock.
  bool workWaiting() const { return next < items.size() && next < taken + IN_FLIGHT; }
  // Items before `upTo` are taken or passed over: workers may prepare that many more. Under the lock.
  void giveRoom(std::size_t upTo);

  Workers& workers;
  Prepare prepare;
  std::deque<Item> items; // added at the back only, so a worker's item stays where it is
  std::size_t next = 0;   // the next item a worker prepares (an index into `items`)
  std::size_t taken = 0;  // items before this are taken or passed over
  bool stopping = false;
  static constexpr std::size_t NONE = ~std::size_t(0);
  std::size_t waitingFor = NONE; // the item the main loop waits for
  unsigned resting = 0;          // workers waiting for an item or for room
  std::mutex mutex;
  std::condition_variable ready; // an item is done
  std::condition_variable room;  // an item was added or taken, or the workers stop
  bool started = false;          // workers prepare this scan's logs; only the main loop touches it
};
