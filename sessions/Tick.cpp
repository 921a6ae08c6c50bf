// The once-a-second tick: logs that grew lately are polled (file events can be missed or late), every
// fifth tick a rescan looks for recent logs that grew unseen, then titles kept in side files (Codex), the timed session
// transitions and the aggregation. The rescan walks the folders off the main loop.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

namespace {

struct Found {
  std::string source;
  LogTree::Log log;
};

} // namespace

void Signals::tick() {
  Batch batch(*this); // the tick's own aggregation at the end covers the logs it polls
  Instant now = Clock::now();
  for (const auto& [path, entry] : std::map<std::string, Tracked>(tracked)) {
    if (Clock::seconds(now) - Clock::seconds(entry.grew) > LogTree::RECENT) {
      tracked.erase(path);
      continue;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    if (grew(path, static_cast<std::uint64_t>(info.st_size))) consume(entry.source, path);
  }

  if (++ticks % 5 == 0) rescan();

  for (const auto& agent : AgentTable::all()) {
    if (agent.titlesPolled) pollTitles(agent);
  }

  timedTransitions();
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
  mainQueue().background(
      // Off the main loop: the file system only, no field of the tracker.
      [wanted = std::move(wanted), now] {
        // A background walk of low priority: it gives way to the desktop and the agents themselves.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        std::vector<Found> found;
        for (const auto& [source, root, depth] : wanted) {
          for (auto& log : LogTree::recent(source, root, depth, now)) found.push_back({source, std::move(log)});
        }
        return found;
      },
      [this, tracker](std::vector<Found> found) {
        if (tracker.expired()) return;
        rescanning = false;
        Batch batch(*this);
        for (const auto& [source, log] : found) {
          if (switchedOff.contains(source) || tracked.contains(log.path) || helpers.contains(log.path)) continue;
          if (grew(log.path, log.size)) consume(source, log.path);
        }
      });
}
