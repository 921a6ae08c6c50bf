// The session list: one row per session with its display status, what needs the user first.
#include <algorithm>

#include "sessions/Signals.h"

namespace {

// Lower ranks come first: approval 0, waiting 1, working 2, and any other status (done, quiet) 3.
int statusRank(const std::string& status) {
  if (status == "approval") return 0;
  if (status == "waiting") return 1;
  if (status == "working") return 2;
  return 3;
}

// A session in one of these states is still in its turn and shows "working", or "quiet" once
// stale.
bool active(const std::string& state) {
  return state == "submitted" || state == "thinking" || state == "tool" || state == "approval";
}

// Rows are ordered by this time within a rank: the time a question was asked, else the time
// waiting began, else the last activity.
Instant reference(const Signals::Info& row) {
  if (row.askSince) return *row.askSince;
  if (row.waitingSince) return *row.waitingSince;
  return row.lastActivity;
}

} // namespace

Signals::Info Signals::row(const std::string& key, const Session& session) const {
  Info info;
  info.file = key;
  info.agent = session.source;
  info.project = "?";
  if (auto m = meta.find(key); m != meta.end()) {
    info.cwd = m->second.cwd;
    info.host = m->second.host;
    if (info.cwd) info.project = projectName(*info.cwd);
  }
  if (auto t = titles.find(key); t != titles.end()) info.title = t->second.name;

  bool isStale = stale(session);
  // A stale approval is not shown as approval. It shows "waiting" when waitingSince is set, and
  // otherwise "quiet", since approval is an active state.
  if (session.state == "approval" && !isStale) {
    info.status = "approval";
    info.ask = session.ask;
    info.askSince = session.askSince;
  } else if (session.waitingSince) {
    info.status = "waiting";
  } else if (active(session.state)) {
    info.status = isStale ? "quiet" : "working";
  } else {
    info.status = "done";
  }
  info.state = isStale ? "idle" : session.state;
  info.waitingSince = session.waitingSince;
  info.lastActivity = session.lastActivity;
  return info;
}

std::vector<Signals::Info> Signals::list() const {
  std::vector<Info> rows;
  rows.reserve(sessions.size());
  for (const auto& [key, session] : sessions) rows.push_back(row(key, session));
  return inListOrder(std::move(rows));
}

std::vector<Signals::Info> Signals::inListOrder(std::vector<Info> rows) {
  // Sort small keys rather than the rows themselves, then move each row once into its place.
  struct Key {
    int rank;
    Instant time;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back({statusRank(rows[i].status), reference(rows[i]), i});
  // Within a rank the newer time comes first, so two waiting rows at 100 s and 200 s list the 200
  // s row first. The stable sort keeps the table's key order for full ties.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.time > b.time;
  });
  std::vector<Info> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once, so each row is moved from exactly once.
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.index]));
  return sorted;
}
