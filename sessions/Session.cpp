// The per-session state machine: signals, the end of a turn, timed steps, the desktop chat,
// acknowledgement and staleness.
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

void Signals::apply(const std::string& key, const std::string& source, const std::string& sig, bool live) {
  apply(sessionAt(key, source), key, AgentTable::of(source), sig, live, Clock::now());
}

Signals::Session& Signals::sessionAt(const std::string& key, const std::string& source) {
  auto [found, created] = sessions.try_emplace(key);
  if (created) found->second.source = source;
  return found->second;
}

void Signals::apply(Session& session, const std::string& key, const Agent& agent, std::string_view sig,
                    bool live, Instant now) {
  session.lastActivity = now;
  session.seenTest = 0; // the session has moved on from the end of turn a seen test may still answer for
  if (sig == "done") session.marksEnds = true;

  // For sessions that mark their turns' ends themselves, an answer text does not end the turn.
  std::string_view s = sig;
  if (sig == "answered") {
    auto desktop = [&] {
      auto m = meta.find(key);
      return m != meta.end() && m->second.host == "claude-desktop";
    };
    if (session.marksEnds || agent.marksEnds || desktop()) s = "thinking";
  }

  if (s.starts_with("ask:")) {
    session.ask = std::string(s.substr(4));
    if (!session.askSince) session.askSince = now;
  } else {
    session.ask.reset();
    session.askSince.reset();
  }
  session.editAt.reset();
  session.askedAtEnd = false;

  bool asking = false;
  if (session.ask) {
    s = "approval";
  } else if (s == "edit") {
    session.editAt = now;
    s = "tool";
  } else if (s == "endsAsking") {
    session.endsAsking = true;
    s = "tool";
  } else if (s == "submitted") {
    session.endsAsking = false;
  }
  if (s == "done") {
    asking = session.endsAsking;
    session.endsAsking = false;
  }

  if (s == "answered") {
    if (live) {
      session.answeredAt = now;
    } else {
      session.answeredAt.reset();
      session.state = "rest";
    }
  } else {
    session.answeredAt.reset();
    session.state = s;
    if (s == "done") {
      session.doneAt = now;
    } else {
      session.waitingSince.reset();
    }
  }
  if (live && s == "done") finished(key, asking);
}

void Signals::finished(const std::string& key, bool asking) {
  auto found = sessions.find(key);
  if (found == sessions.end()) return;
  Session& session = found->second;
  Instant now = Clock::now();
  if (asking) {
    session.waitingSince = now;
    session.state = "approval";
    session.ask = "question";
    session.askSince = now;
    session.askedAtEnd = true;
    return;
  }
  // The answer may come later: it counts only for this turn's end, while no signal or acknowledgement
  // has come in between. A late answer aggregates; one given at once leaves it to the caller.
  std::uint64_t test = session.seenTest = ++seenTests;
  auto late = std::make_shared<bool>(false); // true once `isSeen` has returned
  std::weak_ptr<bool> tracker = alive;
  isSeen(row(key, session), [this, tracker, key, test, now, late](bool seen) {
    if (tracker.expired()) return;
    auto asked = sessions.find(key);
    if (asked == sessions.end() || asked->second.seenTest != test) return;
    asked->second.seenTest = 0;
    if (seen) return;
    asked->second.waitingSince = now;
    if (*late) aggregateAfterReading();
  });
  *late = true;
}

void Signals::timedTransitions() {
  // The turns that end now are told once the walk is done, since the seen test is the owner's and may
  // touch the tables.
  double now = Clock::seconds(Clock::now());
  std::vector<std::string> ended;
  for (auto& [key, session] : sessions) timedStep(key, session, now, ended);
  for (const auto& key : ended) finished(key, false);
}

void Signals::timedStep(const std::string& key, Session& session, double now, std::vector<std::string>& ended) {
  auto since = [now](Instant then) { return now - Clock::seconds(then); };
  if (session.answeredAt && since(*session.answeredAt) > 6) {
    session.answeredAt.reset();
    session.state = "done";
    session.doneAt = Clock::now();
    ended.push_back(key);
    return; // just done: neither resting nor waiting for a permission
  }
  if (session.state == "done" && since(session.doneAt) > 3) session.state = "rest";
  if (session.editAt && session.state == "tool" && since(*session.editAt) > 3) {
    // An edit that nothing followed for three seconds waits for the user's permission.
    session.askSince = session.editAt;
    session.editAt.reset();
    session.state = "approval";
    session.ask = "approval";
  }
}

void Signals::chat(const std::string& key, const std::string& source, const std::string& host, bool answering) {
  if (switchedOff.contains(source)) return;
  meta[key] = Meta{std::nullopt, host};
  apply(key, source, answering ? "thinking" : "done", true);
  aggregate();
}

void Signals::dropChat(const std::string& key) {
  forget(key);
  aggregate();
}

void Signals::acknowledge(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    auto found = sessions.find(key);
    if (found == sessions.end()) continue;
    Session& session = found->second;
    session.waitingSince.reset();
    session.seenTest = 0;
    if (session.askedAtEnd) {
      // The question that ended the turn has been seen: the turn is simply over.
      session.state = "done";
      session.ask.reset();
      session.askSince.reset();
      session.askedAtEnd = false;
    }
  }
  aggregate();
}

bool Signals::stale(const Session& session) { return stale(session, Clock::now()); }

bool Signals::stale(const Session& session, Instant now) {
  double limit = 60;
  if (session.state == "approval") {
    limit = 43200;
  } else if (session.state == "thinking" || session.state == "tool") {
    limit = 1800;
  }
  return Clock::seconds(now) - Clock::seconds(session.lastActivity) > limit;
}
