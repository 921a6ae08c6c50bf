// The once-a-second tick: logs that grew lately are polled (file events can be missed or late), every
// fifth tick a rescan looks for recent logs that grew unseen, then titles kept in side files (Codex), the timed session
// transitions and the aggregation. The rescan walks the folders off the main loop.
//
// With tens of thousands of live logs the tick's own work must stay small beside the one stat per log
// that polling costs at the least: the tables are walked in place (no copies), a tracked log's stored
// offset is reached from its entry, and the rescan passes over the logs the tick polls.
#include <algorithm>
#include <memory>
#include <string_view>

#include <sys/stat.h>

#include "platform/SerialQueue.h"

#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

namespace {

struct Found {
  std::string source;
  LogTree::Log log;
};

// The paths the tick polls, copied for the rescan's thread in one block (they are many, and the table is
// the main loop's), in path order.
class Polled {
public:
  explicit Polled(const std::map<std::string, Signals::Tracked>& tracked) {
    std::vector<std::size_t> sizes;
    sizes.reserve(tracked.size());
    for (const auto& entry : tracked) {
      text += entry.first;
      sizes.push_back(entry.first.size());
    }
    paths.reserve(sizes.size());
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      paths.emplace_back(text.data() + at, size);
      at += size;
    }
  }
  const std::vector<std::string_view>& all() const { return paths; }

private:
  std::string text;
  std::vector<std::string_view> paths;
};

// The rescans' thread, of low priority (it gives way to the desktop and the agents themselves) and kept
// for the life of the process: a walk every five seconds should not pay for a thread of its own.
SerialQueue& rescans() {
  static auto* queue = [] {
    auto* made = new SerialQueue("app.brovi.quillo.rescan");
    made->run();
    return made;
  }();
  return *queue;
}

} // namespace

void Signals::tick() {
  Batch batch(*this); // the tick's own aggregation at the end covers the logs it polls
  double now = Clock::seconds(Clock::now());
  // The logs that grew are read once the walk is done: a read may change both tables.
  std::vector<std::pair<std::string, std::string>> grown; // agent id, path
  for (auto entry = tracked.begin(); entry != tracked.end();) {
    const Tracked& log = entry->second;
    if (now - Clock::seconds(log.grew) > LogTree::RECENT) {
      entry = tracked.erase(entry);
      continue;
    }
    struct stat info {};
    if (::stat(entry->first.c_str(), &info) == 0 &&
        (log.offset ? *log.offset : 0) < static_cast<std::uint64_t>(info.st_size))
      grown.emplace_back(log.source, entry->first);
    ++entry;
  }
  for (const auto& [source, path] : grown) consume(source, path);

  if (++ticks % 5 == 0) rescan();

  // The titles kept in side files and the timed steps take one walk over the sessions: the keys of the
  // agents whose titles are polled are gathered on the way, and their titles are set before the turns
  // that ended are told (as if titles came first).
  std::vector<std::pair<const Agent*, std::vector<const std::string*>>> titled;
  for (const auto& agent : AgentTable::all()) {
    if (agent.titlesPolled) titled.push_back({&agent, {}});
  }
  std::vector<std::string> ended;
  double stepped = Clock::seconds(Clock::now());
  for (auto& [key, session] : sessions) {
    for (auto& [agent, keys] : titled) {
      if (session.source == agent->id) keys.push_back(&key); // a log's session is its agent's
    }
    timedStep(key, session, stepped, ended);
  }
  for (const auto& [agent, keys] : titled) pollTitles(*agent, keys);
  for (const auto& key : ended) finished(key, false);

  aggregate();
}

bool Signals::grew(const std::string& path, std::uint64_t size) const {
  auto offset = offsets.find(path);
  return (offset == offsets.end() ? 0 : offset->second) < size;
}

void Signals::rescan() {
  if (rescanning) return;
  struct Wanted {
    std::string source, root;
    int depth;
  };
  std::vector<Wanted> wanted;
  for (const auto& [source, path] : rootOf) {
    if (!switchedOff.contains(source)) wanted.push_back({source, path, logDepth(source)});
  }
  if (wanted.empty()) return;
  rescanning = true;
  Instant now = Clock::now();
  std::weak_ptr<bool> tracker = alive;
  // The logs the tick polls are passed over without being dated: with thousands of live logs, dating them
  // again every fifth second would cost a fifth of polling them. Those whose polling ends meanwhile are
  // found by the next rescan.
  auto polled = std::make_shared<const Polled>(tracked);
  rescans().async([this, tracker, wanted = std::move(wanted), now, polled] {
    // Off the main loop: the file system only, no field of the tracker. What the rescans read of each
    // root's folders is kept from one to the next (only the rescans' thread touches it, and never lets it
    // go), so a folder whose entries have not changed is not read again.
    static auto* remembered = new std::map<std::string, LogTree::Folders>();
    std::vector<Found> found;
    for (const auto& [source, root, depth] : wanted) {
      auto& folders = (*remembered)[root];
      for (auto& log : LogTree::recent(source, root, depth, now, nullptr, &polled->all(), &folders))
        found.push_back({source, std::move(log)});
    }
    mainQueue().async([this, tracker, found = std::move(found)] {
      if (tracker.expired()) return;
      rescanning = false;
      Batch batch(*this);
      for (const auto& [source, log] : found) {
        if (switchedOff.contains(source) || tracked.contains(log.path) || helpers.contains(log.path))
          continue;
        if (grew(log.path, log.size)) consume(source, log.path);
      }
    });
  });
}
