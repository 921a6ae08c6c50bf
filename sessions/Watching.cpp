// The tracker's start: every agent's root folder is watched for file events (or retried until it
// exists), its recent logs are read, and the three timers run: the retry of missing roots, the tick
// and the user-activity step (or, where the window system tells when the user's idle time crosses its mark,
// the step runs at each crossing). Switching agents off and on rereads what they left.
#include <algorithm>

#include <sys/stat.h>

#include "core/Log.h"
#include "platform/Paths.h"
#include "sessions/FirstReads.h"
#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

Signals::~Signals() {
  timers.clear();
  idleWatch.reset();
  roots.clear();
}

void Signals::start() {
  auto base = home();
  for (const auto& agent : AgentTable::all()) {
    std::string path = (base / agent.root).string();
    if (!watch(agent.id, path)) missing.push_back({agent.id, path});
  }
  // The tracker owns its timers and stops them when it goes, so no action outlives it.
  every(retrySeconds, [this] {
    retryMissing();
    rewatch();
  });
  every(1, [this] { tick(); });
  // Told each crossing of the mark, the step need not ask every half second: nothing wakes the program
  // while the user is away.
  if (idleCrossings)
    idleWatch = idleCrossings(HANDS_ON_SECONDS, [this](double seconds) { userActivity(seconds); });
  if (idleWatch)
    userActivity(); // where the user stands now; the crossings tell every change after it
  else
    every(0.5, [this] { userActivity(); });
}

void Signals::every(double seconds, std::function<void()> action) {
  timers.push_back(mainQueue().every(seconds, std::move(action)));
}

void Signals::retryMissing() {
  // `missing` keeps every entry while they are tried, so a root that stays missing logs nothing again.
  std::vector<Missing> still;
  for (const auto& entry : std::vector<Missing>(missing)) {
    if (!watch(entry.source, entry.path)) still.push_back(entry);
  }
  missing = std::move(still);
}

void Signals::rewatch() {
  // A watched root stays watched: inotify, unlike a stream on a path, loses a folder that is deleted, so
  // a root that has come back gets new file events. Logs that grew meanwhile are found by the rescan.
  for (auto& root : roots) {
    auto path = rootOf.find(root->source);
    if (path == rootOf.end() || root->events->watches() > 0) continue;
    if (auto events = eventsOf(*root, path->second)) root->events = std::move(events);
  }
}

std::unique_ptr<FileEvents> Signals::eventsOf(Root& root, const std::string& path) {
  // The Root lives in `roots` as long as the tracker, and its events go with it.
  Root* context = &root;
  return FileEvents::watch(
      path,
      [context](const std::vector<std::string>& paths) {
        Batch batch(*context->signals);
        for (const auto& changed : paths) {
          if (isLog(context->source, changed)) context->signals->consume(context->source, changed);
        }
      },
      [](const std::string& line) { log(line); });
}

bool Signals::watch(const std::string& source, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    bool known = std::any_of(missing.begin(), missing.end(), [&](const Missing& m) { return m.path == path; });
    if (!known) log("(" + source + ": " + path + " not found)");
    return false;
  }
  auto root = std::make_unique<Root>();
  root->source = source;
  root->signals = this;
  root->events = eventsOf(*root, path);
  if (!root->events) return false;
  roots.push_back(std::move(root));
  log("watching " + source + ": " + path);
  rootOf[source] = path;
  scan(source);
  return true;
}

void Signals::scan(const std::string& source) {
  auto root = rootOf.find(source);
  if (root == rootOf.end() || switchedOff.contains(source)) return;
  std::string path = root->second;
  Batch batch(*this);
  // The logs read for the first time (at start-up, nearly all) are prepared on worker threads from the
  // moment the walk finds them, and every log is applied here in the walk's order, as it would be read
  // alone.
  const Agent& agent = AgentTable::of(source);
  FirstReads prepared(Workers::shared(),
                      [&agent](const LogTree::Log& log) { return prepare(agent, log.path, log.attributes); });
  auto logs = LogTree::recent(source, path, 0, Clock::now(), [&](const LogTree::Log& log, std::size_t place) {
    if (!offsets.contains(log.path) && !passedOver(agent, log.path)) prepared.add(place, log);
  });
  for (std::size_t i = 0; i < logs.size(); ++i) {
    auto read = prepared.take(i);
    consume(source, logs[i].path, &logs[i].attributes, read ? &*read : nullptr);
  }
}

void Signals::agentsChanged() {
  Batch batch(*this);
  for (const auto& [path, source] : fileSource) {
    if (!switchedOff.contains(source)) continue;
    // The next read of such a log, once its agent is back on, is a first read.
    forget(path);
  }
  for (const auto& [source, path] : std::map<std::string, std::string>(rootOf)) {
    if (!switchedOff.contains(source)) scan(source);
  }
  aggregate();
}

std::set<std::string> Signals::found() {
  std::set<std::string> agents;
  auto base = home();
  for (const auto& agent : AgentTable::all()) {
    struct stat info {};
    if (::stat((base / agent.root).c_str(), &info) == 0) agents.insert(agent.id);
  }
  return agents;
}
